// Number texts independent of the locale: "." is always the decimal point.
// Every number the program writes to a file or reads from one goes through here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/timefloat.h"

// v with exactly `decimals` decimals, at least one integer digit and a
// leading "-" when negative ("0.000000" for decimals 6).
std::string formatfixed(timefloat v, int decimals);

// v in scientific notation: a "-" when negative, one digit, "." and
// `decimals` digits, "E", the exponent's sign and `exponentdigits` digits
// ("1.50000000000000E-0005" for decimals 14, exponentdigits 4).
std::string formatexponent(timefloat v, int decimals, int exponentdigits);

// A whole text that is a decimal number (optional sign, digits, optional
// fraction after ".", optional exponent). False, and value untouched, otherwise.
bool parsefloat(std::string_view text, timefloat& value);

// A whole text that is a signed 32-bit decimal integer. False, and value
// untouched, otherwise.
bool parseint32(std::string_view text, int32_t& value);
