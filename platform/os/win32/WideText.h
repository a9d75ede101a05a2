#pragma once

#include <windows.h>

#include <string>
#include <system_error>

// The program's paths on Windows are UTF-8 text, so that every name the file system can hold fits, whatever
// the ANSI code page; they become UTF-16 only at the system's wide functions.

// Converts UTF-8 `text` for a wide function. Throws std::system_error (invalid name) for bytes that are not
// UTF-8, rather than passing on a different name.
inline std::wstring WidenUtf8(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (length <= 0) {
        throw std::system_error(ERROR_INVALID_NAME, std::system_category());
    }
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), length);
    return wide;
}

// Converts what a wide function gave to UTF-8.
inline std::string NarrowUtf8(const std::wstring& wide) {
    if (wide.empty()) {
        return {};
    }
    const int size = static_cast<int>(wide.size());
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0) {
        return {};
    }
    std::string text(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
    return text;
}
