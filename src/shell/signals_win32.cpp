// Windows has no stop signals for a windowless program: nothing to install
// or hold.
#include "shell/signals.h"

void installsignalhandlers() { }

void holdstopsignals(bool) { }
