// Orderly ends requested by the system: on POSIX, SIGTERM and SIGINT end the
// message loop through exiteventloop, so the engine stops in order (the log
// says "stopping" and the drift file is saved), and SIGHUP is ignored. On
// Windows a stop comes through the service control handler instead, and
// signals_win32.cpp installs nothing.
#pragma once

// Installs the handlers; call once the event core exists.
void installsignalhandlers();
