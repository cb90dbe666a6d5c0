// Offset selection at the end of a cycle: the mean offset of the chosen
// reply (the new one with the shortest round trip) of every server whose
// outcome in this cycle was acceptable steps the
// clock, once servers far from the others (falsetickers) are left out; when
// no majority of them agrees nothing does. Drift learning is told, the
// smooth clock re-anchored, and the description of our clock that the time
// server serves (serverstate) refreshed. Only a cycle whose replies set the
// clock leaves the program synchronised.
#pragma once

#include "ntp/serverstate.h"

// The end-of-cycle evaluation, including any clock step and the rescheduling;
// the served synchronised state follows what the cycle found (syncoutcome).
void evaluatecycle();

// Steps the clock by the mean offset of the new acceptable replies that are
// no falsetickers; false when there was none, the servers disagreed or the
// system refused the step.
bool adjustfromreplies();
