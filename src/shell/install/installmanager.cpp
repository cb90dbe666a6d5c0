// The portable half of the install seam: which tinstallmanager is in use.
#include "shell/install/installmanager.h"

namespace {

tinstallmanager* activemanager = nullptr; // nullptr: the platform's own

} // namespace

tinstallmanager& installmanager()
{
    return activemanager != nullptr ? *activemanager : realinstallmanager();
}

void setinstallmanager(tinstallmanager& manager)
{
    activemanager = &manager;
}
