// The status file's values as its readers take them: the value of a key, and
// any text from the file made safe for a terminal. The file was written by
// another process, perhaps not ours: nothing of it is shown unescaped.
#pragma once

#include <string>
#include <string_view>

// The value of key in a status text: the rest of its line, which must end;
// an empty text when there is none.
std::string valueof(const std::string& text, const std::string& key);

// text with every byte outside 32 to 126 and the line end shown as \xHH.
std::string escapedtext(std::string_view text);
