// The store of the start-at-login entry on Windows: the user's Run value.

#include <windows.h>

#include <string>
#include <system_error>
#include <utility>

#include "platform/os/Autostart.h"
#include "platform/os/win32/WideText.h"

namespace {

constexpr char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr char kValueName[] = "Vantrel";
constexpr wchar_t kRunKeyW[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kValueNameW[] = L"Vantrel";

[[noreturn]] void ThrowError(LSTATUS error) {
    throw std::system_error(static_cast<int>(error), std::system_category());
}

}  // namespace

std::string AutostartLocation() {
    return std::string("HKEY_CURRENT_USER\\") + kRunKey + "\\" + kValueName;
}

// The value is UTF-16 text (REG_SZ written by the wide functions), so a path outside the ANSI code page stays
// whole; the program's side of it is UTF-8, as its paths are.
bool ReadAutostartEntry(std::string& text) {
    DWORD size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, kRunKeyW, kValueNameW, RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
        ERROR_SUCCESS) {
        return false;
    }
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (RegGetValueW(HKEY_CURRENT_USER, kRunKeyW, kValueNameW, RRF_RT_REG_SZ, nullptr, value.data(), &size) !=
        ERROR_SUCCESS) {
        return false;
    }
    value.resize(size / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0') {
        value.pop_back();  // the size counts the final NUL
    }
    text = NarrowUtf8(value);
    return true;
}

void WriteAutostartEntry(const std::string& text) {
    const std::wstring value = WidenUtf8(text);
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKeyW, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) {
        ThrowError(status);
    }
    status = RegSetValueExW(key, kValueNameW, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        ThrowError(status);
    }
}

void RemoveAutostartEntry() {
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKeyW, 0, KEY_SET_VALUE, &key);
    if (status == ERROR_FILE_NOT_FOUND) {
        return;
    }
    if (status != ERROR_SUCCESS) {
        ThrowError(status);
    }
    status = RegDeleteValueW(key, kValueNameW);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        ThrowError(status);
    }
}
