// Windows has no journal stream: the log's copy is never made.
#include "config/journal.h"

bool stderrisjournal()
{
    return false;
}
