// Locale-free number texts. strtold is used for reading because it is exact
// for long double on both compilers (mingw's from_chars stops at double
// precision). The program never calls setlocale, but the C library's
// conversions follow LC_NUMERIC all the same, so the decimal point of the
// current locale is translated to "." and back around them.
#include "base/numbertext.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

// text with the length bytes at `at` replaced by point.
std::string replacepoint(std::string_view text, size_t at, size_t length, std::string_view point)
{
    std::string result(text.substr(0, at));
    result.append(point);
    result.append(text.substr(at + length));
    return result;
}

// v printed with a format that takes a precision and a long double, with the
// locale's decimal point turned back into ".".
std::string printed(const char* format, int decimals, timefloat v)
{
    char buffer[128];
    int length = std::snprintf(buffer, sizeof buffer, format, decimals, v);
    if (length < 0)
        return "";
    std::string text;
    if (static_cast<size_t>(length) < sizeof buffer) {
        text.assign(buffer, static_cast<size_t>(length));
    } else {
        // A long double may need some 4900 digits: printed again at full length.
        text.resize(static_cast<size_t>(length));
        std::snprintf(text.data(), text.size() + 1, format, decimals, v);
    }
    std::string point = std::localeconv()->decimal_point;
    size_t at = text.find(point);
    if (point != "." && !point.empty() && at != std::string::npos)
        text = replacepoint(text, at, point.size(), ".");
    return text;
}

} // namespace

std::string formatfixed(timefloat v, int decimals)
{
    return printed("%.*Lf", decimals, v);
}

std::string formatexponent(timefloat v, int decimals, int exponentdigits)
{
    std::string text = printed("%.*LE", decimals, v);
    size_t e = text.find('E');
    if (e == std::string::npos)
        return text;
    std::string exponent = text.substr(e + 2);
    if (exponent.size() < static_cast<size_t>(exponentdigits))
        exponent.insert(0, static_cast<size_t>(exponentdigits) - exponent.size(), '0');
    return text.substr(0, e + 2) + exponent;
}

namespace {

bool isdecimaldigit(char c)
{
    return c >= '0' && c <= '9';
}

// Accepts [+-]digits[.digits][(e|E)[+-]digits] with at least one digit in the
// mantissa; strtold alone would also take blanks, "inf", "nan" and hex.
bool isdecimalnumber(std::string_view text)
{
    size_t i = 0, n = text.size();
    if (i < n && (text[i] == '+' || text[i] == '-'))
        ++i;
    size_t digits = 0;
    while (i < n && isdecimaldigit(text[i]))
        ++i, ++digits;
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && isdecimaldigit(text[i]))
            ++i, ++digits;
    }
    if (digits == 0)
        return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-'))
            ++i;
        size_t exponentdigits = 0;
        while (i < n && isdecimaldigit(text[i]))
            ++i, ++exponentdigits;
        if (exponentdigits == 0)
            return false;
    }
    return i == n;
}

} // namespace

bool parsefloat(std::string_view text, timefloat& value)
{
    if (!isdecimalnumber(text))
        return false;
    std::string copy(text);
    errno = 0;
    char* end = nullptr;
    long double result = std::strtold(copy.c_str(), &end);
    // Stopped at a "." that is not the locale's decimal point: read again
    // with the locale's point in its place.
    size_t at = copy.find('.');
    if (end != copy.c_str() + copy.size() && at != std::string::npos) {
        copy = replacepoint(copy, at, 1, std::localeconv()->decimal_point);
        errno = 0;
        result = std::strtold(copy.c_str(), &end);
    }
    if (end != copy.c_str() + copy.size())
        return false;
    if (errno == ERANGE && (result == HUGE_VALL || result == -HUGE_VALL))
        return false;
    value = result;
    return true;
}

bool parseint32(std::string_view text, int32_t& value)
{
    size_t i = 0, n = text.size();
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i == n)
        return false;
    int64_t magnitude = 0;
    for (; i < n; ++i) {
        if (!isdecimaldigit(text[i]))
            return false;
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > int64_t{std::numeric_limits<int32_t>::max()} + 1)
            return false;
    }
    int64_t result = negative ? -magnitude : magnitude;
    if (result > std::numeric_limits<int32_t>::max())
        return false;
    value = static_cast<int32_t>(result);
    return true;
}
