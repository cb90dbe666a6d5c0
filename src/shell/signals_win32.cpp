// The requests that reach a Windows instance from outside, on a thread of
// their own: it waits on the folder's two named events (`valtorin stop`,
// `valtorin resync`) and serves a hidden top-level window, the one kind of
// window that Windows tells of a logoff or shutdown. At the end of the
// session it stops the engine through the loop, as a stop request does, and
// holds the session's end until the engine has stopped in order (or a few
// seconds have passed), since the process may be ended once it returns.
#include "shell/signals.h"

#include <atomic>
#include <thread>

#include <windows.h>

#include "nexio/wcore.h"
#include "shell/instanceobjects_win32.h"
#include "shell/resync.h"

namespace {

// How long the end of a session waits for the orderly stop.
constexpr DWORD sessionendwait = 5000;

std::atomic<bool> stopped = false;
HANDLE stoppedevent = nullptr;

LRESULT CALLBACK onsessionmessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_QUERYENDSESSION)
        return TRUE;
    if (message == WM_ENDSESSION) {
        if (wparam && !stopped) {
            wcore::exiteventloop();
            WaitForSingleObject(stoppedevent, sessionendwait);
        }
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

HWND makesessionwindow()
{
    WNDCLASSW windowclass{};
    windowclass.lpfnWndProc = onsessionmessage;
    windowclass.hInstance = GetModuleHandleW(nullptr);
    windowclass.lpszClassName = L"ValtorinSession";
    RegisterClassW(&windowclass);
    // A top-level window that is never shown: message-only windows get no
    // session messages.
    return CreateWindowExW(0, windowclass.lpszClassName, L"Valtorin", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
        windowclass.hInstance, nullptr);
}

void serverequests(HANDLE stopevent, HANDLE resyncevent)
{
    makesessionwindow();
    HANDLE events[2] = {stopevent, resyncevent};
    for (;;) {
        DWORD woken = MsgWaitForMultipleObjects(2, events, FALSE, INFINITE, QS_ALLINPUT);
        if (woken == WAIT_OBJECT_0)
            wcore::exiteventloop();
        else if (woken == WAIT_OBJECT_0 + 1)
            askresync();
        else if (woken == WAIT_OBJECT_0 + 2) {
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&message);
        } else
            return;
    }
}

} // namespace

void installsignalhandlers()
{
    // The thread serves the process's one instance for as long as it lives.
    static std::atomic<bool> installed = false;
    if (installed.exchange(true))
        return;
    stoppedevent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE stopevent = CreateEventW(nullptr, FALSE, FALSE, instanceobjectname("stop").c_str());
    HANDLE resyncevent = CreateEventW(nullptr, FALSE, FALSE, instanceobjectname("resync").c_str());
    if (stopevent == nullptr || resyncevent == nullptr || stoppedevent == nullptr)
        return;
    std::thread(serverequests, stopevent, resyncevent).detach();
}

void notestopped()
{
    stopped = true;
    if (stoppedevent != nullptr)
        SetEvent(stoppedevent);
}

void catchrequestsearly() { }

void holdstopsignals(bool) { }
