// Windows has no stop signals for a windowless program: nothing to install.
#include "shell/signals.h"

void installsignalhandlers() { }
