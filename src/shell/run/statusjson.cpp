// The status text as JSON.
#include "shell/run/statusjson.h"

#include <cctype>
#include <cstdint>

#include "base/numbertext.h"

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

// Moves at past a run of digits and tells whether there was at least one; the caller goes on from
// the new position.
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
    // JSON allows no leading zero: "0.5" passes with one digit before the point, while "007" fails
    // and ends up as a string.
    if (!digitsat(text, at) || (text[first] == '0' && at - first > 1))
        return false;
    // The increment steps over the point, after which a digit must follow: "1." is no JSON number.
    if (at < text.size() && text[at] == '.' && !digitsat(text, ++at))
        return false;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-'))
            ++at;
        // Leading zeros are allowed in an exponent, so "E-0005" passes.
        if (!digitsat(text, at))
            return false;
    }
    // Anything left over, as in "12 s", makes the text a string.
    return at == text.size();
}

// A value by its form: "-" and "never" are null, "yes" and "no" booleans, a
// plain decimal number a number; the version is always a string.
std::string value(const std::string& key, const std::string& text)
{
    // Tested first, since a version such as "1.10" would otherwise pass as a number and be read as
    // 1.1.
    if (key == "version")
        return quoted(text);
    if (text == "-" || text == "never")
        return "null";
    if (text == "yes" || text == "no")
        return text == "yes" ? "true" : "false";
    return isjsonnumber(text) ? text : quoted(text);
}

std::string serverfield(const std::string& key, const std::string& text)
{
    uint16_t port = 0;
    if (key == "port" && parseport(text, port))
        return std::to_string(port);
    // Only these keys may give bare numbers, so a host named "123" stays a string.
    if ((key == "offset" || key == "lag" || key == "stratum") && isjsonnumber(text))
        return text;
    if (key == "address" && text == "-")
        return "null";
    return quoted(text);
}

// "host=H port=P ... reason=R" (the reason last, blanks and all) as an object.
std::string serverobject(const std::string& line)
{
    std::string json = "{";
    // In "host=a port=123" the first equals sign is at 4 and the blank at 6, so the next key
    // starts at 7. A field that reaches the line's end puts at beyond it and ends the loop.
    for (size_t at = 0; at < line.size();) {
        size_t equals = line.find('=', at);
        if (equals == std::string::npos)
            break;
        const std::string key = line.substr(at, equals - at);
        size_t end = key == "reason" ? line.size() : line.find(' ', equals);
        if (end == std::string::npos)
            end = line.size();
        const std::string text = line.substr(equals + 1, end - equals - 1);
        json += (json.size() > 1 ? ", " : "") + quoted(key) + ": " + serverfield(key, text);
        at = end + 1;
    }
    return json + "}";
}

} // namespace

std::string statusjson(const std::string& instance, long long age, const std::string& text)
{
    const char* running = instance == "running" ? "true" : instance == "not running" ? "false" : "null";
    std::string json = "{\"instance\": " + quoted(instance) + ", \"running\": " + running
        + ", \"age_seconds\": " + (age >= 0 ? std::to_string(age) : "null");
    std::string servers;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        // A last line without its line end may be cut short, so it is dropped.
        if (end == std::string::npos)
            break;
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        // Only the first ": " divides the line; a later one belongs to the value.
        const size_t colon = line.find(": ");
        if (colon == std::string::npos)
            continue;
        const std::string key = line.substr(0, colon), rest = line.substr(colon + 2);
        // Server lines repeat their key, which would clash within one object, so they are gathered
        // apart for the array. An empty text still gives an empty array.
        if (key == "server")
            servers += (servers.empty() ? "" : ", ") + serverobject(rest);
        else
            json += ", " + quoted(key) + ": " + value(key, rest);
    }
    return json + ", \"server\": [" + servers + "]}\n";
}
