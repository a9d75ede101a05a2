/*
 * Compares program names with process entries and keeps an index from name to process ids. Refresh
 * and Look hand the snapshot to the table as the receiver of name changes, which NameAdded and
 * NameRemoved turn into keys. Both derive the keys in the same way, so a removal undoes exactly
 * what the matching addition did. Look-ups rely on a key being present only while some process
 * carries it.
 */
#include "core/ProcessMatch.h"

#include <algorithm>

#include "core/Text.h"

namespace {

// Must fold just as SameTextAscii compares, or equal keys would hash apart. The unsigned result
// keeps bytes above 127 from being sign-extended in the hash.
unsigned char FoldAscii(char c) {
    return static_cast<unsigned char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
}

}  // namespace

std::string_view ExeFileNamePart(std::string_view entry) {
    // "C:\Games\a.exe" gives "a.exe"; an entry that ends in a delimiter gives an empty part.
    const size_t delimiter = entry.find_last_of("\\:/");
    return delimiter == std::string_view::npos ? entry : entry.substr(delimiter + 1);
}

// NOTE: an empty name matches nothing, so a profile line without "@" never matches even when a process
// reports an empty name or a path ending in a delimiter.
bool ProcessEntryMatches(std::string_view entry, std::string_view name) {
    if (name.empty()) {
        return false;
    }
    return SameTextAscii(ExeFileNamePart(entry), name) || SameTextAscii(entry, name);
}

// FNV-1a over the folded bytes.
std::size_t ProcessSnapshot::FoldedHash::operator()(std::string_view text) const noexcept {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : text) {
        // The product wraps modulo 2^64, which unsigned arithmetic defines.
        hash = (hash ^ FoldAscii(c)) * 1099511628211ull;
    }
    return static_cast<std::size_t>(hash);
}

void ProcessSnapshot::Refresh(ProcessTable& table) {
    table.Update(*this);
}

void ProcessSnapshot::Look(ProcessTable& table, std::span<const ProcessId> pids) {
    table.Look(pids, *this);
}

void ProcessSnapshot::Assign(const std::vector<std::string>& names) {
    m_keys.clear();
    ProcessId pid = 0;
    for (const std::string& name : names) {
        NameAdded(++pid, name);
    }
}

// A name counts under its file-name part and, when that is not all of it, under its whole text.
void ProcessSnapshot::NameAdded(ProcessId pid, std::string_view name) {
    const std::string_view part = ExeFileNamePart(name);
    AddKey(pid, part);
    // The part is a tail of the name, so equal sizes mean equal texts; a second key would then
    // count the process twice.
    if (part.size() != name.size()) {
        AddKey(pid, name);
    }
}

void ProcessSnapshot::NameRemoved(ProcessId pid, std::string_view name) {
    const std::string_view part = ExeFileNamePart(name);
    RemoveKey(pid, part);
    if (part.size() != name.size()) {
        RemoveKey(pid, name);
    }
}

void ProcessSnapshot::AddKey(ProcessId pid, std::string_view key) {
    if (key.empty()) {
        return;
    }
    // The transparent hash and comparison let this search run on the view; a string is built only
    // for a new key.
    auto it = m_keys.find(key);
    if (it == m_keys.end()) {
        it = m_keys.emplace(std::string(key), std::vector<ProcessId>()).first;
    }
    // Repeats are kept on purpose: if two names of one process share a file-name part, removing
    // one must leave the other's entry.
    it->second.push_back(pid);
}

void ProcessSnapshot::RemoveKey(ProcessId pid, std::string_view key) {
    if (key.empty()) {
        return;
    }
    const auto it = m_keys.find(key);
    if (it == m_keys.end()) {
        return;
    }
    std::vector<ProcessId>& pids = it->second;
    // Takes out one occurrence only, filling its place with the last id. This costs no shifting
    // but loses the order, so ProcessesOf sorts.
    const auto found = std::find(pids.begin(), pids.end(), pid);
    if (found != pids.end()) {
        *found = pids.back();
        pids.pop_back();
    }
    // IsProcessRunning takes the key's mere presence as running, so an empty list must not stay
    // behind.
    if (pids.empty()) {
        m_keys.erase(it);
    }
}

bool ProcessSnapshot::IsProcessRunning(std::string_view name) const {
    return !name.empty() && m_keys.find(name) != m_keys.end();
}

std::vector<ProcessId> ProcessSnapshot::ProcessesOf(std::string_view name) const {
    std::vector<ProcessId> pids;
    if (name.empty()) {
        return pids;
    }
    const auto it = m_keys.find(name);
    if (it != m_keys.end()) {
        pids = it->second;
        // std::unique drops only neighbouring repeats, hence the sort first: 7, 3, 7 becomes 3, 7.
        std::sort(pids.begin(), pids.end());
        pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    }
    return pids;
}
