// The one record of the served description of our clock.
#include "ntp/serverstate.h"

tserverstate serverstate;
