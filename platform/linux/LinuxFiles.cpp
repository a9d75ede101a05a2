// Files on Linux: where the program lives, reading a file whole, and replacing a file so that a failure leaves
// the old one whole.

#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

#include "platform/Files.h"
#include "platform/linux/XdgConfigHome.h"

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

// Creates a new, unique file ".<name>.XXXXXX" beside the target and returns its descriptor. The file is
// created with mode 0666 so that the umask and the directory's default ACL apply as for any new file.
int CreateTemporary(const std::string& directory, const std::string& name, std::string& tempPath) {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string prefix = directory;
    if (prefix.back() != '/') {
        prefix += '/';
    }
    prefix += '.';
    prefix += name;
    prefix += '.';
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[6];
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

std::string ExecutableDirectory() {
    std::string link(4096, '\0');
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", link.data(), link.size());
        if (n < 0) {
            return {};  // no /proc: the caller's relative paths then name the current directory
        }
        if (static_cast<std::size_t>(n) < link.size()) {
            link.resize(static_cast<std::size_t>(n));
            break;
        }
        link.resize(link.size() * 2);
    }
    const std::size_t slash = link.rfind('/');
    return slash == std::string::npos ? std::string() : link.substr(0, slash + 1);
}

bool ReadExistingFile(const std::string& path, std::string& bytes) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            return false;
        }
        ThrowErrno(errno);
    }
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            close(fd);
            ThrowErrno(error);
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    bytes = std::move(text);
    return true;
}

void ReplaceFileAtomically(const std::string& path, std::string_view bytes) {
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
