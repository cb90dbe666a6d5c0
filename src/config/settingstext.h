// The text of the two settings files, valtorin.ini and servers.ini, as
// editors save them: ASCII or UTF-8, with or without the UTF-8 byte-order
// mark that Windows Notepad writes, or UTF-16 little- or big-endian with its
// byte-order mark; lines ended by CR LF, LF or CR alone. Both files are read
// through here, so that they read alike, each only up to a bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// The text of a file's bytes in single bytes: a UTF-8 byte-order mark
// removed; UTF-16 (told by its mark) as the ASCII characters it holds, any
// other character as "?", which no setting accepts, and a last byte without
// its pair dropped; anything else as it stands.
std::string decodesettingstext(std::string_view bytes);

// Calls online with each line of text and its number from 1, in order: a
// line ends at CR LF, LF or CR; the last one needs no line end.
void foreachsettingsline(std::string_view text, const std::function<void(std::string_view, int32_t)>& online);

// How much of a settings file is read at most: far more than any real one
// holds, so that a huge or endless file costs bounded memory and time.
inline constexpr size_t maxsettingsbytes = 1024 * 1024; // valtorin.ini
inline constexpr size_t maxserverlistbytes = 4 * 1024 * 1024; // servers.ini

// How many warnings about the lines of one settings file are logged; the
// rest are counted in one line.
inline constexpr int32_t maxsettingswarnings = 20;

// The text of the file name (in the current folder): at most its first
// limit bytes, decoded as decodesettingstext does. When the file is longer,
// cut is set and the last line, which the bound may have cut short, is left
// out. False when the file cannot be opened; a failed read raises.
bool readsettingstext(const char* name, size_t limit, std::string& text, bool& cut);

// The warning of a file cut at limit bytes.
std::string settingscuttext(const char* name, size_t limit);

// The warning that counts the warnings of a file not logged.
std::string settingsmoretext(const char* name, int64_t count);
