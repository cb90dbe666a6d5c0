// A fresh, empty folder that is the current directory for a test's lifetime,
// since the program keeps its files in the current directory.
#pragma once

#include <filesystem>
#include <string>

class ttempfolder {
public:
    ttempfolder();
    ~ttempfolder();
    ttempfolder(const ttempfolder&) = delete;
    ttempfolder& operator=(const ttempfolder&) = delete;

    const std::filesystem::path& path() const { return folder; }

    // The whole content of a file in the folder; empty when there is none.
    std::string read(const std::string& name) const;
    // Writes content as the whole file.
    void write(const std::string& name, const std::string& content) const;

private:
    std::filesystem::path previous;
    std::filesystem::path folder;
};
