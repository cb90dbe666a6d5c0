// UTF-8 texts to and from the UTF-16 texts of the wide Windows calls, for
// the Windows files of the shell.
#pragma once

#include <windows.h>

#include <string>

inline std::wstring widetext(const std::string& text)
{
    std::wstring wide(text.size() + 1, L'\0');
    int length = MultiByteToWideChar(
        CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), static_cast<int>(wide.size()));
    wide.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return wide;
}

inline std::string utf8text(const std::wstring& wide)
{
    std::string text(wide.size() * 3 + 1, '\0');
    int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(),
        static_cast<int>(text.size()), nullptr, nullptr);
    text.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return text;
}
