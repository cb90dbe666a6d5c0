// Nothing to restrict: the program loads no library by a bare name.
#include "shell/process/dllsearch.h"

void restrictdllsearch() { }

std::string dllsearchwarning()
{
    return "";
}
