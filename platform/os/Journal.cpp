// The journal's file: read, edited and replaced as one step under a lock shared by every program of this user.

#include "platform/os/Journal.h"

#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/Journal.h"
#include "platform/os/Files.h"
#include "platform/os/JournalSystem.h"
#include "platform/os/SeenPrograms.h"

namespace {

// The directory part of `path` with its delimiter; empty for a bare file name.
std::string DirectoryOf(const std::string& path) {
#ifdef _WIN32
    const std::size_t cut = path.find_last_of("\\/");
#else
    const std::size_t cut = path.rfind('/');
#endif
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// True when every entry can be written so that it reads back.
bool AllFit(const std::vector<JournalEntry>& entries) {
    if (entries.size() > MaxJournalEntries) {
        return false;
    }
    for (const JournalEntry& entry : entries) {
        if (!JournalEntryFits(entry)) {
            return false;
        }
    }
    return true;
}

class FileJournal : public Journal {
public:
    explicit FileJournal(std::string path) : m_path(std::move(path)) {}

    void Update(const std::function<void(std::vector<JournalEntry>& entries, bool unreadable)>& change) override {
        const std::string directory = DirectoryOf(m_path);
        if (!directory.empty()) {
            CreateDirectories(directory);
            CheckPrivateDirectory(directory);
        }
        const std::unique_ptr<JournalLock> lock = LockJournal(m_path + ".lock");

        // A link at the path is none of ours: it is neither read nor written through, only replaced.
        const bool link = IsJournalLink(m_path);
        std::string bytes;
        const bool exists = link || ReadExistingFile(m_path, bytes);
        std::optional<std::vector<JournalEntry>> read;
        if (!link) {
            read = exists ? ParseJournal(bytes) : std::vector<JournalEntry>();
        }
        const bool unreadable = !read.has_value();
        std::vector<JournalEntry> entries = unreadable ? std::vector<JournalEntry>() : *read;

        change(entries, unreadable);
        if (!unreadable && entries == *read) {
            return;
        }
        // NOTE: a list that would not read back is refused before anything is written: a journal that the next
        // start cannot read would lose every entry in it.
        if (!AllFit(entries)) {
            throw std::system_error(std::make_error_code(std::errc::invalid_argument));
        }
        if (entries.empty()) {
            if (exists) {
                RemoveJournalFile(m_path);
            }
            return;
        }
        if (link) {
            RemoveJournalFile(m_path);
        }
        ReplaceFileAtomically(m_path, JournalText(entries));
    }

    JournalOwner Self() override { return CurrentJournalOwner(); }

    bool Alive(const JournalOwner& owner) override { return JournalOwnerRuns(owner); }

private:
    const std::string m_path;
};

}  // namespace

std::string JournalPath() {
    const std::string directory = StateFilesDirectory();
    return directory.empty() ? std::string() : directory + "display-journal";
}

std::unique_ptr<Journal> OpenJournal(const std::string& path) {
    std::string chosen = path.empty() ? JournalPath() : path;
    if (chosen.empty()) {
        return nullptr;
    }
    return std::make_unique<FileJournal>(std::move(chosen));
}
