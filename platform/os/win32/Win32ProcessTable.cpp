// The running processes through the ToolHelp snapshot.

// NOTE: the walk uses the 8-bit process entry; with UNICODE defined, the ToolHelp header would turn
// PROCESSENTRY32 and Process32First/Next into their wide forms.
#undef UNICODE
#undef _UNICODE
#include <windows.h>
// <tlhelp32.h> needs the types of <windows.h>.
#include <tlhelp32.h>

#include <cstring>

#include "platform/os/ProcessTable.h"

namespace {

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(PROCESSENTRY32) == 296, "the 8-bit process entry of 32-bit Windows is 296 bytes");
#endif

class Win32ProcessTable final : public ProcessTable {
public:
    // Walks one snapshot to its end, taking each entry's executable name; the strings already in `names`
    // are reused.
    void Snapshot(std::vector<std::string>& names) override {
        size_t count = 0;
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snapshot != INVALID_HANDLE_VALUE) {
            PROCESSENTRY32 entry{};
            entry.dwSize = sizeof entry;
            for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
                const size_t length = strnlen(entry.szExeFile, sizeof entry.szExeFile);
                if (count < names.size()) {
                    names[count].assign(entry.szExeFile, length);
                } else {
                    names.emplace_back(entry.szExeFile, length);
                }
                ++count;
            }
            CloseHandle(snapshot);
        }
        names.resize(count);
    }
};

}  // namespace

std::unique_ptr<ProcessTable> OpenProcessTable() {
    return std::make_unique<Win32ProcessTable>();
}
