// Reading valtorin.log back in tests: each line's seconds, category and
// message, or, in a test's temporary folder, the lines as
// "category - message" without their time stamps and the messages of one
// category, so that tests compare what was logged, not when.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/tempfolder.h"

// One line of valtorin.log.
struct tlogline {
    int64_t seconds = 0; // the line's Unix seconds, from the program's smooth clock
    int32_t category = -1;
    std::string message;
};

// Every line of the log file at path, in order; none when there is no file.
std::vector<tlogline> readlog(const std::filesystem::path& path);

// Every line of valtorin.log in folder as "category - message", in order.
std::vector<std::string> loglines(const ttempfolder& folder);

// The messages (the text after "category - ") of one category, in order.
std::vector<std::string> logmessages(const ttempfolder& folder, int category);
