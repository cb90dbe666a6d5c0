// The decoding and the lines of the settings files.
#include "config/settingstext.h"

namespace {

// UTF-16 in the given byte order as the ASCII text it holds.
std::string fromutf16(std::string_view bytes, bool bigendian)
{
    std::string text;
    text.reserve(bytes.size() / 2);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const unsigned first = static_cast<unsigned char>(bytes[i]), second = static_cast<unsigned char>(bytes[i + 1]);
        const unsigned unit = bigendian ? first << 8 | second : second << 8 | first;
        text += unit < 128 ? static_cast<char>(unit) : '?';
    }
    return text;
}

} // namespace

std::string decodesettingstext(std::string_view bytes)
{
    if (bytes.starts_with("\xEF\xBB\xBF"))
        return std::string(bytes.substr(3));
    if (bytes.starts_with("\xFF\xFE"))
        return fromutf16(bytes.substr(2), false);
    if (bytes.starts_with("\xFE\xFF"))
        return fromutf16(bytes.substr(2), true);
    return std::string(bytes);
}

std::vector<std::string_view> settingslines(std::string_view text)
{
    std::vector<std::string_view> lines;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        // CR LF is one line end.
        start = end + (text.substr(end, 2) == "\r\n" ? 2 : 1);
    }
    return lines;
}
