// The message-loop primitives of the platform: hidden windows bound to a
// window procedure, a thread's message queue, periodic timers per window,
// asynchronous readiness selection per descriptor and the millisecond counter.
// On Windows these are the Win32 calls themselves; elsewhere one small
// backend provides the same rules: messages are taken in the order posted,
// WM_TIMER comes only when no posted message waits, and once a readiness
// message has been posted for a descriptor, none follows until its selection
// is issued again.
//
// The unit tests of the event core link tests/nexio/fakemessagewindow.cpp in
// place of this backend: it replaces the whole backend at link time, so it
// must define every function declared here, or the linker pulls in the
// platform's backend beside it.
#pragma once

#include <cstdint>

namespace nexio {

struct twindowhandle;
using twindow = twindowhandle*;

// A window procedure: window, message number, first and second parameter.
using twndproc = intptr_t (*)(twindow window, uint32_t message, uintptr_t first, intptr_t second);

struct tmessage {
    twindow window = nullptr;
    uint32_t message = 0;
    uintptr_t first = 0;
    intptr_t second = 0;
};

constexpr uint32_t wmdestroy = 2;
constexpr uint32_t wmclose = 16;
constexpr uint32_t wmquit = 18;
constexpr uint32_t wmtimer = 275;
constexpr uint32_t wmuser = 1024;

// Readiness bits of asyncselect, as Winsock numbers them.
constexpr int32_t fdread = 1;
constexpr int32_t fdwrite = 2;
constexpr int32_t fdoob = 4;
constexpr int32_t fdaccept = 8;
constexpr int32_t fdconnect = 16;
constexpr int32_t fdclose = 32;

// Registers a window class of that name; false when that fails.
bool registerwindowclass(const char* classname);

// A hidden window of a registered class owned by the calling thread, whose
// messages go to proc; none when it cannot be made.
twindow createhiddenwindow(const char* classname, twndproc proc);

// Destroys the window and its timers.
void destroywindow(twindow window);

// The default answer to a message a window procedure does not handle.
intptr_t defaultwindowproc(twindow window, uint32_t message, uintptr_t first, intptr_t second);

// Appends a message to the queue from any thread, without waiting.
void postmessage(twindow window, uint32_t message, uintptr_t first, intptr_t second);

// Waits for the next message; false when it is the quit message.
bool getmessage(tmessage& message);

// Takes the next message without waiting; false when none waits.
bool peekmessage(tmessage& message);

// Hands a message to its window's procedure.
void dispatchmessage(const tmessage& message);

// Starts (or restarts) the periodic timer id of window; false when that fails.
bool settimer(twindow window, uintptr_t id, uint32_t milliseconds);

// Stops the timer id of window.
void killtimer(twindow window, uintptr_t id);

// Replaces the readiness events of fd that are posted to window as message;
// an empty mask stops them. A posted event is followed by the next only
// after the following asyncselect of fd.
void asyncselect(int32_t fd, twindow window, uint32_t message, int32_t mask);

// Tells the selection of fd that fd was read or accepted from. Winsock
// re-enables a descriptor's readiness event at every read, so after one the
// same selection issued again would only post a second message for one
// event; a flood would then grow the queue without end. Elsewhere a read
// changes nothing: only the next asyncselect re-arms.
void notesocketread(int32_t fd);

// Tells the selection of fd that fd was closed. Closing ends a descriptor's
// selection; a socket made later may be given the same descriptor, and its
// first selection must be issued.
void notesocketclosed(int32_t fd);

// Starts the socket library of the process.
void startsockets();

// The system millisecond counter (32 bits, wrapping).
uint32_t millisecondcounter();

} // namespace nexio
