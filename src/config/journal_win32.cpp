// Windows has no journal stream: the log's copy is never made.
#include "config/journal.h"

bool stderrisjournal()
{
    return false;
}

size_t systemjournalwrite(std::string_view)
{
    return 0;
}
