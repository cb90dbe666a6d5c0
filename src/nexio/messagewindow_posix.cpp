// The message-loop primitives on POSIX, in the shape of their Win32 models.
// Posted messages travel as whole records through a non-blocking pipe: a write
// of one record is atomic, so any thread, and a signal handler, may post (the
// one exception: a signal handler on the loop thread while 2048 messages wait
// unread, where the post makes room by reading the pipe). The loop thread
// moves records from the pipe into its own queue before taking one, so
// messages keep the order in which they were posted. While no message waits
// the loop sleeps in poll() on the pipe and the selected descriptors until the
// next window timer is due; readiness and timer messages are made there, on
// the loop thread, readiness ones queued like posted messages, WM_TIMER only
// when nothing else waits, as Windows does.
#include "nexio/messagewindow.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace nexio {

struct twindowhandle {
    twndproc proc = nullptr;
    bool alive = true;
};

// One descriptor's asynchronous selection.
struct tselection {
    twindow window = nullptr;
    uint32_t message = 0;
    int32_t mask = 0;
    bool armed = true; // no event posted since the last asyncselect
    bool stream = false; // asked once, when the descriptor is first selected
    bool connectreported = false; // FD_CONNECT comes once per selection entry
};

struct twindowtimer {
    twindow window = nullptr;
    uintptr_t id = 0;
    int64_t period = 0; // nanoseconds
    int64_t due = 0; // CLOCK_MONOTONIC nanoseconds
};

struct tmessagewindowstate {
    std::vector<std::string> classes;
    std::vector<std::unique_ptr<twindowhandle>> windows; // kept after destruction: queued messages may name them
    std::thread::id loopthread;
    int wakeread = -1;
    int wakewrite = -1;
    std::atomic<bool> posted{false}; // the pipe may hold records: set after each write
    std::string partial; // bytes of a record not yet read whole from the pipe
    std::deque<tmessage> queue;
    std::map<int32_t, tselection> selections;
    std::vector<twindowtimer> timers;
};
static tmessagewindowstate state;

static int64_t monotonicns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

static void openwakepipe()
{
    int fds[2];
    if (pipe(fds) != 0)
        return;
    for (const int fd : fds) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    state.wakeread = fds[0];
    state.wakewrite = fds[1];
    state.loopthread = std::this_thread::get_id();
}

static void drainpipe()
{
    char buffer[64 * sizeof(tmessage)];
    for (;;) {
        const ssize_t count = read(state.wakeread, buffer, sizeof buffer);
        if (count <= 0)
            return;
        state.partial.append(buffer, static_cast<size_t>(count));
        size_t used = 0;
        for (; used + sizeof(tmessage) <= state.partial.size(); used += sizeof(tmessage)) {
            tmessage message;
            std::memcpy(&message, state.partial.data() + used, sizeof message);
            state.queue.push_back(message);
        }
        state.partial.erase(0, used);
        if (static_cast<size_t>(count) < sizeof buffer)
            return;
    }
}

bool registerwindowclass(const char* classname)
{
    for (const std::string& name : state.classes) {
        if (name == classname)
            return false;
    }
    state.classes.emplace_back(classname);
    return true;
}

twindow createhiddenwindow(const char* classname, twndproc proc)
{
    bool registered = false;
    for (const std::string& name : state.classes)
        registered = registered || name == classname;
    if (!registered)
        return nullptr;
    if (state.wakeread < 0)
        openwakepipe();
    auto window = std::make_unique<twindowhandle>();
    window->proc = proc;
    state.windows.push_back(std::move(window));
    return state.windows.back().get();
}

void destroywindow(twindow window)
{
    window->alive = false;
    std::erase_if(state.timers, [window](const twindowtimer& timer) { return timer.window == window; });
    std::erase_if(state.selections, [window](const auto& entry) { return entry.second.window == window; });
}

intptr_t defaultwindowproc(twindow, uint32_t, uintptr_t, intptr_t)
{
    return 0;
}

void postmessage(twindow window, uint32_t message, uintptr_t first, intptr_t second)
{
    const tmessage record{window, message, first, second};
    const int savederrno = errno; // a signal handler must not change what it interrupted
    while (write(state.wakewrite, &record, sizeof record) < 0) {
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            break;
        // The pipe is full: the loop thread makes room itself, others wait for it.
        if (std::this_thread::get_id() == state.loopthread) {
            drainpipe();
        } else {
            pollfd wait{state.wakewrite, POLLOUT, 0};
            poll(&wait, 1, -1);
        }
    }
    state.posted.store(true);
    errno = savederrno;
}

static int32_t socketerror(int fd)
{
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return 0;
    return error;
}

static bool isstream(int fd)
{
    int type = 0;
    socklen_t length = sizeof type;
    return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM;
}

static short pollevents(int32_t mask)
{
    short events = 0;
    if ((mask & (fdread | fdaccept | fdclose)) != 0)
        events |= POLLIN;
    if ((mask & (fdwrite | fdconnect)) != 0)
        events |= POLLOUT;
    return events;
}

// Readable side of a descriptor that is not listening: a stream with nothing
// left to read has been closed by its peer (or failed).
static int32_t readbits(int fd, const tselection& selection, int32_t& error)
{
    if (!selection.stream)
        return fdread;
    char byte;
    const ssize_t count = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (count > 0)
        return fdread;
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return 0;
    if (count < 0)
        error = errno;
    return fdclose;
}

