// The text of the settings files: every encoding an editor saves, with every
// line end, reads as the same lines, and a file cut anywhere (inside a
// character or its byte-order mark too) still reads.
#include "config/settingstext.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/tempfolder.h"

namespace {

// The text in an encoding, with its byte-order mark.
std::string encoded(const std::string& text, const std::string& encoding)
{
    if (encoding == "plain")
        return text;
    if (encoding == "utf8")
        return "\xEF\xBB\xBF" + text;
    std::string bytes = encoding == "utf16le" ? "\xFF\xFE" : "\xFE\xFF";
    for (char c : text) {
        if (encoding == "utf16le")
            bytes += c, bytes += '\0';
        else
            bytes += '\0', bytes += c;
    }
    return bytes;
}

const std::vector<std::string> encodings = {"plain", "utf8", "utf16le", "utf16be"};
const std::vector<std::string> lineends = {"\r\n", "\n", "\r"};

std::vector<std::string> linesof(const std::string& bytes)
{
    std::vector<std::string> lines;
    foreachsettingsline(decodesettingstext(bytes), [&lines](std::string_view line, int32_t number) {
        lines.emplace_back(line);
        EXPECT_EQ(number, static_cast<int32_t>(lines.size()));
    });
    return lines;
}

TEST(SettingsText, EveryEncodingAndLineEndReadsAsTheSameLines)
{
    const std::vector<std::string> expected = {"Server=1", "", "# a comment", "127.0.0.1 10123"};
    for (const std::string& encoding : encodings)
        for (const std::string& end : lineends) {
            std::string text;
            for (const std::string& line : expected)
                text += line + end;
            EXPECT_EQ(linesof(encoded(text, encoding)), expected) << encoding << " " << testing::PrintToString(end);
            // The last line needs no line end.
            text.erase(text.size() - end.size());
            EXPECT_EQ(linesof(encoded(text, encoding)), expected) << encoding << " " << testing::PrintToString(end);
        }
}

TEST(SettingsText, AUtf16CharacterOutsideAsciiIsAQuestionMark)
{
    EXPECT_EQ(decodesettingstext(std::string("\xFF\xFE"
                                             "a\0\xE9\0b\0\x3A\x26",
                  10)),
        "a?b?");
    EXPECT_EQ(decodesettingstext(std::string("\xFE\xFF\0a\0\xE9\0b\x26\x3A", 10)), "a?b?");
    // UTF-8 is kept as it stands.
    EXPECT_EQ(decodesettingstext("\xEF\xBB\xBF"
                                 "caf\xC3\xA9"),
        "caf\xC3\xA9");
}

// Cut after any byte, a file reads as the part of its text that is whole,
// or (cut inside its byte-order mark) as the bytes it holds.
TEST(SettingsText, AFileCutAnywhereStillReads)
{
    const std::string text = "Server=1\r\n127.0.0.1 10123\r\n";
    for (const std::string& encoding : encodings) {
        const std::string whole = encoded(text, encoding);
        const size_t mark = whole.size() - text.size() * (encoding.starts_with("utf16") ? 2 : 1);
        for (size_t length = 0; length <= whole.size(); ++length) {
            const std::string cut = whole.substr(0, length);
            const std::string decoded = decodesettingstext(cut);
            if (length < mark)
                EXPECT_EQ(decoded, cut) << encoding << " " << length;
            else
                EXPECT_EQ(decoded, text.substr(0, decoded.size())) << encoding << " " << length;
            foreachsettingsline(decoded, [](std::string_view, int32_t) {});
        }
    }
}

// Only the bound is read: a longer file is cut at its last whole line, and
// says so.
TEST(SettingsText, AFileIsReadOnlyUpToItsBound)
{
    ttempfolder folder;
    std::string text;
    bool cut = true;
    EXPECT_FALSE(readsettingstext("missing.ini", 100, text, cut));
    const std::pair<std::string, std::string> cases[] = {
        {"a=1\r\nb=2\r\n", "a=1\r\nb=2\r\n"},
        {"a=1\r\nb=2\r\nc=3", "a=1\r\nb=2\r\n"},
        {"a=1\r\nb=2\r\nc", "a=1\r\nb=2\r\n"},
        {std::string(20, 'x'), ""},
    };
    for (const auto& [content, expected] : cases) {
        folder.write("bounded.ini", content);
        ASSERT_TRUE(readsettingstext("bounded.ini", 10, text, cut));
        EXPECT_EQ(text, expected) << content;
        EXPECT_EQ(cut, content.size() > 10) << content;
    }
    EXPECT_EQ(settingscuttext("valtorin.ini", 1048576),
        "valtorin.ini is longer than 1048576 bytes: only its first 1048576 are read");
    EXPECT_EQ(settingsmoretext("servers.ini", 7), "servers.ini: 7 more warnings not logged");
}

// A file of gigabytes (sparse here, so it takes no room on the disk) costs
// no more than its bound.
TEST(SettingsText, AHugeFileIsReadOnlyToItsBound)
{
    ttempfolder folder;
    folder.write("huge.ini", "Server=1\r\n");
    std::filesystem::resize_file(folder.path() / "huge.ini", uintmax_t{3} << 30);
    std::string text;
    bool cut = false;
    ASSERT_TRUE(readsettingstext("huge.ini", maxsettingsbytes, text, cut));
    EXPECT_TRUE(cut);
    EXPECT_EQ(text, "Server=1\r\n");
}

} // namespace
