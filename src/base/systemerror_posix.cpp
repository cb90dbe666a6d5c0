// Error texts on POSIX: strerror_r's message for the errno value.
#include "base/systemerror.h"

#include <cstring>

std::string systemerrortext(int32_t code)
{
    char text[256] = {};
    // The GNU form returns its text (perhaps a static one), not a status.
    const char* message = strerror_r(code, text, sizeof text);
    if (message == nullptr || *message == '\0')
        return "error " + std::to_string(code);
    return message;
}
