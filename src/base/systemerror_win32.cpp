// Error texts on Windows: FormatMessage's system message for the number,
// which covers the Winsock numbers too, without its closing line break.
#include "base/systemerror.h"

#include <windows.h>

std::string systemerrortext(int32_t code)
{
    char text[512] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
    std::string message(text, length);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    if (message.empty())
        return "error " + std::to_string(code);
    return message;
}
