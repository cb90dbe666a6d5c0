// The portable half of the service manager seam: which tservicemanager is
// in use.
#include "shell/service/servicehost.h"

namespace {

tservicemanager* activemanager = nullptr; // nullptr: the platform's own

} // namespace

tservicemanager& servicemanager()
{
    return activemanager != nullptr ? *activemanager : realservicemanager();
}

void setservicemanager(tservicemanager& manager)
{
    activemanager = &manager;
}
