// Requests from outside that reach the running instance. On POSIX, SIGTERM
// and SIGINT end the message loop through exiteventloop, so the engine stops
// in order (the log says "stopping" and the drift file is saved); SIGUSR1
// asks for a cycle now (`valtorin resync`); SIGHUP is ignored. On Windows
// a foreground run takes `valtorin stop` and `valtorin resync` through two
// named events of the data folder, which only its own user and the
// administrators may open, and the stop of its console companion through an
// inherited event; a hidden top-level window stops the engine in order at
// logoff and shutdown (the event core's windows are message-only and get
// neither). A service makes no named object: it takes both requests from
// the service control manager alone.
#pragma once

#include <string>

// Catches the requests before the instance lock is taken, so that a request
// sent as soon as the lock names the process never ends it by the signal's
// default action: a resync waits for the engine, a stop ends the loop as soon
// as it runs. Nothing on Windows, whose requests are named objects.
void catchrequestsearly();

// Makes the named objects through which commands reach this instance, once
// its lock is held; the refusal's text when another program made one of
// them first (it could then stop or mislead the instance), empty otherwise.
std::string claimrequestnames();

// Installs the handlers; call once the event core exists.
void installsignalhandlers();

// Holds back the stop signals (SIGTERM, SIGINT, SIGHUP, SIGQUIT) while an
// install or uninstall changes the system, so that it leaves the whole
// change or none; released, a signal that came meanwhile takes effect then.
// Nothing on Windows.
void holdstopsignals(bool hold);

// Called once the engine has stopped in order, for a shutdown that waits for it.
void notestopped();
