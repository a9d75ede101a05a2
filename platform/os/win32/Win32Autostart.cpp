// The store of the start-at-login entry on Windows: the user's Run value.

#include <windows.h>

#include <string>
#include <system_error>
#include <utility>

#include "platform/os/Autostart.h"

namespace {

constexpr char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr char kValueName[] = "Vantrel";

[[noreturn]] void ThrowError(LSTATUS error) {
    throw std::system_error(static_cast<int>(error), std::system_category());
}

}  // namespace

std::string AutostartLocation() {
    return std::string("HKEY_CURRENT_USER\\") + kRunKey + "\\" + kValueName;
}

bool ReadAutostartEntry(std::string& text) {
    DWORD size = 0;
    if (RegGetValueA(HKEY_CURRENT_USER, kRunKey, kValueName, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS) {
        return false;
    }
    std::string value(size, '\0');
    if (RegGetValueA(HKEY_CURRENT_USER, kRunKey, kValueName, RRF_RT_REG_SZ, nullptr, value.data(), &size) !=
        ERROR_SUCCESS) {
        return false;
    }
    value.resize(size > 0 ? size - 1 : 0);  // the size counts the final NUL
    text = std::move(value);
    return true;
}

void WriteAutostartEntry(const std::string& text) {
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExA(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) {
        ThrowError(status);
    }
    status = RegSetValueExA(key, kValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>(text.size() + 1));
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        ThrowError(status);
    }
}

void RemoveAutostartEntry() {
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExA(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key);
    if (status == ERROR_FILE_NOT_FOUND) {
        return;
    }
    if (status != ERROR_SUCCESS) {
        ThrowError(status);
    }
    status = RegDeleteValueA(key, kValueName);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        ThrowError(status);
    }
}
