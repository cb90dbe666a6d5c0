// The portable half of the service host seam: which tservicehost is in use.
#include "shell/service/servicehost.h"

namespace {

tservicehost* activehost = nullptr; // nullptr: the platform's own

} // namespace

tservicehost& servicehost()
{
    return activehost != nullptr ? *activehost : realservicehost();
}

void setservicehost(tservicehost& host)
{
    activehost = &host;
}
