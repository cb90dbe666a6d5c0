// No hold on POSIX: a rename or removal never waits for a reader there.
#include "support/fileholder.h"

tfileholder::tfileholder(const std::string&) { }

tfileholder::~tfileholder() = default;
