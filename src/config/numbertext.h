// Number texts independent of the locale: "." is always the decimal point.
// Every number the program writes to a file or reads from one goes through here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "clock/timefloat.h"

// v with exactly `decimals` decimals, at least one integer digit and a
// leading "-" when negative ("0.000000" for decimals 6).
std::string formatfixed(timefloat v, int decimals);

// A whole text that is a decimal number (optional sign, digits, optional
// fraction after ".", optional exponent). False, and value untouched, otherwise.
bool parsefloat(std::string_view text, timefloat& value);

// A whole text that is a signed 32-bit decimal integer. False, and value
// untouched, otherwise.
bool parseint32(std::string_view text, int32_t& value);
