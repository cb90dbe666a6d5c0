// The status text as JSON.
#include "shell/statusjson.h"

#include <cctype>

namespace {

// A JSON string: quotes, backslashes and every byte outside printable ASCII escaped.
std::string quoted(const std::string& text)
{
    static const char digits[] = "0123456789abcdef";
    std::string json = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\')
            json += std::string("\\") + c;
        else if (byte >= 32 && byte < 127)
            json += c;
        else
            json += std::string("\\u00") + digits[byte >> 4] + digits[byte & 15];
    }
    return json + "\"";
}

// Moves at past the digits and tells whether there was at least one; isjsonnumber goes on from
// where at stops, which may be the end of text.
bool digitsat(const std::string& text, size_t& at)
{
    size_t start = at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])))
        ++at;
    return at > start;
}

// A number as JSON writes one: "-1.5", "0", "1.50000000000000E-0005".
bool isjsonnumber(const std::string& text)
{
    size_t at = text.starts_with('-') ? 1 : 0;
    const size_t first = at;
    // JSON allows no leading zero: "0" and "0.5" pass, "007" does not.
    if (!digitsat(text, at) || (text[first] == '0' && at - first > 1))
        return false;
    // The point is stepped over inside the call, so "1." fails for want of digits after it.
    if (at < text.size() && text[at] == '.' && !digitsat(text, ++at))
        return false;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-'))
            ++at;
        if (!digitsat(text, at))
            return false;
    }
    return at == text.size();
}

std::string value(const std::string& text)
{
    if (text == "-")
        return "null";
    // A number is copied as written, so no digits are lost in a conversion.
    return isjsonnumber(text) ? text : quoted(text);
}

// "host=H port=P ... reason=R" (the reason last, blanks and all) as an object.
std::string serverobject(const std::string& line)
{
    std::string json = "{";
    // For "host=a port=123", equals is 4 and end is 6, so "a" is taken and at moves to 7. The last
    // field ends at line.size(), which puts at beyond it and ends the loop.
    for (size_t at = 0; at < line.size();) {
        size_t equals = line.find('=', at);
        if (equals == std::string::npos)
            break;
        const std::string key = line.substr(at, equals - at);
        size_t end = key == "reason" ? line.size() : line.find(' ', equals);
        if (end == std::string::npos)
            end = line.size();
        const std::string text = line.substr(equals + 1, end - equals - 1);
        // Other fields stay strings even when they look numeric, so port gives "123" in quotes.
        const bool number = (key == "offset" || key == "lag") && isjsonnumber(text);
        json += (json.size() > 1 ? ", " : "") + quoted(key) + ": " + (number ? text : quoted(text));
        at = end + 1;
    }
    return json + "}";
}

} // namespace

std::string statusjson(bool running, long long age, const std::string& text)
{
    std::string json = "{\"instance\": " + quoted(running ? "running" : "not running")
        + ", \"age_seconds\": " + (age >= 0 ? std::to_string(age) : "null");
    // Collected apart because the server lines repeat one key, while the object needs a single
    // array.
    std::string servers;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            break;
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        // Only the first ": " splits the line; later ones belong to the value.
        const size_t colon = line.find(": ");
        if (colon == std::string::npos)
            continue;
        const std::string key = line.substr(0, colon), rest = line.substr(colon + 2);
        if (key == "server")
            servers += (servers.empty() ? "" : ", ") + serverobject(rest);
        else
            json += ", " + quoted(key) + ": " + value(rest);
    }
    // The array is written even when empty, so a reader finds the key for an empty text too.
    return json + ", \"server\": [" + servers + "]}\n";
}
