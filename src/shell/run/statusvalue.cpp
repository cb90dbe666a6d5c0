// The values of a status text, and their escaping.
#include "shell/run/statusvalue.h"

// Finds a key's value in a status text and escapes text for display; of repeated keys the first is
// the one found.
std::string valueof(const std::string& text, const std::string& key)
{
    std::string wanted = "\n" + key + ": ";
    size_t at = ("\n" + text).find(wanted);
    if (at == std::string::npos)
        return "";
    // The added line end lets the first line match and shifts positions by one: for "a: 1\n" and
    // key a, at is 0, start 3.
    size_t start = at + wanted.size() - 1;
    size_t end = text.find('\n', start);
    return end == std::string::npos ? "" : text.substr(start, end - start);
}

std::string escapedtext(std::string_view text)
{
    static const char digits[] = "0123456789abcdef";
    std::string shown;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 32 && byte < 127) || c == '\n')
            shown += c;
        else
            shown += std::string("\\x") + digits[byte >> 4] + digits[byte & 15];
    }
    return shown;
}
