// Error texts on Windows: FormatMessageW's system message for the number,
// which covers the Winsock numbers too, in the user's language and written
// as UTF-8 like every other text of the program, without its closing line
// break.
#include "base/systemerror.h"

#include <windows.h>

std::string systemerrortext(int32_t code)
{
    wchar_t wide[512] = {};
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, wide, sizeof wide / sizeof wide[0], nullptr);
    while (length > 0 && (wide[length - 1] == L'\n' || wide[length - 1] == L'\r' || wide[length - 1] == L' '))
        --length;
    std::string message(static_cast<size_t>(length) * 3, '\0');
    const int bytes = length == 0 ? 0
                                  : WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), message.data(),
                                      static_cast<int>(message.size()), nullptr, nullptr);
    message.resize(bytes > 0 ? static_cast<size_t>(bytes) : 0);
    if (message.empty())
        return "error " + std::to_string(code);
    return message;
}
