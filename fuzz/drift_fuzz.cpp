// Fuzzes the drift file: arbitrary bytes as valtorin_drift.txt, read as at
// start-up with AdjustDrift on or off; whatever it says, the drift taken is
// a number within the limits of -0.001..+0.001.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "clock/drift.h"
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
    driftstate = tdriftstate{};
    options.AdjustDrift = input.byte() & 1;
    writefuzzfile(driftfilename, input.rest());
    loaddrift();
    fuzzcheck(std::isfinite(driftstate.drift), "the drift is a number");
    fuzzcheck(std::fabs(driftstate.drift) <= 0.001L, "the drift is within its limits");
    clearfuzzlog();
    return 0;
}
