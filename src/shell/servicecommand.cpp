// The service managers' command lines and the systemd unit.
#include "shell/servicecommand.h"

#include "shell/programdir.h"

namespace {

// One argument as the C runtime's argv reading gives it back: backslashes
// are literal except before a quote, where each is doubled, and a quote is
// escaped by a backslash.
std::string windowsargument(const std::string& argument)
{
    // An empty argument must go on to be quoted, or it would vanish from the command line.
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos)
        return argument;
    std::string quoted = "\"";
    // Backslashes are held back as a count, because how many to write depends on the character
    // that follows them.
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // One backslash before a quote gives 1 * 2 + 1 = 3 backslashes and then the quote; before
        // any other character the run is written as it was.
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
    // The cast matters where char is signed: bytes of UTF-8 names from 0x80 up would be negative,
    // compare below 0x20 and be refused.
    for (char c : program)
        if (c == '"' || c == '\'' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    return !program.empty();
}

std::string systemdword(const std::string& word, bool argument)
{
    std::string quoted = "\"";
    for (char c : word) {
        // The first branch escapes with a backslash, the second by doubling; the character itself
        // follows in both cases. As an argument, $5% becomes "$$5%%", as the program's name
        // "$5%%".
        if (c == '\\' || c == '"')
            quoted += '\\';
        else if (c == '%' || (argument && c == '$'))
            quoted += c;
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string unitfiletext(const std::string& program, const std::vector<std::string>& arguments, bool privilegedport)
{
    std::string folder = programfolder(program, '/');
    // Drops the last character unseen, so it relies on programfolder ending the folder with a
    // slash; the root folder "/" stays whole.
    if (folder.size() > 1)
        folder.pop_back();
    std::string execstart = systemdword(program, false);
    for (const std::string& argument : arguments) {
        execstart += ' ';
        execstart += systemdword(argument, true);
    }
    // One list feeds both the bounding and the ambient set below, so a capability added here is
    // permitted and granted alike.
    std::string capabilities = "CAP_SYS_TIME CAP_SYS_NICE";
    if (privilegedport)
        capabilities += " CAP_NET_BIND_SERVICE";
    std::string unit = "[Unit]\n";
    unit += std::string("Description=Valtorin: ") + servicedescription + "\n";
    unit += "Wants=network-online.target\n";
    unit += "After=network-online.target\n";
    unit += "Conflicts=chrony.service systemd-timesyncd.service ntpsec.service ntp.service openntpd.service\n";
    unit += "\n[Service]\n";
    unit += "Type=notify\n";
    unit += "ExecStart=" + execstart + "\n";
    unit += "WorkingDirectory=" + systemdpath(folder) + "\n";
    unit += "Restart=on-failure\n";
    unit += "RestartSec=5\n";
    unit += "CapabilityBoundingSet=" + capabilities + "\n";
    unit += "AmbientCapabilities=" + capabilities + "\n";
    unit += "NoNewPrivileges=yes\n";
    unit += "ProtectSystem=strict\n";
    // Reopens the program's folder for writing, which ProtectSystem=strict makes read-only. This
    // setting takes a list of words, so a folder with a blank needs the quotes that
    // WorkingDirectory does without.
    unit += "ReadWritePaths=" + systemdword(folder, false) + "\n";
    unit += "PrivateTmp=yes\n";
    unit += "PrivateDevices=yes\n";
    unit += "ProtectKernelModules=yes\n";
    unit += "ProtectKernelTunables=yes\n";
    unit += "ProtectControlGroups=yes\n";
    // AF_UNIX is needed for the notify socket, through which Type=notify learns that the service
    // is ready.
    unit += "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX\n";
    unit += "\n[Install]\n";
    // systemctl enable reads this line; without it, enabling the unit would not start it at boot.
    unit += "WantedBy=multi-user.target\n";
    return unit;
}
