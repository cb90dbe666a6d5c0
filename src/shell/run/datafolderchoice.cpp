// The choice of the data folder from the settings and the marker.
#include "shell/run/datafolderchoice.h"

#include "config/datafolder.h"
#include "config/filecall.h"
#include "config/log.h"
#include "config/options.h"
#include "shell/install/installer.h"

namespace {

constexpr std::string_view markerkey = "DataFolder=";
constexpr std::string_view statuskey = "StatusFile=";

// Kept from resolvedatafolder until logdatafolderwarning, since the log cannot be written before
// its folder is set.
std::string warning;

// A name as a warning shows it: printable characters, others as "?".
std::string shown(const std::string& name)
{
    std::string text;
    for (char c : name)
        text += static_cast<unsigned char>(c) >= 32 && static_cast<unsigned char>(c) <= 126 ? c : '?';
    return "\"" + text + "\"";
}

// The value of the marker's line that begins with key; empty when it has none.
std::string markervalue(const std::string& marker, std::string_view key)
{
    // Either character ends a line, so "\r\n" yields an extra empty line, which matches no key.
    // The first matching line wins, even with an empty value.
    for (size_t start = 0; start < marker.size();) {
        size_t end = marker.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = marker.size();
        std::string_view line = std::string_view(marker).substr(start, end - start);
        if (line.starts_with(key))
            return std::string(line.substr(key.size()));
        start = end + 1;
    }
    return "";
}

} // namespace

tdatafolderchoice choosedatafolder(const std::string& option, const std::string& marker)
{
    tdatafolderchoice choice;
    // Settled before the folder, because an accepted option returns early below and would
    // otherwise skip the marker's StatusFile.
    if (std::string status = markervalue(marker, statuskey); isabsolutepath(status))
        choice.statusfile = status;
    else if (!status.empty())
        choice.warning = "valtorin.nt: StatusFile " + shown(status) + " is not an absolute path, ignored";
    if (!option.empty()) {
        if (isabsolutepath(option)) {
            choice.folder = option;
            return choice;
        }
        // Only one warning is kept, the earliest: StatusFile, then the option, then the marker's
        // DataFolder. A rejected option falls through to the marker.
        if (choice.warning.empty())
            choice.warning = "valtorin.ini: DataFolder " + shown(option) + " is not an absolute path, ignored";
    }
    std::string named = markervalue(marker, markerkey);
    if (named.empty())
        return choice;
    if (isabsolutepath(named))
        choice.folder = named;
    else if (choice.warning.empty())
        choice.warning = "valtorin.nt: DataFolder " + shown(named) + " is not an absolute path, ignored";
    return choice;
}

void resolvedatafolder()
{
    // Must come first: it fills options.DataFolder, used below.
    readsettings();
    std::string marker;
    // A marker that cannot be read counts as one without lines.
    if (!readwholefile(markerfilename, marker, 1 << 16))
        marker.clear();
    tdatafolderchoice choice = choosedatafolder(options.DataFolder, marker);
    // This failure replaces a warning from the choice, as it concerns the folder actually chosen.
    if (!choice.folder.empty() && !makefolder(choice.folder.c_str()))
        choice.warning = "the data folder " + shown(choice.folder) + " cannot be made";
    warning = choice.warning;
    setdatafolder(choice.folder);
    setstatusfile(choice.statusfile);
}

void logdatafolderwarning()
{
    if (!warning.empty())
        writelog(logcat::failure, warning);
}
