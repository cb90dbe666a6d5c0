// The check of a property, which every fuzz target uses.
#include "fuzzinput.h"

#include <cstdio>
#include <cstdlib>

void fuzzcheck(bool holds, const char* what)
{
    if (holds)
        return;
    std::fprintf(stderr, "property failed: %s\n", what);
    std::abort();
}
