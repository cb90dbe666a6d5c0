// The clock's history and the metrics file of a whole run: with
// TrackingLog=1 one CSV line per cycle, bounded and moved aside as the log
// is, read back by `valtorin status --history N` and (where Python is
// installed) by Python's csv module across the move; with MetricsFile the
// Prometheus text format, parsed by the prometheus_client parser, every
// documented metric present. Paths that cannot be written are said once.
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "base/numbertext.h"
#include "e2e/e2erun.h"

namespace {

namespace fs = std::filesystem;

using E2eHistory = te2erun;

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The metrics the administrator's documentation lists.
const char* const documentedmetrics[] = {"valtorin_synchronised", "valtorin_offset_seconds",
    "valtorin_correction_seconds", "valtorin_frequency_ratio", "valtorin_last_synchronisation_timestamp_seconds",
    "valtorin_root_distance_seconds", "valtorin_stratum", "valtorin_cycles_total", "valtorin_steps_total",
    "valtorin_requests_answered_total", "valtorin_requests_refused_total", "valtorin_server_outcome",
    "valtorin_server_delay_seconds", "valtorin_metrics_written_timestamp_seconds"};

int32_t runpython(const std::string& script, const std::vector<std::string>& args)
{
    std::vector<std::string> all = {"-c", script};
    all.insert(all.end(), args.begin(), args.end());
    tchild python;
    if (!startchild("/usr/bin/python3", all, python) || !waitchild(python, 60))
        return -1;
    return python.exitcode;
}

TEST_F(E2eHistory, EachCycleLeavesAHistoryLineAndTheMetricsFileParses)
{
    tntppeer peer(0, 2);
    ASSERT_TRUE(peer.serving());
    const fs::path metrics = fs::path(folder.string() + ".out") / "valtorin.prom";
    writefile("valtorin.ini", "TrackingLog=1\r\nLogMaxSize=450\r\nMetricsFile=" + metrics.string() + "\r\n");
    serveron({&peer});
    start({"--dry-run=+2"});
    // The log moves aside every few lines at this bound: wait by the status.
    int32_t waited = 1;
    for (int attempt = 0; attempt < 100 && waited != 0; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        waited = runtoend({"wait", "40"}).exitcode;
    }
    ASSERT_EQ(waited, 0);
    for (int resync = 0; resync < 4; ++resync)
        ASSERT_EQ(runtoend({"resync"}).exitcode, 0) << resync;
    const std::string status = readfile("valtorin_status.txt");
    EXPECT_EQ(statusvalue(status, "cycles"), "5") << status;

    const std::string current = readfile("valtorin_tracking.csv"), old = readfile("valtorin_tracking.csv.1");
    ASSERT_TRUE(current.starts_with("time,unix_time,synchronised,offset,correction,method,frequency_ppm,")) << current;
    ASSERT_TRUE(old.starts_with("time,unix_time,")) << "the history was not moved aside at LogMaxSize";
    EXPECT_LE(current.size(), 450u);
    EXPECT_LE(old.size(), 450u);
    EXPECT_TRUE(std::regex_search(old, std::regex("\n[0-9T:Z-]+,[0-9]+,yes,-(1\\.99|2\\.00)[0-9]*,-[0-9.]+,step,")))
        << old;

    tfinishedrun history = runtoend({"status", "--history", "3"});
    EXPECT_EQ(history.exitcode, 0) << history.err;
    // The Windows console writes CR LF.
    std::erase(history.out, '\r');
    size_t lines = 0;
    for (char c : history.out)
        lines += c == '\n';
    EXPECT_EQ(lines, 4u) << history.out;
    EXPECT_TRUE(history.out.starts_with("time,unix_time,")) << history.out;
    EXPECT_TRUE(history.out.ends_with(current.substr(current.rfind('\n', current.size() - 2) + 1))) << history.out;

    // The metrics file is written after every cycle.
    std::ifstream in(metrics, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    in.close();
    for (const char* name : documentedmetrics)
        EXPECT_TRUE(contains(text, "\n# TYPE " + std::string(name) + " ")) << name << "\n" << text;
    EXPECT_TRUE(contains(text, "\nvaltorin_synchronised 1\n")) << text;
    EXPECT_TRUE(contains(text, "\nvaltorin_cycles_total 5\n")) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex("\nvaltorin_steps_total [1-5]\n"))) << text;

