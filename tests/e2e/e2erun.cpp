// The whole-program test fixture: folder, files, the run and its log.
#include "e2e/e2erun.h"

#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <thread>

#include "base/numbertext.h"
#include "e2e/peersocket.h"
#include "ntp/ntppacket.h"

namespace fs = std::filesystem;

namespace {

// A folder name of its own for every test, also for runs side by side.
fs::path newfolder()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Parameterised tests carry slashes in their names, as in "Timeouts/E2eSilence". Left in, they
    // would make nested folders, and removing the inner one would leave its parent behind.
    for (char& c : name)
        if (c == '/')
            c = '.';
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    fs::path path = fs::temp_directory_path() / ("valtorin-e2e-" + name + "-" + std::to_string(stamp));
    fs::create_directories(path);
    return path;
}

} // namespace

// The members are initialised in the order the header declares them: datafolder and outputs are
// both built from folder, so folder must stay declared first.
te2erun::te2erun()
    : folder(newfolder())
    , datafolder(folder)
    , outputs(folder.string() + ".out")
{
    fs::create_directories(outputs);
}

// The child is ended before its log is read or its folder removed. Only child is ended here; a
// process started through launch belongs to the caller's tchild. After a failure the log is
// printed and the folders stay on disk.
te2erun::~te2erun()
{
    killchild(child);
    if (HasFailure()) {
        std::ifstream file(datafolder / "valtorin.log");
        std::cerr << "--- " << (datafolder / "valtorin.log").string() << "\n" << file.rdbuf() << "---\n";
    } else {
        // With an error code remove_all reports a failure instead of throwing, and an exception
        // leaving a destructor would end the whole test program.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        fs::remove_all(outputs, ignored);
        if (datafolder != folder)
            fs::remove_all(datafolder, ignored);
    }
}

void te2erun::writefile(const std::string& name, const std::string& text)
{
    // Binary mode keeps line ends exactly as given. The temporary stream closes at the end of this
    // statement, so the file is complete before a run is started.
    std::ofstream(folder / name, std::ios::binary) << text;
}

void te2erun::serveron(const std::vector<const tntppeer*>& peers)
{
    std::string text;
    for (const tntppeer* peer : peers)
        text += peer->addresstext() + " " + porttext(*peer) + "\r\n";
    writefile("servers.ini", text);
}

std::string te2erun::copiedbinary()
{
    fs::path binary = folder / fs::path(VALTORIN_BINARY).filename();
    // Later runs of the same test reuse the copy, since copy_file throws when its target exists.
    if (!fs::exists(binary))
        fs::copy_file(VALTORIN_BINARY, binary);
    return binary.string();
}

void te2erun::start(const std::vector<std::string>& args)
{
    std::string binary = copiedbinary();
    // A failed ASSERT leaves only this function: the test records the failure but its body goes
    // on.
    ASSERT_TRUE(startchild(binary, args, child)) << "cannot start " << binary;
}

void te2erun::launch(const std::vector<std::string>& args, tchild& other)
{
    std::string binary = copiedbinary();
    // launches is shared with runtoend, so no two runs of a test write to the same file. errors()
    // finds these files by their "err" beginning.
    std::string errfile = (outputs / ("err" + std::to_string(++launches) + ".txt")).string();
    ASSERT_TRUE(startchild(binary, args, other, "", errfile)) << "cannot start " << binary;
}

tfinishedrun te2erun::runtoend(const std::vector<std::string>& args, double seconds)
{
    tfinishedrun run;
    std::string binary = copiedbinary();
    const std::string name = std::to_string(++launches);
    fs::path outfile = outputs / ("out" + name + ".txt"), errfile = outputs / ("err" + name + ".txt");
    tchild once;
    // A run that could not start returns the defaults: ended false, exit code -1, no text.
    if (!startchild(binary, args, once, outfile.string(), errfile.string()))
        return run;
    run.ended = waitchild(once, seconds);
    // A run that outlasted its time is ended here, before its exit code and output files are read.
    killchild(once);
    run.exitcode = once.exitcode;
    auto read = [](const fs::path& path) {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    };
    run.out = read(outfile);
    run.err = read(errfile);
    return run;
}

