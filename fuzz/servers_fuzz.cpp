// Fuzzes servers.ini: arbitrary bytes as the file, read as at the start of
// every cycle; each line it keeps has a host.
#include <cstddef>
#include <cstdint>

#include "fuzzfolder.h"
#include "fuzzinput.h"
#include "sync/servers.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    enterfuzzfolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    writefuzzfile("servers.ini", {reinterpret_cast<const char*>(data), size});
    readserverlist();
    for (int32_t i = 0; const tservername* name = getservername(i); ++i)
        fuzzcheck(!name->host.empty(), "a server line has a host");
    clearfuzzlog();
    return 0;
}
