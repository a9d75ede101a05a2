#include <windows.h>

#include <system_error>

#include "platform/os/ChildProcess.h"
#include "platform/os/win32/WideText.h"

namespace {

// One argument after the program's name, as CommandLineToArgvW reads it back: bare when it holds no blank and
// no quote; else in quotes, with each quote escaped and the backslashes before a quote or the closing quote
// doubled.
void AppendArgument(std::wstring& line, const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

std::string SystemMessage(DWORD error) {
    return std::system_category().message(static_cast<int>(error));
}

// The program a bare name (no folder in it) stands for: the first match on the PATH, ".exe" appended when the
// name has no extension. Empty when there is none. NOTE: CreateProcessW on its own would look in the current
// folder before the PATH, where a file of anybody's could stand in for the program.
std::wstring OnPath(const std::wstring& name) {
    const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (size == 0) {
        return {};
    }
    std::wstring path(size, L'\0');
    path.resize(GetEnvironmentVariableW(L"PATH", path.data(), size));
    std::wstring found(32768, L'\0');
    const DWORD length =
        SearchPathW(path.c_str(), name.c_str(), L".exe", static_cast<DWORD>(found.size()), found.data(), nullptr);
    if (length == 0 || length >= found.size()) {
        return {};
    }
    found.resize(length);
    return found;
}

}  // namespace

std::wstring WindowsCommandLine(const std::vector<std::string>& command) {
    std::wstring line;
    for (std::size_t i = 0; i < command.size(); ++i) {
        const std::wstring argument = WidenUtf8(command[i]);
        if (i == 0) {
            // NOTE: the program's name is read up to the next quote, without escapes; a file name holds no quote.
            const bool quoted = argument.empty() || argument.find_first_of(L" \t") != std::wstring::npos;
            line += quoted ? L"\"" + argument + L"\"" : argument;
        } else {
            line += L' ';
            AppendArgument(line, argument);
        }
    }
    return line;
}

ChildExit RunChildProcess(const std::vector<std::string>& command) {
    if (command.empty()) {
        return {127, "no command to run"};
    }
    if (command[0].find('"') != std::string::npos) {
        return {127, SystemMessage(ERROR_INVALID_NAME)};
    }
    std::wstring line;
    std::wstring program;
    try {
        line = WindowsCommandLine(command);
        program = WidenUtf8(command[0]);
    } catch (const std::system_error& error) {
        return {127, error.what()};
    }
    std::wstring application;  // empty: CreateProcessW takes a name with a folder as it stands
    if (program.find_first_of(L"\\/:") == std::wstring::npos) {
        application = OnPath(program);
        if (application.empty()) {
            return {127, SystemMessage(ERROR_FILE_NOT_FOUND)};
        }
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    // The command writes where this process writes: its standard handles, when it has them (a pipe or a file
    // the caller gave, the console it attached to), are the command's.
    HANDLE* const standard[] = {&startup.hStdInput, &startup.hStdOutput, &startup.hStdError};
    const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    bool inherit = false;
    for (int i = 0; i < 3; ++i) {
        const HANDLE handle = GetStdHandle(which[i]);
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE &&
            SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
            *standard[i] = handle;
            inherit = true;
        }
    }
    if (inherit) {
        startup.dwFlags |= STARTF_USESTDHANDLES;
    }
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, inherit ? TRUE : FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        return {127, SystemMessage(GetLastError())};
    }
    CloseHandle(process.hThread);
    // Ctrl-C and Ctrl-Break in the console reach the command by themselves; this process waits on, so that it
    // can return the display after the command's end.
    SetConsoleCtrlHandler(nullptr, TRUE);
    WaitForSingleObject(process.hProcess, INFINITE);
    SetConsoleCtrlHandler(nullptr, FALSE);
    DWORD code = 0;
    const bool read = GetExitCodeProcess(process.hProcess, &code) != 0;
    CloseHandle(process.hProcess);
    if (!read) {
        return {127, SystemMessage(GetLastError())};
    }
    return {static_cast<int>(code), {}};
}
