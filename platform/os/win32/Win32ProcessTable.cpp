// The running processes through the ToolHelp snapshot.

// NOTE: the walk uses the 8-bit process entry; with UNICODE defined, the ToolHelp header would turn
// PROCESSENTRY32 and Process32First/Next into their wide forms.
#undef UNICODE
#undef _UNICODE
#include <windows.h>
// <tlhelp32.h> needs the types of <windows.h>.
#include <tlhelp32.h>

#include <cstring>
#include <string>
#include <string_view>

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

class Win32ProcessTable final : public ProcessTable {
public:
    // Walks one snapshot to its end, taking each entry's executable name; the strings already in `names`
    // are reused. A name outside ASCII comes twice: in the ANSI code page, as the entry gives it, and in UTF-8,
    // as a profile file saved in UTF-8 holds it.
    void Snapshot(std::vector<std::string>& names) override {
        size_t count = 0;
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snapshot != INVALID_HANDLE_VALUE) {
            PROCESSENTRY32 entry{};
            entry.dwSize = sizeof entry;
            for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
                const size_t length = strnlen(entry.szExeFile, sizeof entry.szExeFile);
                Add(names, count, std::string_view(entry.szExeFile, length));
                const std::string utf8 = Utf8FormOfAnsi(entry.szExeFile, length);
                if (!utf8.empty() && utf8 != std::string_view(entry.szExeFile, length)) {
                    Add(names, count, utf8);
                }
            }
            CloseHandle(snapshot);
        }
        names.resize(count);
    }

private:
    static void Add(std::vector<std::string>& names, size_t& count, std::string_view name) {
        if (count < names.size()) {
            names[count].assign(name);
        } else {
            names.emplace_back(name);
        }
        ++count;
    }
};

}  // namespace

std::unique_ptr<ProcessTable> OpenProcessTable() {
    return std::make_unique<Win32ProcessTable>();
}
