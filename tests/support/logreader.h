// Reading valtorin.log back in a test's temporary folder: each line as
// "category - message" without the time stamp before it, or the messages of
// one category, so that tests compare what was logged, not when.
#pragma once

#include <string>
#include <vector>

#include "support/tempfolder.h"

// Every line of valtorin.log in folder as "category - message", in order.
std::vector<std::string> loglines(const ttempfolder& folder);

// The messages (the text after "category - ") of one category, in order.
std::vector<std::string> logmessages(const ttempfolder& folder, int category);
