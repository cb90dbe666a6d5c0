// The text of the two settings files, valtorin.ini and servers.ini, as
// editors save them: ASCII or UTF-8, with or without the UTF-8 byte-order
// mark that Windows Notepad writes, or UTF-16 little- or big-endian with its
// byte-order mark; lines ended by CR LF, LF or CR alone. Both files are read
// through here, so that they read alike.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The text of a file's bytes in single bytes: a UTF-8 byte-order mark
// removed; UTF-16 (told by its mark) as the ASCII characters it holds, any
// other character as "?", which no setting accepts, and a last byte without
// its pair dropped; anything else as it stands.
std::string decodesettingstext(std::string_view bytes);

// The lines of text, in order: each ends at CR LF, LF or CR; the last one
// needs no line end.
std::vector<std::string_view> settingslines(std::string_view text);
