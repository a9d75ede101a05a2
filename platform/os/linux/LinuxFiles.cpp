// Files on Linux: where the program lives, reading a file whole, and replacing a file so that a failure leaves
// the old one whole.

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/os/Files.h"
#include "platform/os/linux/XdgConfigHome.h"

namespace {

[[noreturn]] void ThrowErrno(int error) {
    throw std::system_error(error, std::generic_category());
}

// The directory of `path` (for opening) and its file name.
struct SplitPath {
    explicit SplitPath(const std::string& path) {
        const std::size_t slash = path.rfind('/');
        if (slash == std::string::npos) {
            directory.assign(1, '.');
            name = path;
        } else {
            directory = path.substr(0, slash == 0 ? 1 : slash);
            name = path.substr(slash + 1);
        }
    }
    std::string directory;
    std::string name;
};

// The letters of a temporary file's random part, and how many it has.
constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kRandomLength = 6;

// Creates a new, unique file ".<name>.XXXXXX" beside the target and returns its descriptor. The file is
// created with mode 0666 so that the umask and the directory's default ACL apply as for any new file.
int CreateTemporary(const std::string& directory, const std::string& name, std::string& tempPath) {
    std::string prefix = directory;
    if (prefix.back() != '/') {
        prefix += '/';
    }
    prefix += '.';
    prefix += name;
    prefix += '.';
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[kRandomLength];
        if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
            // Without random bytes, the pid and the attempt still give distinct names for one process.
            for (std::size_t i = 0; i < sizeof random; ++i) {
                random[i] = static_cast<unsigned char>((getpid() >> (i * 5)) + attempt * 7 + i);
            }
        }
        tempPath = prefix;
        for (unsigned char byte : random) {
            tempPath += kLetters[byte % (sizeof kLetters - 1)];
        }
        const int fd = open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

// True when `entry` is a name CreateTemporary gives for the target `name`: ".<name>." and six of kLetters.
bool IsTemporaryName(std::string_view entry, std::string_view name) {
    if (entry.size() != name.size() + 2 + kRandomLength || entry.front() != '.' ||
        entry.substr(1, name.size()) != name || entry[name.size() + 1] != '.') {
        return false;
    }
    for (const char c : entry.substr(name.size() + 2)) {
        if (std::string_view(kLetters).find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// Removes the temporary files that saves of `name` stopped half-way (killed, or the power gone) have left in
// the directory open as `dirFd`. Only names of exactly our pattern for this target go, and only regular
// files of this user: a link is never followed (unlinkat removes a link itself, should one take a name's
// place meanwhile), and another user's file or a directory stays. Failures change nothing for the save.
void RemoveStaleTemporaries(int dirFd, const std::string& name) {
    const int listFd = dup(dirFd);
    DIR* dir = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (dir == nullptr) {
        if (listFd >= 0) {
            close(listFd);
        }
        return;
    }
    const uid_t user = geteuid();
    while (const dirent* entry = readdir(dir)) {
        if (!IsTemporaryName(entry->d_name, name)) {
            continue;
        }
        struct stat st {};
        if (fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_uid == user) {
            unlinkat(dirFd, entry->d_name, 0);
        }
    }
    closedir(dir);
}

// The most links followed to the file a write goes to, as the system's own bound on a path's links.
constexpr int kMaxLinks = 40;

// The file a replacement of `path` writes: `path` itself, or, when it is a symbolic link (a dotfile manager's,
// say), the end of its chain of links, a relative link read from the folder of the link that holds it. The
// link stays as it is and its target is replaced in the target's own folder; a link to a file that does not
// exist yet creates it there.
std::string WriteTarget(const std::string& path) {
    std::string current = path;
    for (int links = 0; links <= kMaxLinks; ++links) {
        struct stat st {};
        if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return current;
        }
        std::string target(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 4096, '\0');
        const ssize_t n = readlink(current.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<std::size_t>(n) >= target.size()) {
            ThrowErrno(n < 0 ? errno : ENAMETOOLONG);  // the link changed while it was read
        }
        target.resize(static_cast<std::size_t>(n));
        if (target.empty()) {
            ThrowErrno(ENOENT);
        }
        if (target.front() != '/') {
            const std::size_t slash = current.rfind('/');
            target.insert(0, slash == std::string::npos ? std::string() : current.substr(0, slash + 1));
        }
        current = std::move(target);
    }
    ThrowErrno(ELOOP);
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

// Without /proc the directory is empty, and the callers' relative paths then name the current directory.
std::string ExecutableDirectory() {
    const std::string link = ExecutablePath();
    const std::size_t slash = link.rfind('/');
    return slash == std::string::npos ? std::string() : link.substr(0, slash + 1);
}

bool ReadExistingFile(const std::string& path, std::string& bytes) {
    // NOTE: O_NONBLOCK keeps open() from waiting for a writer when the path names a FIFO (or a link to one),
    // and O_NOCTTY keeps a terminal from becoming ours; whatever was opened is then looked at before a byte
    // is read. On a regular file O_NONBLOCK changes nothing.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            return false;
        }
        ThrowErrno(errno);
    }
    struct stat st {};
    int error = fstat(fd, &st) != 0 ? errno : 0;
    if (error == 0 && !S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? EISDIR : ENOTSUP;
    }
    if (error == 0 && st.st_size > static_cast<off_t>(MaxReadFileSize)) {
        error = EFBIG;
    }
    std::string text;
    if (error == 0) {
        text.reserve(static_cast<std::size_t>(st.st_size));
    }
    char buffer[16384];
    // One byte beyond the bound tells a file that has grown past it (or whose size the system does not
    // tell, as in /proc) from one that ends there.
    while (error == 0 && text.size() <= MaxReadFileSize) {
        const std::size_t room = MaxReadFileSize + 1 - text.size();
        const ssize_t n = read(fd, buffer, room < sizeof buffer ? room : sizeof buffer);
        if (n < 0) {
            if (errno != EINTR) {
                error = errno;
            }
            continue;
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    if (error == 0 && text.size() > MaxReadFileSize) {
        error = EFBIG;
    }
    close(fd);
    if (error != 0) {
        ThrowErrno(error);
    }
    bytes = std::move(text);
    return true;
}

void ReplaceFileAtomically(const std::string& linkOrFile, std::string_view bytes) {
    const std::string path = WriteTarget(linkOrFile);
    const SplitPath split(path);
    const std::string& directory = split.directory;
    const std::string& name = split.name;

    // NOTE: rename() needs only the directory to be writable, so it would silently replace a file the
    // user has made read-only; such a target is refused as a plain write to it would be.
    struct stat old {};
    const bool exists = stat(path.c_str(), &old) == 0;
    if (exists && faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 &&
        (errno == EACCES || errno == EPERM || errno == EROFS)) {
        ThrowErrno(errno);
    }

    std::string tempPath;
    const int fd = CreateTemporary(directory, name, tempPath);
    if (fd < 0) {
        ThrowErrno(errno);
    }

    int error = 0;
    if (!WriteAll(fd, bytes) || fsync(fd) != 0 || (exists && fchmod(fd, old.st_mode & 07777) != 0)) {
        error = errno;
    }
    if (close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && rename(tempPath.c_str(), path.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        unlink(tempPath.c_str());
        ThrowErrno(error);
    }

    // The rename itself reaches the disk with the directory; a failure here no longer risks the data.
    const int dirFd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        RemoveStaleTemporaries(dirFd, name);
        close(dirFd);
    }
}

std::string XdgConfigHome() {
    // NOTE: a relative XDG_CONFIG_HOME is invalid and must be ignored, as the base-directory rules say.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (config != nullptr && config[0] == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        if (home != nullptr && home[0] != '\0') {
            base = home;
        } else if (const passwd* user = getpwuid(getuid()); user != nullptr && user->pw_dir != nullptr) {
            base = user->pw_dir;
        }
        if (base.empty()) {
            return {};  // nowhere to go: the caller's relative paths then name the current directory
        }
        if (base.back() != '/') {
            base += '/';
        }
        base += ".config";
    }
    if (base.back() != '/') {
        base += '/';
    }
    return base;
}

std::string UserFilesDirectory() {
    return XdgConfigHome() + "vantrel/";
}

std::string ExecutablePath() {
    std::string link(4096, '\0');
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", link.data(), link.size());
        if (n < 0) {
            return {};
        }
        if (static_cast<std::size_t>(n) < link.size()) {
            link.resize(static_cast<std::size_t>(n));
            // NOTE: once a package upgrade has replaced the running file, the link names the old one with
            // " (deleted)" appended; the installed program is the file at the path without it.
            constexpr std::string_view kDeleted = " (deleted)";
            struct stat st {};
            if (link.ends_with(kDeleted) && lstat(link.c_str(), &st) != 0) {
                link.resize(link.size() - kDeleted.size());
            }
            return link;
        }
        link.resize(link.size() * 2);
    }
}

void CreateDirectories(const std::string& directory) {
    // Each prefix ending before a "/" is made in turn, so that missing parents get the same owner-only mode.
    std::string path = directory;
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string prefix = path.substr(0, end);
        if (!prefix.empty() && mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            ThrowErrno(errno);
        }
        if (end == std::string::npos) {
            break;
        }
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        ThrowErrno(errno);
    }
    if (!S_ISDIR(st.st_mode)) {
        ThrowErrno(ENOTDIR);
    }
}

void CheckPrivateDirectory(const std::string& directory) {
    struct stat st {};
    if (stat(directory.c_str(), &st) != 0) {
        ThrowErrno(errno);
    }
    // As for the single-instance channel: another user's folder, or one others may write to, could hold files
    // put there for us.
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 022) != 0) {
        ThrowErrno(EACCES);
    }
}

bool SameFilePath(const std::string& a, const std::string& b) {
    return a == b;
}
