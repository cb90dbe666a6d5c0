// The inbound rule of the Windows firewall for the time server: UDP to
// ServerPort, for the program only, in every profile. Without it the
// firewall drops the requests (inbound is blocked by default, and a service
// is never asked about).
#pragma once

#include <string>

// The rule's name, by which uninstall finds it.
inline constexpr const wchar_t* firewallrulename = L"Valtorin time server (UDP)";

// Adds the rule for program and port; false when the firewall refused.
bool addfirewallrule(const std::wstring& program, const std::wstring& port);

// Removes the rule; true when there was one and it is gone.
bool removefirewallrule();
