// dryrun_residual: how exactly one synchronisation sets the clock. Twenty
// UpdateOnce dry runs of the program, side by side, with the simulated clock
// started 2.5 s fast, against one test peer on loopback serving the real
// clock. For each run it reads the log: the residual |simulated - real| that
// the program reports at its end, after its one step, and the error of the
// logged offset against the known -2.5 s. Prints median and maximum of both.
//
//   dryrun_residual [PROGRAM]     (default: the program of this build)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "config/numbertext.h"
#include "e2e/ntppeer.h"
#include "e2e/process.h"

namespace fs = std::filesystem;

namespace {

constexpr int runs = 20;
constexpr double startoffset = 2.5;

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

} // namespace

int main(int argc, char** argv)
{
    fs::path program = argc > 1 ? argv[1] : VALTORIN_BINARY;
    tntppeer peer(0, 2);
    if (!peer.serving()) {
        std::fprintf(stderr, "dryrun_residual: the test peer cannot serve\n");
        return 1;
    }
    std::vector<trun> all(runs);
    for (int i = 0; i < runs; ++i) {
        trun& run = all[i];
        run.folder
            = fs::temp_directory_path() / ("valtorin-residual-" + std::to_string(getpid()) + "-" + std::to_string(i));
        fs::create_directories(run.folder);
        std::ofstream(run.folder / "valtorin.ini") << "UpdateOnce=1\r\n";
        std::ofstream(run.folder / "servers.ini") << "127.0.0.1 " << peer.port() << "\r\n";
        fs::copy_file(program, run.folder / program.filename(), fs::copy_options::overwrite_existing);
        if (!startchild((run.folder / program.filename()).string(), {"--dry-run=+2.5"}, run.child))
            std::fprintf(stderr, "dryrun_residual: cannot start run %d\n", i);
    }
    std::vector<double> residuals, differrors;
    for (trun& run : all) {
        if (!waitchild(run.child, 120))
            killchild(run.child);
        fs::path log = run.folder / "valtorin.log";
        residuals.push_back(std::fabs(numberafter(log, " - dry run: simulated clock stands ")));
        differrors.push_back(std::fabs(numberafter(log, " diff=") + startoffset));
        std::error_code ignored;
        fs::remove_all(run.folder, ignored);
    }
    printfigures("residual |simulated - real|", residuals, 0.0006, "max");
    printfigures("error of the logged diff", differrors, 0.00005, "median");
    return 0;
}
