// Temporary folders with random names, so that tests running in parallel
// never share one.
#include "support/tempfolder.h"

#include <fstream>
#include <iterator>
#include <random>

ttempfolder::ttempfolder()
    : previous(std::filesystem::current_path())
{
    std::random_device device;
    std::filesystem::path base = std::filesystem::temp_directory_path();
    // create_directory returns false for a folder that already exists, so a taken name is drawn
    // again; other failures throw.
    do
        folder = base / ("valtorin-test-" + std::to_string(device()) + std::to_string(device()));
    while (!std::filesystem::create_directory(folder));
    std::filesystem::current_path(folder);
}

ttempfolder::~ttempfolder()
{
    std::error_code ignored;
    // The folder is left before it is removed, as Windows does not delete a current directory. The
    // error codes keep the destructor from throwing.
    std::filesystem::current_path(previous, ignored);
    std::filesystem::remove_all(folder, ignored);
}

std::string ttempfolder::read(const std::string& name) const
{
    std::ifstream file(folder / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void ttempfolder::write(const std::string& name, const std::string& content) const
{
    // Binary mode writes "\r\n" as given; text mode on Windows would make it "\r\r\n".
    std::ofstream file(folder / name, std::ios::binary | std::ios::trunc);
    file << content;
}
