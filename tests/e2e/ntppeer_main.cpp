// ntppeer: the test NTP peer as a program of its own, for trying the client
// by hand, for the demo and as the server of a simulated network. It serves
// on a loopback address until it is ended.
//
//   ntppeer [--address 127.0.0.N|::1] [--port N] [--offset SECONDS] [--stratum N]
//           [--fault NAME] [--kiss CODE] [--latency SECONDS] [--silent-after SECONDS]
//           [--network loopback|simulated]
//
// NAME is one of none, late, wrongport, wrongoriginate, kiss, alarm,
// zerotransmit, dispersed, shortpacket, silent, junkfirst, junktwice; every
// request is answered that way. --silent-after leaves every request
// unanswered from that many seconds after the start. --network simulated
// lets it serve on clknetsim's simulated network (--address 192.168.123.N),
// and is refused unless the program runs under clknetsim, whose socket calls
// never reach a real network.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/numbertext.h"
#include "e2e/ntppeer.h"

namespace {

struct tpeeroptions {
    std::string address = "127.0.0.1";
    int32_t port = 0;
    timefloat offset = 0;
    int32_t stratum = 2;
    tpeeranswer how;
    double silentafter = -1;
    bool simulated = false;
};

bool parseoption(const std::string& name, const std::string& value, tpeeroptions& options)
{
    if (name == "--address") {
        options.address = value;
        return !value.empty();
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
    if (name == "--silent-after") {
        timefloat after = 0;
        if (!parsefloat(value, after) || after < 0)
            return false;
        options.silentafter = static_cast<double>(after);
        return true;
    }
    if (name == "--network") {
        options.simulated = value == "simulated";
        return value == "simulated" || value == "loopback";
    }
    return false;
}

// True when the program runs under clknetsim: its library preloaded and a
// node of the simulation named.
bool underclknetsim()
{
    const char* preload = std::getenv("LD_PRELOAD");
    return std::getenv("CLKNETSIM_NODE") != nullptr && preload != nullptr
        && std::string(preload).find("clknetsim") != std::string::npos;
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
    if (options.simulated) {
        if (!underclknetsim()) {
            std::fprintf(stderr, "ntppeer: --network simulated runs only under clknetsim\n");
            return 2;
        }
        peerusesimulatednetwork();
    }
    tpeeraddr addr;
    if (!parsepeeraddress(options.address, addr)) {
        std::fprintf(stderr, "ntppeer: bad option: --address %s\n", options.address.c_str());
        return 2;
    }
    tntppeer peer(static_cast<double>(options.offset), static_cast<uint8_t>(options.stratum), {options.how},
        options.address, static_cast<uint16_t>(options.port), options.silentafter);
    if (!peer.serving()) {
        std::fprintf(stderr, "ntppeer: cannot open %s#%d\n", options.address.c_str(), options.port);
        return 1;
    }
    std::printf("ntppeer: serving on %s#%u, offset %s s, stratum %d\n", peer.addresstext().c_str(), peer.port(),
        formatfixed(options.offset, 6).c_str(), options.stratum);
    std::fflush(stdout);
    peer.serveforever();
}
