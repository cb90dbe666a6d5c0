// Switching the C library's LC_NUMERIC to a locale whose decimal point is a
// comma, for tests that check that number texts ignore the locale.
#pragma once

#include <clocale>
#include <string>

// Switches LC_NUMERIC to the first installed decimal-comma locale; false,
// with "C" in force, when none is installed.
inline bool usedecimalcommalocale()
{
    for (const char* name :
        {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "German_Germany.1252", "German", "de-DE", "fr_FR.UTF-8", "French"}) {
        if (std::setlocale(LC_NUMERIC, name) && std::localeconv()->decimal_point == std::string(","))
            return true;
    }
    std::setlocale(LC_NUMERIC, "C");
    return false;
}
