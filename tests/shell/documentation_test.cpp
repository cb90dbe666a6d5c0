// What the README and the packaged files say against what the code does: the
// README's option table names every option with its default and no other,
// its log category table lists, under each category, the beginning of every
// message the sources log under it, the example valtorin.ini shows every
// option at its default, and the packaged unit is the one "install" writes
// for /opt/valtorin.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "config/options.h"
#include "shell/servicecommand.h"

namespace {

namespace fs = std::filesystem;

std::string readsource(const fs::path& name)
{
    std::ifstream in(fs::path(VALTORIN_SOURCE_DIR) / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The cells of each row of the README table whose header row begins with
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

TEST(Documentation, TheReadmesOptionTableNamesEveryOptionWithItsDefault)
{
    std::map<std::string, std::string> documented;
    for (const std::vector<std::string>& cells : tablerows(readsource("README.md"), "| Option | Default |"))
        if (cells.size() >= 2)
            documented[cells[0]] = cells[1];
    for (const toptiontable& row : optiontable) {
        ASSERT_TRUE(documented.count(row.name)) << row.name << " is missing from the README's option table";
        EXPECT_TRUE(isdefault(row, documented[row.name])) << row.name << ": " << documented[row.name];
        documented.erase(row.name);
    }
    for (const auto& [name, value] : documented)
        ADD_FAILURE() << "the README's option table names " << name << ", which is no option";
}

TEST(Documentation, TheReadmesCategoryTableListsEveryMessageTheSourcesLog)
{
    std::map<std::string, std::string> categories;
    for (const std::vector<std::string>& cells : tablerows(readsource("README.md"), "| Category |"))
        if (!cells.empty())
            categories[cells[0]] += cells.back();
    ASSERT_FALSE(categories.empty()) << "the README has no log category table";
    const std::regex call(R"re(writelog\(\s*(\d+),\s*(?:std::string\()?"((?:[^"\\]|\\.)*)")re");
    int messages = 0;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(VALTORIN_SOURCE_DIR) / "src")) {
        if (entry.path().extension() != ".cpp")
            continue;
        std::string source = readsource(fs::relative(entry.path(), VALTORIN_SOURCE_DIR));
        for (std::sregex_iterator found(source.begin(), source.end(), call), end; found != end; ++found) {
            ++messages;
            std::string category = (*found)[1];
            std::string message = (*found)[2];
            EXPECT_NE(categories[category].find("\"" + message), std::string::npos)
                << entry.path().filename().string() << " logs \"" << message << "\" under category " << category
                << ", which the README's category table does not list there";
        }
    }
    EXPECT_GT(messages, 0) << "no log message found in the sources";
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

TEST(Documentation, ThePackagedUnitIsTheOneInstallWritesForOptValtorin)
{
    EXPECT_EQ(readsource("packaging/valtorin.service"), unitfiletext("/opt/valtorin/valtorin", {}, false));
}

} // namespace
