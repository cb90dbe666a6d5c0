// The folder part of the program's file name.
#include "shell/process/programdir.h"

std::string programfolder(const std::string& filename, char separator)
{
    size_t last = filename.rfind(separator);
    return last == std::string::npos ? std::string() : filename.substr(0, last + 1);
}
