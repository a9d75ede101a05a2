// The journal's system parts on Windows: a named mutex as the lock, the file's removal, and the processes'
// creation times.

#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <cwctype>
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

class MutexLock : public JournalLock {
public:
    explicit MutexLock(HANDLE mutex) : m_mutex(mutex) {}
    ~MutexLock() override {
        ReleaseMutex(m_mutex);
        CloseHandle(m_mutex);
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    const HANDLE m_mutex;
};

// The mutex's name for the lock at `lockPath`: the session's namespace and a hash of the path as Windows compares
// names (without regard to case), which holds no backslash.
std::wstring MutexName(const std::string& lockPath) {
    uint64_t hash = 14695981039346656037ull;
    for (const wchar_t c : WidenUtf8(lockPath)) {
        hash = (hash ^ static_cast<uint64_t>(towlower(c))) * 1099511628211ull;
    }
    wchar_t name[64];
    swprintf(name, 64, L"Local\\Vantrel-journal-%016llx", static_cast<unsigned long long>(hash));
    return name;
}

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

// NOTE: a named mutex of the session rather than a lock file: a file would stay behind in the program's folder
// after an uninstall, and every program that shares the journal runs in the user's session.
std::unique_ptr<JournalLock> LockJournal(const std::string& lockPath) {
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, MutexName(lockPath).c_str());
    if (mutex == nullptr) {
        ThrowError(GetLastError());
    }
    // A holder that ended without letting go leaves the mutex abandoned: it is ours then, and the update reads
    // the file afresh, which the atomic replacement has kept whole.
    const DWORD waited = WaitForSingleObject(mutex, INFINITE);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        const DWORD error = waited == WAIT_FAILED ? GetLastError() : ERROR_TIMEOUT;
        CloseHandle(mutex);
        ThrowError(error);
    }
    return std::make_unique<MutexLock>(mutex);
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
