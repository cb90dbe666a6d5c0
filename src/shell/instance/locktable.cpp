// Reading /proc/locks. A line reads "1: FLOCK  ADVISORY  WRITE 1234
// fe:01:5678 0 EOF": number, kind, mode, access, process, then the device's
// major and minor in hexadecimal and the inode in decimal; a waiter's line
// has "->" after the number, which shifts its fields and so never matches.
#include "shell/instance/locktable.h"

#include <charconv>
#include <string>

namespace {

std::vector<std::string_view> fieldsof(std::string_view line)
{
    std::vector<std::string_view> fields;
    size_t at = 0;
    while (at < line.size()) {
        const size_t start = line.find_first_not_of(" \t", at);
        if (start == std::string_view::npos)
            break;
        size_t end = line.find_first_of(" \t", start);
        if (end == std::string_view::npos)
            end = line.size();
        fields.push_back(line.substr(start, end - start));
        at = end;
    }
    return fields;
}

template <typename tnumber>
bool number(std::string_view text, tnumber& value, int base)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// "fe:01:5678" as its three numbers.
bool where(std::string_view text, uint32_t& major, uint32_t& minor, uint64_t& inode)
{
    const size_t first = text.find(':');
    const size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
    return second != std::string_view::npos && number(text.substr(0, first), major, 16)
        && number(text.substr(first + 1, second - first - 1), minor, 16) && number(text.substr(second + 1), inode, 10);
}

} // namespace

std::vector<uint32_t> lockholders(std::string_view table, uint32_t major, uint32_t minor, uint64_t inode)
{
    std::vector<uint32_t> holders;
    while (!table.empty()) {
        size_t end = table.find('\n');
        const std::string_view line = table.substr(0, end);
        table.remove_prefix(end == std::string_view::npos ? table.size() : end + 1);
        const std::vector<std::string_view> fields = fieldsof(line);
        uint32_t pid = 0, filemajor = 0, fileminor = 0;
        uint64_t fileinode = 0;
        if (fields.size() < 6 || fields[1] != "FLOCK" || fields[3] != "WRITE" || !number(fields[4], pid, 10)
            || !where(fields[5], filemajor, fileminor, fileinode))
            continue;
        if (filemajor == major && fileminor == minor && (fileinode == inode || inode == anyinode))
            holders.push_back(pid);
    }
    return holders;
}
