#include "core/ProcessMatch.h"

#include <algorithm>

#include "core/Text.h"
#include "platform/os/ProcessTable.h"

namespace {

char FoldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

void AssignFolded(std::string& key, std::string_view text) {
    key.assign(text);
    for (char& c : key) {
        c = FoldAscii(c);
    }
}

}  // namespace

std::string_view ExeFileNamePart(std::string_view entry) {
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

void ProcessSnapshot::Refresh(ProcessTable& table) {
    table.Snapshot(m_names);
    BuildKeys();
}

void ProcessSnapshot::Assign(const std::vector<std::string>& names) {
    m_names = names;
    BuildKeys();
}

// Fills the key table with each entry's folded file-name part and folded whole text, sorted and without
// duplicates. The key strings are kept between snapshots so that their storage is reused.
void ProcessSnapshot::BuildKeys() {
    m_keyCount = 0;
    auto add = [this](std::string_view text) {
        if (text.empty()) {
            return;
        }
        if (m_keyCount == m_keys.size()) {
            m_keys.emplace_back();
        }
        AssignFolded(m_keys[m_keyCount], text);
        ++m_keyCount;
    };
    for (const std::string& name : m_names) {
        const std::string_view part = ExeFileNamePart(name);
        add(part);
        if (part.size() != name.size()) {
            add(name);
        }
    }
    const auto begin = m_keys.begin();
    const auto end = begin + static_cast<std::ptrdiff_t>(m_keyCount);
    std::sort(begin, end);
    m_keyCount = static_cast<size_t>(std::unique(begin, end) - begin);
}

bool ProcessSnapshot::IsProcessRunning(std::string_view name) const {
    if (name.empty()) {
        return false;
    }
    const auto begin = m_keys.begin();
    const auto end = begin + static_cast<std::ptrdiff_t>(m_keyCount);
    const auto it = std::lower_bound(
        begin, end, name, [](const std::string& key, std::string_view n) { return CompareTextAscii(key, n) < 0; });
    return it != end && CompareTextAscii(*it, name) == 0;
}

bool IsProcessRunning(ProcessTable& table, std::string_view name) {
    ProcessSnapshot snapshot;
    snapshot.Refresh(table);
    return snapshot.IsProcessRunning(name);
}