    if (windowsbuild || !fs::exists("/usr/bin/python3"))
        return;
    const std::string csvcheck
        = "import csv, sys\n"
          "rows = []\n"
          "for name in sys.argv[1:3]:\n"
          "    with open(name, newline='') as f:\n"
          "        rows += list(csv.DictReader(f))\n"
          "assert len(rows) >= 5, rows\n"
          "assert [r['synchronised'] for r in rows[-5:]] == ['yes'] * 5, rows\n"
          "assert rows[-5]['method'] == 'step' and abs(float(rows[-5]['offset']) + 2) < 0.1, rows\n"
          "for r in rows[-4:]:\n"
          "    assert abs(float(r['offset'])) < 0.1 and r['method'] in ('step', 'none'), r\n"
          "for r in rows:\n"
          "    int(r['unix_time']); float(r['frequency_ppm']); int(r['servers_used'])\n"
          "    assert float(r['best_delay']) >= 0 and float(r['root_distance']) > 0, r\n"
          "times = [int(r['unix_time']) for r in rows]\n"
          "assert times == sorted(times), times\n";
    EXPECT_EQ(runpython(csvcheck,
                  {(datafolder / "valtorin_tracking.csv.1").string(), (datafolder / "valtorin_tracking.csv").string()}),
        0);
    std::string metriccheck
        = "import sys\n"
          "from prometheus_client.parser import text_string_to_metric_families\n"
          "families = {f.name: f for f in text_string_to_metric_families(open(sys.argv[1]).read())}\n"
          "for name in sys.argv[2:]:\n"
          "    base = name[:-6] if name.endswith('_total') else name\n"
          "    assert base in families, (name, sorted(families))\n"
          "assert families['valtorin_synchronised'].samples[0].value == 1\n"
          "assert families['valtorin_steps'].type == 'counter'\n"
          "assert families['valtorin_server_outcome'].samples[0].labels['outcome'] == 'reply'\n"
          "assert families['valtorin_server_delay_seconds'].samples[0].value >= 0\n";
    std::vector<std::string> args = {metrics.string()};
    args.insert(args.end(), std::begin(documentedmetrics), std::end(documentedmetrics));
    if (runpython("import prometheus_client", {}) != 0)
        GTEST_SKIP() << "python3-prometheus-client is not installed";
    EXPECT_EQ(runpython(metriccheck, args), 0) << text;
}

// A history file and a metrics path that are folders: the run goes on and
// synchronises, and each says once that it cannot be written.
TEST_F(E2eHistory, PathsThatCannotBeWrittenAreSaidOnce)
{
    tntppeer peer(0, 2);
    ASSERT_TRUE(peer.serving());
    const fs::path metrics = fs::path(folder.string() + ".out") / "metrics-folder";
    fs::create_directories(metrics);
    fs::create_directories(datafolder / "valtorin_tracking.csv");
    writefile("valtorin.ini", "UpdateOnce=1\r\nTrackingLog=1\r\nMetricsFile=" + metrics.string() + "\r\n");
    serveron({&peer});
    start({"--dry-run=+2"});
    ASSERT_TRUE(finish(90));
    EXPECT_EQ(child.exitcode, 0);
    EXPECT_EQ(count("adjust "), 1);
    EXPECT_EQ(count("valtorin_tracking.csv cannot be written"), 1);
    EXPECT_EQ(count("the metrics file "), 1);
    EXPECT_TRUE(fs::is_directory(metrics));
}

} // namespace
