// The settings files an install makes: kept copies put back, examples
// copied, the server list checked and written.
#include "shell/install/settingsfiles.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/numbertext.h"

namespace {

namespace fs = std::filesystem;

// An item as a refusal shows it: printable characters only, and not too long.
std::string shown(const std::string& item)
{
    constexpr size_t longest = 40;
    std::string text;
    for (char c : item.substr(0, longest))
        text += static_cast<unsigned char>(c) >= 32 && static_cast<unsigned char>(c) <= 126 ? c : '?';
    return "\"" + text + (item.size() > longest ? "...\"" : "\"");
}

std::string trimmed(const std::string& text)
{
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return "";
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// Letters, digits, dots and hyphens make names; colons, hexadecimal digits
// and a zone after "%" make IPv6 addresses.
bool hostcharacter(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == ':' || c == '_' || c == '%';
}

// The refusal of one item of the list, or empty when it is a servers.ini line.
std::string itemrefusal(const std::string& item)
{
    if (item.empty())
        return "Unable to install Valtorin, the server list has an empty item; separate the servers by single "
               "commas.";
    size_t blank = item.find_first_of(" \t");
    std::string host = item.substr(0, blank);
    if (host.size() > longesthostname)
        return "Unable to install Valtorin, the server name " + shown(host) + " is longer than "
            + std::to_string(longesthostname) + " characters.";
    int32_t port = 0;
    bool hostonly = true;
    for (char c : host)
        hostonly = hostonly && hostcharacter(c);
    if (!hostonly
        || (blank != std::string::npos
            && !(parseint32(trimmed(item.substr(blank)), port) && port >= 1 && port <= 65535)))
        return "Unable to install Valtorin, the server " + shown(item)
            + " is not a host name or address, optionally followed by a blank and a port from 1 to 65535.";
    return "";
}

bool readtext(const fs::path& path, std::string& text)
{
    std::ifstream file(path, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(file), {});
    return file.is_open() && !file.bad();
}

// Writes text to a new file that only its owner may change.
bool writetext(const fs::path& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    std::error_code ignored;
    fs::permissions(path, fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove, ignored);
    return !file.fail();
}

// The example's text with the lines after it, in the example's line ends.
std::string withlines(std::string text, const std::vector<std::string>& lines)
{
    std::string end = text.find("\r\n") != std::string::npos || text.empty() ? "\r\n" : "\n";
    if (!text.empty() && text.back() != '\n')
        text += end;
    for (const std::string& line : lines)
        text += line + end;
    return text;
}

// Makes one missing settings file; false when it could not be written.
bool makefile(const std::string& name, const std::vector<std::string>& lines, std::vector<std::string>& notes)
{
    std::error_code error;
    fs::path kept = name + keptsuffix;
    if (fs::exists(name, error)) {
        fs::remove(kept, error);
        if (!lines.empty())
            notes.push_back(name + " is kept as it is; the servers given were not written to it.");
        return true;
    }
    if (fs::exists(kept, error)) {
        fs::rename(kept, name, error);
        if (!error) {
            notes.push_back(name + " is the one the version before had.");
            return true;
        }
    }
    std::string text;
    bool example = readtext(name + examplesuffix, text);
    if (!example && lines.empty())
        return true;
    if (!writetext(name, withlines(text, lines))) {
        notes.push_back("Unable to install Valtorin, " + name + " cannot be written.");
        return false;
    }
    notes.push_back(name + (example ? " made from " + name + examplesuffix : " made") + ".");
    return true;
}

} // namespace

bool readserverlist(const std::string& list, std::vector<std::string>& lines, std::string& refusal)
{
    lines.clear();
    if (trimmed(list).empty())
        return true;
    for (size_t begin = 0;;) {
        size_t comma = list.find(',', begin);
        std::string item = trimmed(list.substr(begin, comma - begin));
        refusal = itemrefusal(item);
        if (!refusal.empty()) {
            lines.clear();
            return false;
        }
        size_t blank = item.find_first_of(" \t");
        lines.push_back(blank == std::string::npos ? item : item.substr(0, blank) + " " + trimmed(item.substr(blank)));
        if (comma == std::string::npos)
            return true;
        begin = comma + 1;
    }
}

bool makesettingsfiles(const std::vector<std::string>& lines, std::vector<std::string>& notes)
{
    for (const char* name : settingsfilenames)
        if (!makefile(name, std::string(name) == "servers.ini" ? lines : std::vector<std::string>{}, notes))
            return false;
    return true;
}
