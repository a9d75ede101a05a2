// The running processes of this session through the ToolHelp snapshot, kept between updates.

// NOTE: the walk uses the 8-bit process entry; with UNICODE defined, the ToolHelp header would turn
// PROCESSENTRY32 and Process32First/Next into their wide forms.
#undef UNICODE
#undef _UNICODE
#include <windows.h>
// <tlhelp32.h> needs the types of <windows.h>.
#include <tlhelp32.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/os/ProcessTable.h"

namespace {

// The UTF-8 form of an 8-bit name in the ANSI code page; empty when the name is ASCII (both forms are the same
// bytes then) or does not convert.
std::string Utf8FormOfAnsi(const char* name, size_t length) {
    bool ascii = true;
    for (size_t i = 0; i < length; ++i) {
        ascii = ascii && static_cast<unsigned char>(name[i]) < 0x80;
    }
    if (ascii) {
        return {};
    }
    wchar_t wide[MAX_PATH];
    const int units = MultiByteToWideChar(CP_ACP, 0, name, static_cast<int>(length), wide, MAX_PATH);
    if (units <= 0) {
        return {};
    }
    char utf8[MAX_PATH * 3];
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, units, utf8, sizeof utf8, nullptr, nullptr);
    return size > 0 ? std::string(utf8, static_cast<size_t>(size)) : std::string();
}

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(PROCESSENTRY32) == 296, "the 8-bit process entry of 32-bit Windows is 296 bytes");
#endif

// Each process counts under its szExeFile; a name outside ASCII also under its UTF-8 form, as a profile file
// saved in UTF-8 holds it. Only the processes of this program's session count, so another user's program
// (another session, or a service) switches nothing, while one this user runs elevated does.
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
            PROCESSENTRY32 entry{};
            entry.dwSize = sizeof entry;
            for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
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

private:
    struct Process {
        std::uint32_t seen = 0;
        bool ours = false;
        std::string name;  // szExeFile; its names count only when the process is ours
        std::string utf8;  // the UTF-8 form of a name outside ASCII, else empty
    };

    // Reports the names of `process` as added or as removed.
    static void Report(ProcessNameChanges& changes, ProcessId pid, const Process& process, bool added) {
        for (const std::string* name : {&process.name, &process.utf8}) {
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
    void Visit(ProcessNameChanges& changes, const PROCESSENTRY32& entry) {
        const ProcessId pid = entry.th32ProcessID;
        const std::string_view exe(entry.szExeFile, strnlen(entry.szExeFile, sizeof entry.szExeFile));
        auto [it, isNew] = m_processes.try_emplace(pid);
        Process& process = it->second;
        process.seen = m_update;
        if (!isNew && process.name == exe) {
            return;
        }
        if (process.ours) {
            Report(changes, pid, process, false);
        }
        process.name.assign(exe);
        process.utf8 = Utf8FormOfAnsi(exe.data(), exe.size());
        if (process.utf8 == process.name) {
            process.utf8.clear();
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
