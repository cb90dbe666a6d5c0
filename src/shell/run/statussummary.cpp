// The human summary of the status, from the keys of the status file.
#include "shell/run/statussummary.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/numbertext.h"
#include "shell/run/statusvalue.h"

namespace {

// One line of the summary; an empty label marks a line that continues the one above, as the server
// details do.
struct tsummaryline {
    std::string label;
    std::string value;
};

// Puts a plus before a number without a minus, zero included; empty text and "-" pass unchanged,
// so that a missing value gets no sign.
std::string withsign(const std::string& number)
{
    return number.empty() || number == "-" || number.starts_with('-') ? number : "+" + number;
}

// "2026-12-23T22:40:00Z" as "2026-12-23 22:40:00 UTC".
std::string readabletime(const std::string& iso)
{
    // Text of any other shape, such as an empty value, is handed back as it is.
    if (iso.size() != 20 || iso[10] != 'T' || iso.back() != 'Z')
        return iso;
    return iso.substr(0, 10) + " " + iso.substr(11, 8) + " UTC";
}

// "(42 s ago)" or "(in 42 s)" beside a time, from its Unix seconds and the
// time the file was written.
std::string relative(const std::string& text, const std::string& key)
{
    timefloat whenvalue = 0, writtenvalue = 0;
    // A time that is not there has no number under its _unix key, and then the remark is left out.
    if (!parsefloat(valueof(text, key + "_unix"), whenvalue)
        || !parsefloat(valueof(text, "written_unix"), writtenvalue))
        return "";
    // Both times come from the file, so the remark holds for the moment of writing, not of
    // reading: 1000 against a written time of 1042 gives "(42 s ago)". Equal times count as past.
    const auto when = static_cast<int64_t>(whenvalue), written = static_cast<int64_t>(writtenvalue);
    return when <= written ? " (" + std::to_string(written - when) + " s ago)"
                           : " (in " + std::to_string(when - written) + " s)";
}

std::string correction(const std::string& text)
{
    const std::string step = valueof(text, "last_step");
    timefloat value = 0;
    if (!parsefloat(step, value))
        return "";
    // The file holds six decimals, so a step of 0.0000004 s is written as zero and also lands
    // here.
    if (value == 0)
        return ", no correction needed";
    return (valueof(text, "last_correction") == "slew" ? ", slewed by " : ", stepped by ") + withsign(step) + " s";
}

std::string frequency(const std::string& text)
{
    const std::string ppm = valueof(text, "drift_ppm");
    if (ppm.empty() || ppm == "-")
        return "-";
    return withsign(ppm) + " ppm (learnt over " + valueof(text, "drift_weight") + " s)";
}

// "locked, correcting +10.044 ppm, offset now +0.000002 s", or the state alone
// where the clock is only stepped.
std::string clock(const std::string& text)
{
    std::string line = valueof(text, "clock_state");
    const std::string ppm = valueof(text, "frequency_ppm");
    // No clock_state in the text; the other two values are then not looked at.
    if (line.empty())
        return "-";
    if (ppm.empty() || ppm == "-")
        return line;
    return line + ", correcting " + withsign(ppm) + " ppm, offset now " + withsign(valueof(text, "offset_now")) + " s";
}

std::string reference(const std::string& text)
{
    const std::string address = valueof(text, "reference");
    if (address.empty() || address == "-")
        return "none yet";
    std::string line = address + ", stratum " + valueof(text, "stratum");
    timefloat delay = 0, dispersion = 0;
    // Both parts must be numbers, or the distance is left out. A delay of 0.020 s and a dispersion
    // of 0.005 s give 0.015 s.
    if (parsefloat(valueof(text, "root_delay"), delay) && parsefloat(valueof(text, "root_dispersion"), dispersion))
        line += ", root distance " + formatfixed(delay / 2 + dispersion, 6) + " s";
    return line;
}

// "host=H port=P address=A outcome=O offset=X lag=Y stratum=S mean=M reason=R"
// as "H port P: stratum S, offset X s, delay Y s, used".
std::string serverdetail(const std::string& line)
{
    auto field = [&line](const std::string& key) {
        // The blank put in front lets the first key match like the others, and keeps a key from
        // matching the tail of a longer word. It also shifts the text by one, so the position
        // found is that of the key in line itself: for port in "host=a port=123" it is 7, and 7 +
        // 4 + 1 = 12 is where the value starts.
        size_t at = (" " + line).find(" " + key + "=");
        if (at == std::string::npos)
            return std::string();
        at += key.size() + 1;
        // The reason is the last field and may contain blanks, so it runs to the end of the line.
        const size_t end = key == "reason" ? line.size() : line.find(' ', at);
        return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
    };
    std::string detail = field("host") + " port " + field("port") + ": ";
    const std::string outcome = field("outcome");
    std::vector<std::string> parts;
    if (const std::string stratum = field("stratum"); !stratum.empty())
        parts.push_back("stratum " + stratum);
    // serverline writes offset and lag together, so the lag needs no test of its own.
    if (const std::string offset = field("offset"); !offset.empty())
        parts.push_back("offset " + withsign(offset) + " s, delay " + field("lag") + " s");
    // The part a server played in the mean replaces its outcome. A reply that has no mean field
    // adds neither, and shows just its measurements and any reason.
    if (const std::string mean = field("mean"); !mean.empty())
        parts.push_back(mean);
    else if (outcome != "reply")
        parts.push_back(outcome);
    if (const std::string reason = field("reason"); !reason.empty())
        parts.push_back(reason);
    for (size_t index = 0; index < parts.size(); ++index)
        detail += (index > 0 ? ", " : "") + parts[index];
    return detail;
}

// Appends the labelled count and then one line without a label for each server, in the order of
// the file.
std::string serverlist(const std::string& text, std::vector<tsummaryline>& lines)
{
    std::string summary = valueof(text, "servers_used") + " used of " + valueof(text, "servers");
    if (const std::string falsetickers = valueof(text, "falsetickers"); !falsetickers.empty() && falsetickers != "0")
        summary += ", " + falsetickers + " left out as falsetickers";
    std::vector<std::string> details;
    // The leading line end ties the match to the start of a line, and the colon keeps the
    // "servers: " count out. The text begins with the version, so no server line is missed for
    // want of a line end before it.
    for (size_t at = text.find("\nserver: "); at != std::string::npos; at = text.find("\nserver: ", at + 1)) {
        // 9 is the length of the search text, its line end and last blank included.
        const size_t start = at + 9, end = text.find('\n', start);
        details.push_back(serverdetail(text.substr(start, end - start)));
    }
    lines.push_back({"Servers", summary});
    for (const std::string& detail : details)
        lines.push_back({"", detail});
    return summary;
}

// Without a running instance the state is given as a leftover, since a process that ended abruptly
// leaves "running" in the file.
std::string headline(bool running, const std::string& text)
{
    std::string head = "Valtorin " + valueof(text, "version");
    if (!running)
        return head + ": no instance runs here; the status below is left from process " + valueof(text, "pid") + " ("
            + valueof(text, "state") + ")";
    head += ", process " + valueof(text, "pid") + ": " + valueof(text, "state");
    if (valueof(text, "dry_run") == "yes")
        head += ", dry run (simulated clock started " + withsign(valueof(text, "dry_run_offset"))
            + " s from the real one)";
    return head;
}

} // namespace

