// dryrun_residual: how exactly one synchronisation sets the clock. UpdateOnce
// dry runs of the program (twenty, side by side, unless told otherwise) with
// the simulated clock started 2.5 s fast, against one test peer on loopback
// serving the real clock, or against another server on loopback that serves
// it (chronyd without clock control). For each run it reads the log: the
// residual |simulated - real| that the program reports at its end, after its
// one step, and the error of the measured offset (the "difference " that
// the step is made from: of each server's burst the reply with the
// shortest round trip) against the known -2.5 s. Prints median and maximum
// of both. Against chronyd on loopback (shared/tools/chrony-server.sh PORT
// DIR, then --port PORT) it gives the figures of the measurement on both
// builds; bench/measurement.sh runs it so.
// --fine-steps 0 runs with FineSteps=0 (whole-millisecond steps) for
// comparison; the default is the program's, steps to the microsecond.
// --offset S starts the simulated clock S seconds fast instead of 2.5: an
// offset off the millisecond grid (2.5004) shows what whole-millisecond
// steps leave.
//
// The Windows build runs under Wine: --wine PREFIX names the Wine prefix and
// PROGRAM the .exe; each run goes through cmake/wine-run. Under Wine the
// smooth clock's tick counter moves at irregular moments to a whole
// millisecond (see clockprobe), which shows in both figures.
//
//   dryrun_residual [--runs N] [--together K] [--port PORT] [--offset S] [--fine-steps 0|1]
//                   [--wine PREFIX] [PROGRAM]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/numbertext.h"
#include "e2e/ntppeer.h"
#include "e2e/process.h"

namespace fs = std::filesystem;

namespace {

struct tsettings {
    int runs = 20;
    int together = 20; // runs started side by side
    int port = 0; // 0: the test peer's
    int finesteps = 1; // FineSteps of the runs
    double offset = 2.5; // seconds the simulated clock starts fast
    std::string wineprefix; // empty: run the program itself
    fs::path program = VALTORIN_BINARY;
};

tsettings readarguments(int argc, char** argv)
{
    tsettings settings;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool value = i + 1 < argc;
        if (a == "--runs" && value)
            settings.runs = std::atoi(argv[++i]);
        else if (a == "--together" && value)
            settings.together = std::atoi(argv[++i]);
        else if (a == "--offset" && value)
            settings.offset = std::atof(argv[++i]);
        else if (a == "--fine-steps" && value)
            settings.finesteps = std::atoi(argv[++i]);
        else if (a == "--port" && value)
            settings.port = std::atoi(argv[++i]);
        else if (a == "--wine" && value)
            settings.wineprefix = fs::absolute(argv[++i]).string();
        else
            settings.program = a;
    }
    settings.together = std::max(1, std::min(settings.together, settings.runs));
    return settings;
}

struct trun {
    fs::path folder;
    tchild child;
    double residual = NAN;
    double differror = NAN;
};

// The number that follows marker in the first log line holding it.
double numberafter(const fs::path& log, const std::string& marker)
{
    std::ifstream file(log);
    std::string line;
    while (std::getline(file, line)) {
        size_t at = line.find(marker);
        if (at == std::string::npos)
            continue;
        std::string rest = line.substr(at + marker.size());
        timefloat value = 0;
        if (parsefloat(rest.substr(0, rest.find_first_of(" \r")), value))
            return static_cast<double>(value);
    }
    return NAN;
}

void printfigures(const char* what, std::vector<double> values, double target, const char* targetof)
{
    std::erase_if(values, [](double v) { return std::isnan(v); });
    if (values.empty()) {
        std::printf("%-36s no values\n", what);
        return;
    }
    std::sort(values.begin(), values.end());
    double median = values.size() % 2 ? values[values.size() / 2]
                                      : (values[values.size() / 2 - 1] + values[values.size() / 2]) / 2;
    std::printf("%-36s median %8.1f us  max %8.1f us  (%zu runs; target: %s <= %.0f us)\n", what, median * 1e6,
        values.back() * 1e6, values.size(), targetof, target * 1e6);
}

void startrun(const tsettings& settings, int port, int i, trun& run)
{
    run.folder
        = fs::temp_directory_path() / ("valtorin-residual-" + std::to_string(getpid()) + "-" + std::to_string(i));
    fs::create_directories(run.folder);
    std::ofstream(run.folder / "valtorin.ini") << "UpdateOnce=1\r\nFineSteps=" << settings.finesteps << "\r\n";
    std::ofstream(run.folder / "servers.ini") << "127.0.0.1 " << port << "\r\n";
    fs::path copy = run.folder / settings.program.filename();
    fs::copy_file(settings.program, copy, fs::copy_options::overwrite_existing);
    const std::string dryrun = "--dry-run=+" + formatfixed(settings.offset, 7);
    bool started = settings.wineprefix.empty()
        ? startchild(copy.string(), {dryrun}, run.child)
        : startchild(WINE_RUN, {settings.wineprefix, copy.string(), dryrun}, run.child);
    if (!started)
        std::fprintf(stderr, "dryrun_residual: cannot start run %d\n", i);
}

} // namespace

int main(int argc, char** argv)
{
    tsettings settings = readarguments(argc, argv);
    tntppeer peer(0, 2);
    if (settings.port == 0 && !peer.serving()) {
        std::fprintf(stderr, "dryrun_residual: the test peer cannot serve\n");
        return 1;
    }
    int port = settings.port != 0 ? settings.port : peer.port();
    std::vector<double> residuals, differrors;
    for (int first = 0; first < settings.runs; first += settings.together) {
        std::vector<trun> batch(std::min(settings.together, settings.runs - first));
        for (size_t i = 0; i < batch.size(); ++i)
            startrun(settings, port, first + static_cast<int>(i), batch[i]);
        for (trun& run : batch) {
            if (!waitchild(run.child, 120))
                killchild(run.child);
            fs::path log = run.folder / "valtorin.log";
            residuals.push_back(std::fabs(numberafter(log, " - dry run: simulated clock stands ")));
            differrors.push_back(std::fabs(numberafter(log, " - difference ") + settings.offset));
            std::error_code ignored;
            fs::remove_all(run.folder, ignored);
        }
    }
    std::printf("%s%s against 127.0.0.1:%d, offset +%.7f s, FineSteps=%d, %d runs, %d side by side\n",
        settings.program.filename().c_str(), settings.wineprefix.empty() ? "" : " under Wine", port, settings.offset,
        settings.finesteps, settings.runs, settings.together);
    const bool fine = settings.finesteps != 0;
    printfigures("residual |simulated - real|", residuals, fine ? 0.00005 : 0.0006, "max");
    printfigures("error of the measured offset", differrors, fine ? 0.00005 : 0.0001, "median");
    return 0;
}
