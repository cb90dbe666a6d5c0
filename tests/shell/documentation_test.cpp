// What the documents and the packaged files say against what the code does:
// the README stays the user's quick start, the administrator's guide's option
// table names every option with its default and no other, its log category
// table lists, under each category, the beginning of every message the
// sources log under it, the example valtorin.ini shows every
// option at its default, the manual page and the bash completion name every
// command word (and the page every option), and the packaged unit (made by
// the build from the template) is the one "install" writes for /opt/valtorin.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "config/options.h"
#include "shell/commandline.h"
#include "shell/install/servicecommand.h"

namespace {

namespace fs = std::filesystem;

std::string readsource(const fs::path& name)
{
    std::ifstream in(fs::path(VALTORIN_SOURCE_DIR) / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The cells of each row of the Markdown table in text whose header row begins with
// header, without their blanks.
std::vector<std::vector<std::string>> tablerows(const std::string& text, const std::string& header)
{
    std::vector<std::vector<std::string>> rows;
    size_t at = text.find("\n" + header);
    if (at == std::string::npos)
        return rows;
    at = text.find('\n', text.find('\n', at + 1) + 1); // past the header and the divider
    while (at != std::string::npos && at + 1 < text.size() && text[at + 1] == '|') {
        size_t end = text.find('\n', at + 1);
        std::string line = text.substr(at + 1, end - at - 1);
        std::vector<std::string> cells;
        for (size_t bar = 0; (bar = line.find('|', bar)) != std::string::npos && bar + 1 < line.size();) {
            size_t next = line.find('|', bar + 1);
            std::string cell = line.substr(bar + 1, next - bar - 1);
            cell.erase(0, cell.find_first_not_of(' '));
            cell.erase(cell.find_last_not_of(' ') + 1);
            cells.push_back(cell);
            bar = next;
        }
        rows.push_back(cells);
        at = end;
    }
    return rows;
}

// Whether text is the option's default, read as the option's type.
bool isdefault(const toptiontable& row, const std::string& text)
{
    switch (row.typecode) {
    case optioninteger:
        return text == std::to_string(row.defaultinteger);
    case optionboolean:
        return text == ((row.defaultinteger & 0xFF) != 0 ? "1" : "0");
    case optionstring:
    case optionport:
        return text == row.defaulttext;
    default:
        return !text.empty() && std::strtold(text.c_str(), nullptr) == row.defaultfloat;
    }
}

TEST(Documentation, TheGuidesOptionTableNamesEveryOptionWithItsDefault)
{
    std::map<std::string, std::string> documented;
    for (const std::vector<std::string>& cells : tablerows(readsource("docs/admin.md"), "| Option | Default |"))
        if (cells.size() >= 2)
            documented[cells[0]] = cells[1];
    for (const toptiontable& row : optiontable) {
        ASSERT_TRUE(documented.count(row.name)) << row.name << " is missing from the option table of docs/admin.md";
        EXPECT_TRUE(isdefault(row, documented[row.name])) << row.name << ": " << documented[row.name];
        documented.erase(row.name);
    }
    for (const auto& [name, value] : documented)
        ADD_FAILURE() << "the option table of docs/admin.md names " << name << ", which is no option";
}

TEST(Documentation, TheGuidesCategoryTableNamesEachCategoryAndListsEveryMessage)
{
    // The table names each category as the code does (`logcat::step`), with its number.
    std::map<std::string, std::string> categories;
    std::map<std::string, std::string> numbers;
    for (const std::vector<std::string>& cells : tablerows(readsource("docs/admin.md"), "| Category |")) {
        if (cells.size() < 3)
            continue;
        const std::string name = std::regex_replace(cells[1], std::regex("`|logcat::"), "");
        numbers[name] = cells[0];
        categories[name] += cells.back();
    }
    ASSERT_FALSE(categories.empty()) << "docs/admin.md has no log category table";
    const std::string header = readsource("src/config/logcategory.h");
    const std::regex constant(R"re(inline constexpr int32_t (\w+) = (\d+);)re");
    int constants = 0;
    for (std::sregex_iterator found(header.begin(), header.end(), constant), end; found != end; ++found, ++constants)
        EXPECT_EQ(numbers[(*found)[1]], (*found)[2]) << "logcat::" << (*found)[1] << " in docs/admin.md's table";
    EXPECT_EQ(constants, static_cast<int>(numbers.size())) << "docs/admin.md's table and logcat differ";
    const std::regex call(R"re(writelog\(\s*logcat::(\w+),\s*(?:std::string\()?"((?:[^"\\]|\\.)*)")re");
    const std::regex bare(R"re(writelog\(\s*\d)re");
    int messages = 0;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(VALTORIN_SOURCE_DIR) / "src")) {
        if (entry.path().extension() != ".cpp")
            continue;
        std::string source = readsource(fs::relative(entry.path(), VALTORIN_SOURCE_DIR));
        EXPECT_FALSE(std::regex_search(source, bare))
            << entry.path().filename().string() << " logs under a bare number, not a logcat name";
        for (std::sregex_iterator found(source.begin(), source.end(), call), end; found != end; ++found) {
            ++messages;
            std::string category = (*found)[1];
            std::string message = (*found)[2];
            EXPECT_NE(categories[category].find("\"" + message), std::string::npos)
                << entry.path().filename().string() << " logs \"" << message << "\" under logcat::" << category
                << ", which the category table of docs/admin.md does not list there";
        }
    }
    EXPECT_GT(messages, 0) << "no log message found in the sources";
}

// The README is the user's: about 200 lines, the quick start of each
// platform first, the links to the rest, and the section of changes that
// every change adds to.
TEST(Documentation, TheReadmeStartsWithTheQuickStartAndLinksTheRest)
{
    const std::string readme = readsource("README.md");
    EXPECT_LE(std::count(readme.begin(), readme.end(), '\n'), 220) << "the README is to stay a quick start";
    const size_t first = readme.find("\n## ");
    EXPECT_EQ(readme.compare(first, 24, "\n## Quick start on Windo"), 0) << readme.substr(first, 40);
    EXPECT_NE(readme.find("\n## Quick start on Linux\n"), std::string::npos);
    EXPECT_NE(readme.find("\n## Changed from earlier versions\n"), std::string::npos);
    for (const char* document : {"docs/admin.md", "docs/developers.md", "docs/tour.md", "CHANGELOG.md"}) {
        EXPECT_NE(readme.find(std::string("](") + document), std::string::npos) << document;
        EXPECT_FALSE(readsource(document).empty()) << document;
    }
}

TEST(Documentation, TheExampleSettingsShowEveryOptionAtItsDefault)
{
    std::string example = readsource("packaging/valtorin.ini");
    for (const toptiontable& row : optiontable) {
        std::smatch line;
        ASSERT_TRUE(std::regex_search(example, line, std::regex("\n;" + std::string(row.name) + "=([^\r\n]*)")))
            << row.name;
        EXPECT_TRUE(isdefault(row, line[1])) << row.name << ": " << line[1];
    }
}

// The command words and switches of the usage text: every word of its
// "Usage:" lines but the program's name, the placeholders in capitals and
// the brackets around what is optional.
std::vector<std::string> commandwords()
{
    std::vector<std::string> words;
    std::string text = usagetext();
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        if (line.empty())
            break;
        for (char& c : line)
            if (c == '[' || c == ']' || c == '|')
                c = ' ';
        std::istringstream fields(line);
        for (std::string word; fields >> word;) {
            word = word.substr(0, word.find('='));
            if (word != "Usage:" && word != "valtorin" && !word.empty()
                && !std::isupper(static_cast<unsigned char>(word[0])))
                words.push_back(word);
        }
    }
    return words;
}

// Whether word stands in text as a whole word: not inside a longer one.
bool nameswholeword(const std::string& text, const std::string& word)
{
    auto partofword = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; };
    for (size_t at = 0; (at = text.find(word, at)) != std::string::npos; ++at)
        if ((at == 0 || !partofword(text[at - 1]))
            && (at + word.size() == text.size() || !partofword(text[at + word.size()])))
            return true;
    return false;
}

// The manual page as it reads: roff's "\-" is a hyphen.
std::string manualpage()
{
    std::string page = readsource("packaging/valtorin.8");
    for (size_t at = 0; (at = page.find("\\-", at)) != std::string::npos;)
        page.erase(at, 1);
    return page;
}

TEST(Documentation, TheManualPageNamesEveryCommandWordAndOption)
{
    std::string page = manualpage();
    ASSERT_FALSE(page.empty());
    std::vector<std::string> words = commandwords();
    for (const char* expected : {"install", "auto", "uninstall", "status", "--dry-run", "--help", "--version"})
        EXPECT_NE(std::find(words.begin(), words.end(), expected), words.end())
            << expected << " is not in the usage text";
    for (const std::string& word : words)
        EXPECT_TRUE(nameswholeword(page, word)) << "the manual page does not name " << word;
    for (const toptiontable& row : optiontable)
        EXPECT_NE(page.find("\n.B " + std::string(row.name) + "\n"), std::string::npos)
            << "the manual page does not describe the option " << row.name;
}

// The completion offers every command word, but the Windows-style "/?",
// which the shell would take for a pattern.
TEST(Documentation, TheCompletionOffersEveryCommandWord)
{
    std::string completion = readsource("packaging/valtorin.bash-completion");
    ASSERT_FALSE(completion.empty());
    for (const std::string& word : commandwords())
        EXPECT_TRUE(word == "/?" || nameswholeword(completion, word)) << "the completion does not offer " << word;
}

TEST(Documentation, ThePackagedUnitIsTheOneInstallWritesForOptValtorin)
{
    std::ifstream in(VALTORIN_PACKAGED_UNIT, std::ios::binary);
    ASSERT_TRUE(in.is_open()) << VALTORIN_PACKAGED_UNIT;
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), unitfiletext("/opt/valtorin/valtorin", {}));
}

} // namespace