std::string statussummary(bool running, long long age, const std::string& text)
{
    std::vector<tsummaryline> lines;
    // A leftover file may still say "yes", so that counts only while the instance runs. The reason
    // is likewise shown only for a running one.
    const bool synchronised = running && valueof(text, "synchronised") == "yes";
    std::string sync = synchronised ? "yes" : "no";
    if (!synchronised && running && !valueof(text, "reason").empty() && valueof(text, "reason") != "-")
        sync += " (" + valueof(text, "reason") + ")";
    lines.push_back({"Synchronised", sync});
    const std::string offset = valueof(text, "last_offset");
    lines.push_back(
        {"Last offset", offset == "-" || offset.empty() ? "-" : withsign(offset) + " s" + correction(text)});
    lines.push_back({"Frequency", frequency(text)});
    lines.push_back({"Clock", clock(text)});
    const std::string last = valueof(text, "last_sync");
    // "never" has no date to rewrite and no distance to tell, so it stands alone.
    lines.push_back({"Last sync", last == "never" ? last : readabletime(last) + relative(text, "last_sync")});
    const std::string next = valueof(text, "next_cycle");
    lines.push_back({"Next sync", next == "-" ? next : readabletime(next) + relative(text, "next_cycle")});
    lines.push_back({"Reference", reference(text)});
    serverlist(text, lines);
    const std::string listeners = valueof(text, "time_server");
    lines.push_back({"Time server",
        listeners == "off" ? listeners : listeners + ", " + valueof(text, "requests_answered") + " requests answered"});
    lines.push_back({"Status", age >= 0 ? "written " + std::to_string(age) + " s ago" : "age unknown"});
    // The widest label must be known before the first line is laid out, hence two passes over the
    // lines.
    size_t width = 0;
    for (const tsummaryline& line : lines)
        width = std::max(width, line.label.size());
    std::string summary = headline(running, text) + "\n";
    // Labels are aligned on the right. With "Synchronised" (12) as the widest, "Clock" gets 12 - 5
    // + 2 = 9 blanks; an empty label gets 14, and two more in place of ": ", so that its value
    // starts in the same column.
    for (const tsummaryline& line : lines)
        summary += std::string(width - line.label.size() + 2, ' ') + line.label + (line.label.empty() ? "  " : ": ")
            + line.value + "\n";
    // The parts above are joined raw from the file's values, so this one call escapes them all
    // before showstatus prints them.
    return escapedtext(summary);
}
