// ntppeer: the test NTP peer as a program of its own, for trying the client
// by hand and for the demo. It serves on a loopback address until it is ended.
//
//   ntppeer [--address 127.0.0.N|::1] [--port N] [--offset SECONDS] [--stratum N]
//           [--fault NAME] [--kiss CODE] [--latency SECONDS]
//
// NAME is one of none, late, wrongport, wrongoriginate, kiss, alarm,
// zerotransmit, dispersed, shortpacket, silent, junkfirst, junktwice; every
// request is answered that way.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "base/numbertext.h"
#include "e2e/ntppeer.h"

namespace {

struct tpeeroptions {
    std::string address = "127.0.0.1";
    int32_t port = 0;
    timefloat offset = 0;
    int32_t stratum = 2;
    tpeeranswer how;
};

bool parseoption(const std::string& name, const std::string& value, tpeeroptions& options)
{
    if (name == "--address") {
        tpeeraddr addr;
        options.address = value;
        return parsepeeraddress(value, addr);
    }
    if (name == "--port")
        return parseint32(value, options.port) && options.port >= 0 && options.port <= 65535;
    if (name == "--offset")
        return parsefloat(value, options.offset);
    if (name == "--stratum")
        return parseint32(value, options.stratum) && options.stratum >= 0 && options.stratum <= 255;
    if (name == "--fault")
        return parsepeerfault(value, options.how.fault);
    if (name == "--kiss") {
        options.how.kisscode = value;
        return value.size() == 4;
    }
    if (name == "--latency") {
        timefloat latency = 0;
        if (!parsefloat(value, latency))
            return false;
        options.how.latency = static_cast<double>(latency);
        return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    tpeeroptions options;
    for (int i = 1; i < argc; i += 2) {
        std::string name = argv[i], value = i + 1 < argc ? argv[i + 1] : "";
        if (!parseoption(name, value, options)) {
            std::fprintf(stderr, "ntppeer: bad option: %s %s\n", name.c_str(), value.c_str());
            return 2;
        }
    }
    tntppeer peer(static_cast<double>(options.offset), static_cast<uint8_t>(options.stratum), {options.how},
        options.address, static_cast<uint16_t>(options.port));
    if (!peer.serving()) {
        std::fprintf(stderr, "ntppeer: cannot open %s#%d\n", options.address.c_str(), options.port);
        return 1;
    }
    std::printf("ntppeer: serving on %s#%u, offset %s s, stratum %d\n", peer.addresstext().c_str(), peer.port(),
        formatfixed(options.offset, 6).c_str(), options.stratum);
    std::fflush(stdout);
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(60));
}
