// What the Windows install sets beyond the service's registration, so that
// it runs with least privilege and its failures are acted on: the service's
// own SID (unrestricted), its required privileges, the failure actions also
// for a stop with an error; the data folder that only Administrators,
// SYSTEM and the service's SID may write; and the service's SID itself.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// The account the service runs as.
inline constexpr const wchar_t* serviceaccount = L"NT AUTHORITY\\LocalService";

// Gives the service its own SID, the right to set the clock (and to raise
// its priority where the account holds that right), and failure actions that
// also fire when it stops with an error; one warning for output.txt for each
// setting the manager did not keep (Wine's keeps none of them).
std::vector<std::string> hardenservice(SC_HANDLE service);

// The SID of the service's own account "NT SERVICE\name": S-1-5-80 and the
// five words of the SHA-1 hash of the upper-case name in UTF-16; empty when
// it cannot be computed.
std::wstring servicesid(const std::wstring& name);

// The data folder of the service: %ProgramData%\Valtorin.
std::wstring servicedatafolder();

// Creates folder when it is missing and gives it a protected access list:
// Administrators, SYSTEM and the SID sid may do everything, Users may read;
// false when either fails.
bool makedatafolder(const std::wstring& folder, const std::wstring& sid);

// The text of that access list, in SDDL.
std::wstring datafoldersddl(const std::wstring& sid);
