// How valtorin.com stops the instance it runs: it makes an unnamed event,
// which valtorin.exe inherits, and names its number in an environment
// variable; setting the event stops the instance in order, as `valtorin
// stop` does. The event has no name, so no other program can take it first
// or set it.
#pragma once

// The variable that holds the event's number, in decimal.
inline constexpr const wchar_t* companionstopvariable = L"VALTORIN_COMPANION_STOP";