// The Winsock event bits, and error code, that poll's revents stand for.
static int32_t eventbits(int fd, tselection& selection, short revents, int32_t& error)
{
    const bool failed = (revents & (POLLERR | POLLHUP)) != 0;
    if ((selection.mask & fdconnect) != 0 && !selection.connectreported && ((revents & POLLOUT) != 0 || failed)) {
        // A connection attempt has ended; on success the socket is writable too.
        selection.connectreported = true;
        error = socketerror(fd);
        return error == 0 && (revents & POLLOUT) != 0 ? fdconnect | (selection.mask & fdwrite) : fdconnect;
    }
    int32_t bits = 0;
    if ((revents & POLLIN) != 0 || failed)
        bits = (selection.mask & fdaccept) != 0 ? fdaccept : readbits(fd, selection, error);
    if ((revents & POLLOUT) != 0)
        bits |= fdwrite;
    return bits & selection.mask;
}

// Sleeps in poll() at most timeout ms (-1: until woken) and queues the
// readiness messages of the armed descriptors. True when the wake pipe holds
// posted records.
static bool pollonce(int timeout)
{
    std::vector<pollfd> fds{{state.wakeread, POLLIN, 0}};
    for (const auto& [fd, selection] : state.selections) {
        if (selection.armed && pollevents(selection.mask) != 0)
            fds.push_back({fd, pollevents(selection.mask), 0});
    }
    if (poll(fds.data(), fds.size(), timeout) <= 0)
        return false;
    for (size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0)
            continue;
        const auto found = state.selections.find(fds[i].fd);
        if ((fds[i].revents & POLLNVAL) != 0) {
            state.selections.erase(found);
            continue;
        }
        tselection& selection = found->second;
        int32_t error = 0;
        const int32_t bits = eventbits(fds[i].fd, selection, fds[i].revents, error);
        if (bits != 0) {
            const intptr_t second
                = static_cast<intptr_t>((static_cast<uint32_t>(error) << 16) | static_cast<uint32_t>(bits));
            state.queue.push_back({selection.window, selection.message, static_cast<uintptr_t>(fds[i].fd), second});
            selection.armed = false;
        } else if ((fds[i].revents & (POLLERR | POLLHUP)) != 0) {
            // A hang-up nobody asked to hear of would wake poll at once forever.
            selection.armed = false;
        }
    }
    return (fds[0].revents & POLLIN) != 0;
}

static bool popqueued(tmessage& message)
{
    while (!state.queue.empty()) {
        message = state.queue.front();
        state.queue.pop_front();
        if (message.window == nullptr || message.window->alive)
            return true;
    }
    return false;
}

// Milliseconds until the next window timer is due, rounded up; -1 without timers.
static int timeruntil()
{
    if (state.timers.empty())
        return -1;
    int64_t next = state.timers.front().due;
    for (const twindowtimer& timer : state.timers)
        next = std::min(next, timer.due);
    const int64_t left = next - monotonicns();
    return left <= 0 ? 0 : static_cast<int>((left + 999999) / 1000000);
}

static bool popduetimer(tmessage& message)
{
    const int64_t now = monotonicns();
    for (twindowtimer& timer : state.timers) {
        if (timer.due <= now) {
            timer.due = now + timer.period;
            message = {timer.window, wmtimer, timer.id, 0};
            return true;
        }
    }
    return false;
}

// The pipe is read only when a post has been seen since the last read or
// poll() finds it readable: a record whose post flag comes late still wakes
// poll(), so none is left behind, and a busy loop spends no failing reads.
static bool fetch(tmessage& message, bool wait)
{
    for (;;) {
        if (state.posted.exchange(false))
            drainpipe();
        if (popqueued(message))
            return true;
        if (pollonce(wait ? timeruntil() : 0)) {
            state.posted.store(false);
            drainpipe();
        }
        if (popqueued(message) || popduetimer(message))
            return true;
        if (!wait)
            return false;
    }
}

bool getmessage(tmessage& message)
{
    fetch(message, true);
    return message.message != wmquit;
}

bool peekmessage(tmessage& message)
{
    return fetch(message, false);
}

void dispatchmessage(const tmessage& message)
{
    if (message.window != nullptr && message.window->alive)
        message.window->proc(message.window, message.message, message.first, message.second);
}

bool settimer(twindow window, uintptr_t id, uint32_t milliseconds)
{
    killtimer(window, id);
    const int64_t period = static_cast<int64_t>(milliseconds) * 1000000;
    state.timers.push_back({window, id, period, monotonicns() + period});
    return true;
}

void killtimer(twindow window, uintptr_t id)
{
    std::erase_if(state.timers, [&](const twindowtimer& timer) { return timer.window == window && timer.id == id; });
}

void asyncselect(int32_t fd, twindow window, uint32_t message, int32_t mask)
{
    if (mask == 0) {
        state.selections.erase(fd);
        return;
    }
    const auto [entry, added] = state.selections.try_emplace(fd);
    tselection& selection = entry->second;
    if (added)
        selection.stream = isstream(fd);
    selection.window = window;
    selection.message = message;
    selection.mask = mask;
    selection.armed = true;
}

void notesocketread(int32_t) { }

void notesocketclosed(int32_t) { }

void startsockets() { }

uint32_t millisecondcounter()
{
    return static_cast<uint32_t>(monotonicns() / 1000000);
}

} // namespace nexio
