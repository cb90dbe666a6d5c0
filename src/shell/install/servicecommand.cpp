// The service managers' command lines and the systemd unit.
#include "shell/install/servicecommand.h"

#include "shell/process/programdir.h"

namespace {

// One argument as the C runtime's argv reading gives it back: backslashes
// are literal except before a quote, where each is doubled, and a quote is
// escaped by a backslash.
std::string windowsargument(const std::string& argument)
{
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos)
        return argument;
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

// A path as WorkingDirectory takes it, whole and unquoted: only the
// specifiers need escaping.
std::string systemdpath(const std::string& path)
{
    std::string escaped;
    for (char c : path) {
        if (c == '%')
            escaped += '%';
        escaped += c;
    }
    return escaped;
}

// Every placeholder in text replaced by value.
void replaceall(std::string& text, const std::string& placeholder, const std::string& value)
{
    for (size_t at = 0; (at = text.find(placeholder, at)) != std::string::npos; at += value.size())
        text.replace(at, placeholder.size(), value);
}

} // namespace

std::string windowscommandline(const std::string& program, const std::vector<std::string>& arguments)
{
    std::string line = "\"";
    line += program;
    line += '"';
    for (const std::string& argument : arguments) {
        line += ' ';
        line += windowsargument(argument);
    }
    return line;
}

bool systemdcanstart(const std::string& program)
{
    for (char c : program)
        if (c == '"' || c == '\'' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    return !program.empty();
}

bool validutf8(std::string_view text)
{
    for (size_t at = 0; at < text.size();) {
        const auto byte = [&](size_t index) { return static_cast<unsigned char>(text[index]); };
        unsigned char lead = byte(at);
        size_t length = lead < 0x80        ? 1
            : lead >= 0xC2 && lead <= 0xDF ? 2
            : lead >= 0xE0 && lead <= 0xEF ? 3
            : lead >= 0xF0 && lead <= 0xF4 ? 4
                                           : 0;
        if (length == 0 || at + length > text.size())
            return false;
        for (size_t next = 1; next < length; ++next)
            if ((byte(at + next) & 0xC0) != 0x80)
                return false;
        // The second byte's range rules out overlong forms, surrogates and
        // code points beyond U+10FFFF.
        if (length > 2) {
            unsigned char second = byte(at + 1);
            if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90)
                || (lead == 0xF4 && second > 0x8F))
                return false;
        }
        at += length;
    }
    return true;
}

std::string systemdword(const std::string& word, bool argument)
{
    std::string quoted = "\"";
    for (char c : word) {
        if (c == '\\' || c == '"')
            quoted += '\\';
        else if (c == '%' || (argument && c == '$'))
            quoted += c;
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

// The template's placeholders filled in; a dry run's unit without the
// Conflicts= line and the conditions, which are the real service's.
std::string unitfiletext(const std::string& program, const std::vector<std::string>& arguments)
{
    std::string folder = programfolder(program, '/');
    if (folder.size() > 1)
        folder.pop_back();
    std::string execstart = systemdword(program, false);
    bool dryrun = false;
    for (const std::string& argument : arguments) {
        execstart += ' ';
        execstart += systemdword(argument, true);
        dryrun = dryrun || argument.starts_with("--dry-run");
    }
    std::string unit = unittemplate;
    replaceall(unit, "@VALTORIN_EXECSTART@", execstart);
    replaceall(unit, "@VALTORIN_FOLDER@", systemdpath(folder));
    if (dryrun)
        for (const char* setting : {"\nConflicts=", "\nConditionCapability=", "\nConditionVirtualization="})
            if (size_t at = unit.find(setting); at != std::string::npos)
                unit.erase(at + 1, unit.find('\n', at + 1) - at);
    return unit;
}
