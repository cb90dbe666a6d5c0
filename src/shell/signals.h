// Orderly ends requested by the system: on POSIX, SIGTERM and SIGINT end the
// message loop through exiteventloop, so the engine stops in order (the log
// says "stopping" and the drift file is saved), and SIGHUP is ignored. On
// Windows a stop comes through the service control handler instead, and
// signals_win32.cpp installs and holds nothing.
#pragma once

// Installs the handlers; call once the event core exists.
void installsignalhandlers();

// Holds back the stop signals (SIGTERM, SIGINT, SIGHUP, SIGQUIT) while an
// install or uninstall changes the system, so that it leaves the whole
// change or none; released, a signal that came meanwhile takes effect then.
// Nothing on Windows.
void holdstopsignals(bool hold);
