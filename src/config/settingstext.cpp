// The decoding and the lines of the settings files.
#include "config/settingstext.h"

#include <fstream>

namespace {

// UTF-16 in the given byte order as the ASCII text it holds.
std::string fromutf16(std::string_view bytes, bool bigendian)
{
    std::string text;
    text.reserve(bytes.size() / 2);
    // Stopping at i + 1 keeps the pair read inside the text when the byte count is odd. In
    // little-endian order the bytes 3D 00 make unit 0x3D, "="; a character stored as a surrogate
    // pair comes out as two "?".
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

void foreachsettingsline(std::string_view text, const std::function<void(std::string_view, int32_t)>& online)
{
    int32_t number = 1;
    // "a\r\n\nb" gives "a" as 1, "" as 2 and "b" as 3. Blank lines are passed on too, so numbers
    // match the file, but a final line end adds no empty line, and an empty text makes no call.
    for (size_t start = 0; start < text.size(); ++number) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos)
            end = text.size();
        online(text.substr(start, end - start), number);
        // CR LF is one line end.
        start = end + (text.substr(end, 2) == "\r\n" ? 2 : 1);
    }
}

bool readsettingstext(const char* name, size_t limit, std::string& text, bool& cut)
{
    std::ifstream file(name, std::ios::binary);
    if (!file.is_open())
        return false;
    // Only badbit throws: reaching the end sets eofbit and failbit, which is how the loop below
    // normally finishes.
    file.exceptions(std::ios::badbit);
    // Read in pieces, so that a small file costs little; one byte beyond
    // the bound tells a longer file.
    std::string bytes;
    char piece[65536];
    // gcount is tested rather than the stream state, because the last, short piece also sets
    // failbit yet its bytes count. At exactly limit bytes the loop reads once more, which settles
    // whether the file is longer.
    while (bytes.size() <= limit && file.read(piece, sizeof piece).gcount() > 0)
        bytes.append(piece, static_cast<size_t>(file.gcount()));
    cut = bytes.size() > limit;
    if (cut)
        bytes.resize(limit);
    text = decodesettingstext(bytes);
    if (cut) {
        // Searched after decoding, when a UTF-16 line end is a single character too. Without any
        // line end nothing is kept.
        const size_t lastend = text.find_last_of("\r\n");
        text.resize(lastend == std::string::npos ? 0 : lastend + 1);
    }
    return true;
}

std::string settingscuttext(const char* name, size_t limit)
{
    return std::string(name) + " is longer than " + std::to_string(limit) + " bytes: only its first "
        + std::to_string(limit) + " are read";
}

std::string settingsmoretext(const char* name, int64_t count)
{
    return std::string(name) + ": " + std::to_string(count) + " more warnings not logged";
}