std::string te2erun::errors() const
{
    std::string text;
    // The err files of runtoend are gathered as well. Directory order is unspecified, so the texts
    // of several runs may come in any order.
    for (const auto& entry : fs::directory_iterator(outputs)) {
        if (!entry.path().filename().string().starts_with("err"))
            continue;
        std::ifstream file(entry.path(), std::ios::binary);
        text.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return text;
}

std::string te2erun::readfile(const std::string& name) const
{
    std::ifstream file(folder / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool te2erun::finish(double seconds)
{
    return waitchild(child, seconds);
}

bool te2erun::waitforlog(const std::string& prefix, double seconds, int32_t occurrences)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (count(prefix) < occurrences) {
        // The count is taken again because the program may have written the line between the last
        // count and its end or the deadline.
        if (std::chrono::steady_clock::now() >= deadline || waitchild(child, 0))
            return count(prefix) >= occurrences;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

std::vector<tlogline> te2erun::log() const
{
    return readlog(datafolder / "valtorin.log");
}

std::vector<std::string> te2erun::messages() const
{
    std::vector<std::string> texts;
    for (const tlogline& line : log())
        texts.push_back(line.message);
    return texts;
}

tlogline te2erun::find(const std::string& prefix) const
{
    for (const tlogline& line : log())
        if (line.message.starts_with(prefix))
            return line;
    return tlogline{};
}

int32_t te2erun::count(const std::string& prefix) const
{
    int32_t n = 0;
    for (const tlogline& line : log())
        n += line.message.starts_with(prefix);
    return n;
}

timefloat te2erun::numberafter(const std::string& prefix) const
{
    tlogline line = find(prefix);
    // Category -1 marks the empty line that find returns when nothing matched.
    if (line.category < 0)
        return std::numeric_limits<timefloat>::quiet_NaN();
    std::string rest = line.message.substr(prefix.size());
    timefloat value = std::numeric_limits<timefloat>::quiet_NaN();
    // The number ends at the next blank, or with the message. The prefix must therefore include
    // its own trailing blank: "adjust " on "adjust 0.25 x" leaves "0.25", while "adjust" would
    // leave an empty text.
    parsefloat(rest.substr(0, rest.find(' ')), value);
    return value;
}

timefloat te2erun::lagof(const std::string& host) const
{
    const std::string prefix = "response host=" + host + " diff=";
    timefloat longest = std::numeric_limits<timefloat>::quiet_NaN();
    for (const tlogline& line : log()) {
        size_t at = line.message.find(" lag=");
        timefloat lag = 0;
        // The negated comparison lets the first lag replace the NaN, which "lag > longest" never
        // would. Lags of 0.2, 0.5 and 0.3 give 0.2, then 0.5, which stays.
        if (line.message.starts_with(prefix) && at != std::string::npos && parsefloat(line.message.substr(at + 5), lag)
            && !(lag <= longest))
            longest = lag;
    }
    return longest;
}

double offsetbound(timefloat lag)
{
    // A lag of 0.4 allows 0.2 plus the tolerance. A NaN lag gives a NaN bound, with which
    // EXPECT_NEAR fails, so a missing response cannot pass unnoticed.
    return static_cast<double>(lag) / 2 + offsettolerance;
}

double residualbound(timefloat lag)
{
    return static_cast<double>(lag) / 2 + residualtolerance;
}

tserved askserver(uint16_t port)
{
    tserved answer;
    tpeerfd fd = peeropen(tpeeraddr{}, 2000);
    if (fd < 0)
        return answer;
    uint8_t request[48] = {makelivnmode(leapnone, 4, modeclient)};
    // Byte 40 begins the transmit timestamp, so the request carries one that is not zero.
    request[40] = 0xE9;
    answer.sent = realnow();
    peersend(fd, request, sizeof request, tpeeraddr{false, 0x7f000001, port});
    tpeeraddr source;
    answer.length = peerreceive(fd, answer.packet, sizeof answer.packet, source);
    answer.received = realnow();
    peerclose(fd);
    return answer;
}

uint16_t freeport()
{
    tpeerfd probe = peeropen(tpeeraddr{}, 100);
    if (probe < 0)
        return 0;
    uint16_t port = peerport(probe);
    // The probe must let go of the port before the program under test can bind it.
    peerclose(probe);
    return port;
}

std::string porttext(const tntppeer& peer)
{
    return std::to_string(peer.port());
}

std::string statusvalue(const std::string& text, const std::string& key)
{
    // The line break put before both key and text ties the key to the start of a line, the first
    // included: "lag" does not match inside "maxlag: 3".
    std::string wanted = "\n" + key + ": ";
    std::string all = "\n" + text;
    size_t at = all.find(wanted);
    if (at == std::string::npos)
        return "";
    size_t start = at + wanted.size();
    // On a last line without a line break find returns npos, and substr then stops at the end of
    // the text.
    std::string value = all.substr(start, all.find('\n', start) - start);
    if (!value.empty() && value.back() == '\r')
        value.pop_back();
    return value;
}

std::string hexle(const uint8_t* bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    // The highest byte comes last in memory, so the loop runs backwards: 78 56 34 12 becomes
    // "12345678".
    for (int i = 3; i >= 0; --i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

void expectinorder(const std::vector<std::string>& messages, const std::vector<std::string>& prefixes)
{
    size_t at = 0;
    for (const std::string& prefix : prefixes) {
        while (at < messages.size() && !messages[at].starts_with(prefix))
            ++at;
        EXPECT_LT(at, messages.size()) << "no \"" << prefix << "\" in order";
        if (at == messages.size())
            return;
        // Stepping past the match keeps one message from serving two prefixes: the same prefix
        // listed twice needs two messages.
        ++at;
    }
}
