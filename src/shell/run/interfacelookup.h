// The names in ServerInterface, looked up before the time server listens:
// through the bounded lookup worker, with a time-out, while the loop's
// messages are handled, so that a stalled resolver can neither hang the
// start nor keep a stop signal from ending the run.
#pragma once

#include <cstdint>
#include <string>

// The interfaces text into resolved, with every name replaced by the first
// address it resolves to, and a name that does not resolve within seconds
// left out (logged as a name of servers.ini is); false when no item is
// left. stopped is set when a stop came meanwhile: the loop's quit is posted
// again, for the loop to end as soon as it runs. Other messages wait for the
// loop: none is handled here but the lookup's answer.
bool resolveinterfaces(const std::string& interfaces, int32_t seconds, std::string& resolved, bool& stopped);
