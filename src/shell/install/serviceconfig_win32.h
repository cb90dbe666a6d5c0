// What the Windows install sets beyond the service's registration, so that
// it runs with least privilege and its failures are acted on: the service's
// own SID (unrestricted), its required privileges, the failure actions also
// for a stop with an error, and an access list that leaves its own controls
// to administrators; the data folder that only Administrators, SYSTEM and
// the service's SID may write, made ours from the start or, when it exists,
// taken over through a handle that follows no link; and the service's SID.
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

// The SID of the service's own account "NT SERVICE\name", as the system
// knows it once the service exists; empty where it does not (Wine).
std::wstring servicesid(const std::wstring& name);

// The service's access list in SDDL: SYSTEM and Administrators as Windows
// gives them, the service's own SID, and any signed-in user may read its
// configuration and state; only SYSTEM, Administrators and the service may
// send it a control of its own (servicecontrolresync), start or stop it.
std::wstring servicesddl(const std::wstring& sid);

// Gives the service that access list; false when the manager refused it.
bool restrictcontrols(SC_HANDLE service, const std::wstring& sid);

// Creates folder with Administrators as its owner and a protected access
// list: Administrators, SYSTEM and the SID sid may do everything, Users may
// read. A folder that exists already is opened without following a link and
// taken over only when it is a plain folder of a trusted owner (checkowner:
// false under Wine), holding plain files only, each of which is then given
// to Administrators under the folder's list. Empty when the folder is ours,
// otherwise the words that say why not ("is a junction or a symbolic link").
std::string makedatafolder(const std::wstring& folder, const std::wstring& sid, bool checkowner);

// The text of that owner and access list, in SDDL.
std::wstring datafoldersddl(const std::wstring& sid);
