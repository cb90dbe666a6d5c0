// The message-loop primitives on Win32: real hidden windows, the thread's
// message queue, SetTimer and WSAAsyncSelect. The window procedure of each
// window comes in through CreateWindowExA's creation parameter and is kept in
// the window's user data; one trampoline forwards to it.
#include "nexio/messagewindow.h"

// winsock2.h must come before windows.h.
#include <winsock2.h>

#include <windows.h>

#include <map>

namespace nexio {

static HWND handleof(twindow window)
{
    return reinterpret_cast<HWND>(window);
}

static twindow windowof(HWND handle)
{
    return reinterpret_cast<twindow>(handle);
}

static LRESULT CALLBACK trampoline(HWND handle, UINT message, WPARAM first, LPARAM second)
{
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTA*>(second);
        SetWindowLongPtrA(handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    const auto proc = reinterpret_cast<twndproc>(GetWindowLongPtrA(handle, GWLP_USERDATA));
    if (proc == nullptr)
        return DefWindowProcA(handle, message, first, second);
    return proc(windowof(handle), message, first, second);
}

bool registerwindowclass(const char* classname)
{
    WNDCLASSA windowclass{};
    windowclass.lpfnWndProc = trampoline;
    windowclass.hInstance = GetModuleHandleA(nullptr);
    windowclass.lpszClassName = classname;
    return RegisterClassA(&windowclass) != 0;
}

twindow createhiddenwindow(const char* classname, twndproc proc)
{
    // A message-only window (parent HWND_MESSAGE): broadcasts and log-off
    // messages never reach it.
    return windowof(CreateWindowExA(0, classname, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleA(nullptr),
        reinterpret_cast<void*>(proc)));
}

void destroywindow(twindow window)
{
    DestroyWindow(handleof(window));
}

intptr_t defaultwindowproc(twindow window, uint32_t message, uintptr_t first, intptr_t second)
{
    return DefWindowProcA(handleof(window), message, first, second);
}

void postmessage(twindow window, uint32_t message, uintptr_t first, intptr_t second)
{
    PostMessageA(handleof(window), message, first, second);
}

static void frommsg(const MSG& msg, tmessage& message)
{
    message.window = windowof(msg.hwnd);
    message.message = msg.message;
    message.first = msg.wParam;
    message.second = msg.lParam;
}

bool getmessage(tmessage& message)
{
    MSG msg;
    const BOOL result = GetMessageA(&msg, nullptr, 0, 0);
    frommsg(msg, message);
    return result > 0;
}

bool peekmessage(tmessage& message)
{
    MSG msg;
    if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        return false;
    frommsg(msg, message);
    return true;
}

void dispatchmessage(const tmessage& message)
{
    MSG msg{};
    msg.hwnd = handleof(message.window);
    msg.message = message.message;
    msg.wParam = message.first;
    msg.lParam = message.second;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
}

bool settimer(twindow window, uintptr_t id, uint32_t milliseconds)
{
    return SetTimer(handleof(window), id, milliseconds, nullptr) != 0;
}

void killtimer(twindow window, uintptr_t id)
{
    KillTimer(handleof(window), id);
}

// The selection last issued for a descriptor, and whether it was read since.
struct tselection {
    twindow window = nullptr;
    uint32_t message = 0;
    int32_t mask = 0;
    bool read = false;
};
static std::map<int32_t, tselection> selections;

void notesocketread(int32_t fd)
{
    const auto found = selections.find(fd);
    if (found != selections.end())
        found->second.read = true;
}

void notesocketclosed(int32_t fd)
{
    selections.erase(fd);
}

// A selection issued again unchanged after a read is left to Winsock's own
// re-enabling, which posts the next event if one is waiting.
void asyncselect(int32_t fd, twindow window, uint32_t message, int32_t mask)
{
    tselection& last = selections[fd];
    const bool reenabled = last.read && last.window == window && last.message == message && last.mask == mask
        && (mask & ~(fdread | fdaccept | fdclose)) == 0;
    last = {window, message, mask, false};
    if (mask == 0)
        selections.erase(fd);
    if (!reenabled)
        WSAAsyncSelect(static_cast<SOCKET>(fd), handleof(window), message, mask);
}

void startsockets()
{
    WSADATA data;
    WSAStartup(2, &data);
}

// KERNEL32's counter of the same milliseconds since boot, wrapping alike:
// WINMM, which timeGetTime would need, is no Known DLL, so Windows would look
// for it in the program's folder first.
uint32_t millisecondcounter()
{
    return GetTickCount();
}

} // namespace nexio
