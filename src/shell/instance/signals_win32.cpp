// The requests that reach a Windows instance from outside, on a thread of
// their own: it waits on the folder's two named events (`valtorin stop`,
// `valtorin resync`), on the stop event its console companion handed it, and
// serves a hidden top-level window, the one kind of window that Windows
// tells of a logoff or shutdown. At the end of the session it stops the
// engine through the loop, as a stop request does, and holds the session's
// end until the engine has stopped in order (or a few seconds have passed),
// since the process may be ended once it returns; a console event that
// reaches the instance stops it alike. The named events are made
// with an access list of their own, and a name that exists already is
// refused: whoever made it first could stop the instance at will. A service
// makes none of this: its requests come from the service control manager.
#include "shell/instance/signals.h"

#include <atomic>
#include <cwchar>
#include <thread>
#include <vector>

#include <windows.h>

#include "config/accesslist_win32.h"
#include "nexio/wcore.h"
#include "shell/instance/instanceobjects_win32.h"
#include "shell/process/companionstop_win32.h"
#include "shell/process/resync.h"
#include "shell/service/servicerunner.h"

namespace {

// How long the end of a session waits for the orderly stop.
constexpr DWORD sessionendwait = 5000;

std::atomic<bool> stopped = false;
HANDLE stoppedevent = nullptr;

// The events of the data folder, made by claimrequestnames.
HANDLE stopnamed = nullptr;
HANDLE resyncnamed = nullptr;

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

// A console event that reaches the instance itself (where the system hands
// it a console, as Wine does for a windowless program started from one)
// stops it in order, as its companion's event does; the closing of the
// console, a logoff or a shutdown is held until the stop has ended, since
// the process is ended once this returns.
BOOL WINAPI onconsolecontrol(DWORD kind)
{
    if (!stopped)
        wcore::exiteventloop();
    if (kind != CTRL_C_EVENT && kind != CTRL_BREAK_EVENT)
        WaitForSingleObject(stoppedevent, sessionendwait);
    return TRUE;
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

// The stop event valtorin.com made and handed down by its number; null when
// there is none or the number names no waitable object of this process. The
// variable goes, so that nothing this process starts takes it for its own.
HANDLE companionstop()
{
    wchar_t text[32];
    DWORD length = GetEnvironmentVariableW(companionstopvariable, text, 32);
    SetEnvironmentVariableW(companionstopvariable, nullptr);
    if (length == 0 || length >= 32)
        return nullptr;
    wchar_t* end = nullptr;
    unsigned long long number = std::wcstoull(text, &end, 10);
    DWORD flags = 0;
    HANDLE handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(number));
    if (end == text || *end != L'\0' || number == 0 || !GetHandleInformation(handle, &flags)
        || WaitForSingleObject(handle, 0) == WAIT_FAILED)
        return nullptr;
    return handle;
}

void serverequests(HANDLE stopevent, HANDLE resyncevent, HANDLE companion)
{
    makesessionwindow();
    std::vector<HANDLE> events;
    for (HANDLE event : {stopevent, companion})
        if (event != nullptr)
            events.push_back(event);
    const DWORD stops = static_cast<DWORD>(events.size());
    if (resyncevent != nullptr)
        events.push_back(resyncevent);
    const DWORD count = static_cast<DWORD>(events.size());
    for (;;) {
        DWORD woken = MsgWaitForMultipleObjects(count, events.data(), FALSE, INFINITE, QS_ALLINPUT);
        if (woken < WAIT_OBJECT_0 + stops)
            wcore::exiteventloop();
        else if (woken < WAIT_OBJECT_0 + count)
            askresync();
        else if (woken == WAIT_OBJECT_0 + count) {
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&message);
        } else
            return;
    }
}

// Makes the named event; false when another program made the name first
// (or holds it under a list that keeps this process out).
bool claim(const char* request, HANDLE& event, std::string& refusal)
{
    const std::wstring name = instanceobjectname(request);
    const std::wstring user = useridentity();
    tdescriptor descriptor(requesteventsddl(user));
    event = CreateEventW(user.empty() ? nullptr : descriptor.attributes(), FALSE, FALSE, name.c_str());
    const DWORD error = GetLastError();
    if (event != nullptr && error != ERROR_ALREADY_EXISTS)
        return true;
    if (event != nullptr)
        CloseHandle(event);
    event = nullptr;
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_ACCESS_DENIED)
        return true;
    refusal = "another program holds the name " + utf8text(name) + " through which `valtorin " + std::string(request)
        + "` reaches this folder's instance; end that program and start again";
    return false;
}

} // namespace

std::string claimrequestnames()
{
    std::string refusal;
    if (servicestate.runningasservice || stopnamed != nullptr)
        return refusal;
    if (claim("stop", stopnamed, refusal) && claim("resync", resyncnamed, refusal))
        return refusal;
    for (HANDLE* event : {&stopnamed, &resyncnamed})
        if (*event != nullptr) {
            CloseHandle(*event);
            *event = nullptr;
        }
    return refusal;
}

void installsignalhandlers()
{
    // The thread serves the process's one instance for as long as it lives.
    static std::atomic<bool> installed = false;
    if (servicestate.runningasservice || installed.exchange(true))
        return;
    stoppedevent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (stoppedevent == nullptr)
        return;
    SetConsoleCtrlHandler(onconsolecontrol, TRUE);
    std::thread(serverequests, stopnamed, resyncnamed, companionstop()).detach();
}

void notestopped()
{
    stopped = true;
    if (stoppedevent != nullptr)
        SetEvent(stoppedevent);
}

void catchrequestsearly() { }

void holdstopsignals(bool) { }
