// The running processes of this session through the ToolHelp snapshot, kept between updates.

#include <windows.h>
// <tlhelp32.h> needs the types of <windows.h>.
#include <tlhelp32.h>

#include <cstdint>
#include <cwchar>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/os/ProcessTable.h"
#include "platform/os/win32/WideText.h"

namespace {

// The ANSI code page form of a name outside ASCII, as a profile file saved in that code page holds it; empty
// when the name is ASCII (it is then the same bytes as its UTF-8 form) or the code page cannot hold it (no
// 8-bit file can name it, and a best-fit or "?" stand-in would name another program).
std::string AnsiFormOf(const std::wstring& name) {
    bool ascii = true;
    for (const wchar_t c : name) {
        ascii = ascii && c < 0x80;
    }
    if (ascii || name.empty()) {
        return {};
    }
    const int units = static_cast<int>(name.size());
    BOOL lost = FALSE;
    const int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name.data(), units, nullptr, 0, nullptr, &lost);
    if (size <= 0 || lost) {
        return {};
    }
    std::string ansi(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name.data(), units, ansi.data(), size, nullptr, &lost);
    return lost ? std::string() : ansi;
}

// The names come from the wide form of the snapshot, so no letter is lost to the ANSI code page. Each process
// counts under the UTF-8 form of its szExeFile (as a profile file saved in UTF-8, or in UTF-16 or with a UTF-8
// mark, which are read into UTF-8, holds it) and, for a name outside ASCII that the ANSI code page can hold,
// also under its ANSI form (as an 8-bit profile file in that code page holds it); profile lines are bytes and
// are matched byte for byte (ASCII case aside), so each line finds the form of its own file's encoding. Only the
// processes of this program's session count, so another user's program (another session, or a service) switches
// nothing, while one this user runs elevated does.
class Win32ProcessTable final : public ProcessTable {
public:
    Win32ProcessTable() {
        DWORD session = 0;
        m_sessionKnown = ProcessIdToSessionId(GetCurrentProcessId(), &session) != FALSE;
        m_session = session;
    }

    void Update(ProcessNameChanges& changes) override {
        ++m_update;
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snapshot != INVALID_HANDLE_VALUE) {
            PROCESSENTRY32W entry{};
            entry.dwSize = sizeof entry;
            for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
                Visit(changes, entry);
            }
            CloseHandle(snapshot);
        }
        for (auto it = m_processes.begin(); it != m_processes.end();) {
            if (it->second.seen != m_update) {
                if (it->second.ours) {
                    Report(changes, it->first, it->second, false);
                }
                it = m_processes.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Each process is asked for its image's path, whose file part is the name the snapshot gives; one that cannot
    // be asked (protected, or ended) waits for the next update.
    void Look(std::span<const ProcessId> pids, ProcessNameChanges& changes) override {
        if (m_update == 0) {
            Update(changes);  // the first update reports every name: nothing to add to
            return;
        }
        for (const ProcessId pid : pids) {
            HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
            if (process == nullptr) {
                continue;
            }
            wchar_t path[MAX_PATH * 4];
            DWORD size = static_cast<DWORD>(std::size(path));
            const BOOL read = QueryFullProcessImageNameW(process, 0, path, &size);
            CloseHandle(process);
            if (!read) {
                continue;
            }
            const std::wstring_view whole(path, size);
            const std::size_t slash = whole.find_last_of(L"\\/");
            const std::wstring_view file = slash == std::wstring_view::npos ? whole : whole.substr(slash + 1);
            if (file.empty() || file.size() >= MAX_PATH) {
                continue;
            }
            PROCESSENTRY32W entry{};
            entry.dwSize = sizeof entry;
            entry.th32ProcessID = pid;
            file.copy(entry.szExeFile, file.size());
            Visit(changes, entry);
        }
    }

private:
    struct Process {
        std::uint32_t seen = 0;
        bool ours = false;
        std::wstring exe;  // szExeFile as the system gives it
        std::string utf8;  // its UTF-8 form; its names count only when the process is ours
        std::string ansi;  // its ANSI code page form, for a name outside ASCII that the code page holds, else empty
    };

    // Reports the names of `process` as added or as removed.
    static void Report(ProcessNameChanges& changes, ProcessId pid, const Process& process, bool added) {
        for (const std::string* name : {&process.utf8, &process.ansi}) {
            if (!name->empty()) {
                added ? changes.NameAdded(pid, *name) : changes.NameRemoved(pid, *name);
            }
        }
    }

    bool m_sessionKnown = false;
    DWORD m_session = 0;
    std::uint32_t m_update = 0;
    std::unordered_map<ProcessId, Process> m_processes;

    bool InOurSession(DWORD pid) const {
        if (!m_sessionKnown) {
            return true;
        }
        DWORD session = 0;
        // A process whose session cannot be asked (a protected one, or one that has just ended) is not ours.
        return ProcessIdToSessionId(pid, &session) != FALSE && session == m_session;
    }

    // A pid seen with another name is another process (the id was reused): its owner is asked again.
    void Visit(ProcessNameChanges& changes, const PROCESSENTRY32W& entry) {
        const ProcessId pid = entry.th32ProcessID;
        const std::wstring_view exe(entry.szExeFile, wcsnlen(entry.szExeFile, MAX_PATH));
        auto [it, isNew] = m_processes.try_emplace(pid);
        Process& process = it->second;
        process.seen = m_update;
        if (!isNew && process.exe == exe) {
            return;
        }
        if (process.ours) {
            Report(changes, pid, process, false);
        }
        process.exe.assign(exe);
        process.utf8 = NarrowUtf8(process.exe);
        process.ansi = AnsiFormOf(process.exe);
        if (process.ansi == process.utf8) {
            process.ansi.clear();
        }
        process.ours = InOurSession(pid);
        if (process.ours) {
            Report(changes, pid, process, true);
        }
    }
};

}  // namespace

std::unique_ptr<ProcessTable> OpenProcessTable() {
    return std::make_unique<Win32ProcessTable>();
}
