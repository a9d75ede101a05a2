// The journal's system parts on Windows: LockFileEx on a lock file, the file's removal, and the processes'
// creation times.

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

#include "core/Journal.h"
#include "platform/os/JournalSystem.h"
#include "platform/os/win32/WideText.h"

namespace {

[[noreturn]] void ThrowError(DWORD error) {
    throw std::system_error(static_cast<int>(error), std::system_category());
}

class FileLock : public JournalLock {
public:
    explicit FileLock(HANDLE file) : m_file(file) {}
    ~FileLock() override {
        OVERLAPPED at{};
        UnlockFileEx(m_file, 0, 1, 0, &at);
        CloseHandle(m_file);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    const HANDLE m_file;
};

uint64_t CreationTime(HANDLE process, bool& known) {
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    known = GetProcessTimes(process, &created, &exited, &kernel, &user) != 0;
    return known ? (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime : 0;
}

// The user that `process` runs as, into `sid` (a buffer of SECURITY_MAX_SID_SIZE bytes).
bool ProcessUser(HANDLE process, BYTE* sid) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) {
        return false;
    }
    BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    const bool known = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) != 0 &&
                       CopySid(SECURITY_MAX_SID_SIZE, sid, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid) != 0;
    CloseHandle(token);
    return known;
}

}  // namespace

std::unique_ptr<JournalLock> LockJournal(const std::string& lockPath) {
    // NOTE: FILE_FLAG_OPEN_REPARSE_POINT opens a link planted at the path itself rather than its target; such
    // a file is then refused.
    HANDLE file = CreateFileW(WidenUtf8(lockPath).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        ThrowError(GetLastError());
    }
    BY_HANDLE_FILE_INFORMATION information{};
    DWORD error = ERROR_SUCCESS;
    if (GetFileType(file) != FILE_TYPE_DISK) {
        error = ERROR_NOT_SUPPORTED;
    } else if (!GetFileInformationByHandle(file, &information)) {
        error = GetLastError();
    } else if ((information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        error = ERROR_NOT_SUPPORTED;
    }
    OVERLAPPED at{};
    if (error == ERROR_SUCCESS && !LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
        error = GetLastError();
    }
    if (error != ERROR_SUCCESS) {
        CloseHandle(file);
        ThrowError(error);
    }
    return std::make_unique<FileLock>(file);
}

bool IsJournalLink(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(WidenUtf8(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

void RemoveJournalFile(const std::string& path) {
    if (!DeleteFileW(WidenUtf8(path).c_str())) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            ThrowError(error);
        }
    }
}

JournalOwner CurrentJournalOwner() {
    bool known = false;
    const uint64_t created = CreationTime(GetCurrentProcess(), known);
    return JournalOwner{static_cast<int64_t>(GetCurrentProcessId()), created};
}

bool JournalOwnerRuns(const JournalOwner& owner) {
    if (owner.Pid <= 0 || owner.Pid > 0xffffffffLL) {
        return false;
    }
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(owner.Pid));
    if (process == nullptr) {
        return false;  // ended, or another user's that we may not open
    }
    bool known = false;
    const uint64_t created = CreationTime(process, known);
    BYTE theirs[SECURITY_MAX_SID_SIZE];
    BYTE ours[SECURITY_MAX_SID_SIZE];
    // A handle keeps an ended process's object alive: its end is asked for too.
    const bool runs = known && created == owner.StartTime && WaitForSingleObject(process, 0) == WAIT_TIMEOUT &&
                      ProcessUser(process, theirs) && ProcessUser(GetCurrentProcess(), ours) &&
                      EqualSid(theirs, ours) != 0;
    CloseHandle(process);
    return runs;
}
