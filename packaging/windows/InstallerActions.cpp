// The Windows installer's own actions (a DLL in the MSI's Binary table, run by msiexec as the user):
// - CloseRunningVantrel: before the installer touches any file, every running vantrel.exe of the install folder
//   is asked to end through its main window's Exit command, the same as choosing Exit from its menu, so that it
//   returns the display to the default rate before it ends. A program that does not end in time stops the
//   install with a message saying so; it is never killed.
// - RemoveRunValue: at uninstall, the user's Run value "Vantrel" that the program writes for "Start with the
//   desktop" is removed when it names the program of the install folder (a copy elsewhere keeps its own).
// - RestoreRunValue: an upgrade keeps that value. Windows tells the older version's uninstall that it is part of
//   an upgrade (UPGRADINGPRODUCTCODE), and that uninstall keeps the value; Wine's does not, so the newer
//   version puts back the value that CloseRunningVantrel found, unless it is still there.

#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

// The main window's class and its Exit command (the tray menu's Exit posts the same WM_COMMAND).
constexpr wchar_t kMainWindowClass[] = L"TForm1";
constexpr WORD kExitCommand = 201;
// How long a program has to end after Exit: the return to the default rate may wait on a slow display.
constexpr DWORD kEndWaitMs = 20000;
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kRunValue[] = L"Vantrel";
// The property that carries the Run value found before an upgrade to RestoreRunValue.
constexpr wchar_t kRunValueProperty[] = L"VANTRELRUNVALUE";

std::wstring Property(MSIHANDLE install, const wchar_t* name) {
    DWORD size = 0;
    wchar_t empty[1] = L"";
    if (MsiGetPropertyW(install, name, empty, &size) != ERROR_MORE_DATA) {
        return {};
    }
    std::wstring value(size + 1, L'\0');
    size = static_cast<DWORD>(value.size());
    if (MsiGetPropertyW(install, name, value.data(), &size) != ERROR_SUCCESS) {
        return {};
    }
    value.resize(size);
    return value;
}

// The installed program's full path from the install folder, or empty.
std::wstring InstalledProgram(MSIHANDLE install) {
    std::wstring folder = Property(install, L"INSTALLFOLDER");
    if (folder.empty()) {
        return {};
    }
    if (folder.back() != L'\\') {
        folder += L'\\';
    }
    return folder + L"vantrel.exe";
}

// Paths compare as Windows compares them: without regard to case.
bool SamePath(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

void Log(MSIHANDLE install, const std::wstring& text) {
    const MSIHANDLE record = MsiCreateRecord(1);
    MsiRecordSetStringW(record, 0, text.c_str());
    MsiProcessMessage(install, INSTALLMESSAGE_INFO, record);
    MsiCloseHandle(record);
}

// Shows `text` as an error: a message box with the full interface, the log's line when silent.
void Error(MSIHANDLE install, const std::wstring& text) {
    const MSIHANDLE record = MsiCreateRecord(1);
    MsiRecordSetStringW(record, 0, text.c_str());
    MsiProcessMessage(install, static_cast<INSTALLMESSAGE>(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONWARNING), record);
    MsiCloseHandle(record);
}

struct Running {
    HWND window;
    DWORD processId;
};

struct Search {
    const std::wstring* program;
    std::vector<Running> found;
};

BOOL CALLBACK CollectMainWindow(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<Search*>(data);
    wchar_t name[64];
    if (GetClassNameW(window, name, 64) == 0 || std::wcscmp(name, kMainWindowClass) != 0) {
        return TRUE;
    }
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == nullptr) {
        return TRUE;
    }
    std::wstring image(MAX_PATH, L'\0');
    DWORD size = static_cast<DWORD>(image.size());
    while (!QueryFullProcessImageNameW(process, 0, image.data(), &size)) {
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || image.size() >= 32768) {
            size = 0;
            break;
        }
        image.resize(image.size() * 2);
        size = static_cast<DWORD>(image.size());
    }
    CloseHandle(process);
    image.resize(size);
    if (size != 0 && SamePath(image, *search->program)) {
        search->found.push_back({window, processId});
    }
    return TRUE;
}

// The user's Run value "Vantrel" when it names `program` (the program writes its path in quotes; a bare path
// counts too), else empty.
std::wstring RunValueOf(const std::wstring& program) {
    HKEY key = nullptr;
    if (program.empty() || RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return {};
    }
    DWORD type = 0;
    DWORD size = 0;
    std::wstring value;
    if (RegQueryValueExW(key, kRunValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ) {
        value.resize(size / sizeof(wchar_t) + 1);
        size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
        if (RegQueryValueExW(key, kRunValue, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) !=
            ERROR_SUCCESS) {
            value.clear();
        }
        value.resize(wcsnlen(value.c_str(), value.size()));
    }
    RegCloseKey(key);
    std::wstring path = value;
    if (path.size() >= 2 && path.front() == L'"') {
        const std::size_t end = path.find(L'"', 1);
        path = end == std::wstring::npos ? std::wstring() : path.substr(1, end - 1);
    }
    return !path.empty() && SamePath(path, program) ? value : std::wstring();
}

}  // namespace

extern "C" __declspec(dllexport) UINT __stdcall CloseRunningVantrel(MSIHANDLE install) {
    const std::wstring program = InstalledProgram(install);
    if (program.empty()) {
        return ERROR_SUCCESS;
    }
    const std::wstring runValue = RunValueOf(program);
    if (!runValue.empty()) {
        MsiSetPropertyW(install, kRunValueProperty, runValue.c_str());
    }
    Search search{&program, {}};
    EnumWindows(CollectMainWindow, reinterpret_cast<LPARAM>(&search));
    for (const Running& running : search.found) {
        const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, running.processId);
        Log(install, L"Vantrel: asking the running " + program + L" to exit");
        PostMessageW(running.window, WM_COMMAND, MAKEWPARAM(kExitCommand, BN_CLICKED), 0);
        const bool ended = process != nullptr && WaitForSingleObject(process, kEndWaitMs) == WAIT_OBJECT_0;
        if (process != nullptr) {
            CloseHandle(process);
        }
        if (!ended) {
            Error(install,
                  L"Vantrel is still running. Choose Exit from its menu in the notification area, then run "
                  L"the installer again.");
            return ERROR_INSTALL_FAILURE;
        }
    }
    return ERROR_SUCCESS;
}

extern "C" __declspec(dllexport) UINT __stdcall RemoveRunValue(MSIHANDLE install) {
    const std::wstring program = InstalledProgram(install);
    const std::wstring value = RunValueOf(program);
    HKEY key = nullptr;
    if (!value.empty() && RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        RegDeleteValueW(key, kRunValue);
        RegCloseKey(key);
        Log(install, L"Vantrel: removed the Run value " + value);
    }
    return ERROR_SUCCESS;
}

extern "C" __declspec(dllexport) UINT __stdcall RestoreRunValue(MSIHANDLE install) {
    const std::wstring value = Property(install, kRunValueProperty);
    const std::wstring program = InstalledProgram(install);
    if (value.empty() || !RunValueOf(program).empty()) {
        return ERROR_SUCCESS;
    }
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) ==
        ERROR_SUCCESS) {
        RegSetValueExW(key, kRunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
        Log(install, L"Vantrel: put back the Run value " + value);
    }
    return ERROR_SUCCESS;
}
