// The one event core of the program.
#include "nexio/eventcore.h"

namespace nexio {

teventcorestate eventcorestate;

} // namespace nexio
