// Fuzzes the settings file: arbitrary bytes as valtorin.ini, read as at
// start-up, and arbitrary option names and values given to the option table.
#include <cstddef>
#include <cstdint>

#include "config/options.h"
#include "fuzzfolder.h"
#include "fuzzinput.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    enterfuzzfolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tfuzzinput input(data, size);
    const std::string name = input.text(24);
    const int index = input.byte() % optioncount;
    const std::string value = input.text(40);
    writefuzzfile("valtorin.ini", input.rest());
    readsettings();
    const int found = findoption(name);
    fuzzcheck(found >= -1 && found < optioncount, "findoption gives an index of the table or -1");
    parseoption(index, value);
    clearfuzzlog();
    return 0;
}
