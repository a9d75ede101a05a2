#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/os/ProcessEndWatch.h"

namespace {

int PidfdOpen(ProcessId pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

// The epoll data of the "every process had ended already" notice; a pidfd's is the descriptor itself.
constexpr std::uint64_t kAlreadyTag = std::uint64_t(1) << 32;

// A pidfd turns readable when its process has ended (a zombie counts: it runs no more). Every watched pidfd
// sits in one epoll descriptor, which is what the event loop watches; an eventfd beside them tells an end
// that came before the watch.
class LinuxProcessEndWatch final : public ProcessEndWatch {
public:
    LinuxProcessEndWatch() {
        m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
        m_already = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (m_epoll >= 0 && m_already >= 0) {
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u64 = kAlreadyTag;
            ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_already, &event);
        }
    }

    ~LinuxProcessEndWatch() override {
        Clear();
        for (const int descriptor : {m_already, m_epoll}) {
            if (descriptor >= 0) {
                ::close(descriptor);
            }
        }
    }

    void Watch(const std::vector<ProcessId>& pids) override {
        Clear();
        if (m_epoll < 0 || m_already < 0) {
            return;
        }
        bool anyEnded = false;
        for (const ProcessId pid : pids) {
            const int fd = PidfdOpen(pid);
            if (fd < 0) {
                anyEnded = anyEnded || errno == ESRCH;  // gone between the tick and now
                continue;
            }
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u64 = std::uint64_t(fd);
            ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event);
            m_pidfds.push_back(fd);
        }
        m_watching = !m_pidfds.empty();
        if (!m_watching && anyEnded) {
            // Every process to watch has ended already: the end is told through the event loop, as any other.
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(m_already, &one, sizeof one);
        }
    }

    int EventDescriptor() const override { return m_already >= 0 ? m_epoll : -1; }

    bool TakeEnded() override {
        if (m_epoll < 0) {
            return false;
        }
        bool ended = false;
        epoll_event events[64];
        int count;
        while ((count = ::epoll_wait(m_epoll, events, int(std::size(events)), 0)) > 0) {
            for (int i = 0; i < count; ++i) {
                if (events[i].data.u64 == kAlreadyTag) {
                    std::uint64_t value = 0;
                    ended = ::read(m_already, &value, sizeof value) == sizeof value || ended;
                    continue;
                }
                // The descriptor is closed before the tick looks for the process again.
                const int fd = int(events[i].data.u64);
                Forget(fd);
                if (m_watching && m_pidfds.empty()) {
                    m_watching = false;  // once per Watch
                    ended = true;
                }
            }
        }
        return ended;
    }

private:
    void Forget(int fd) {
        for (auto it = m_pidfds.begin(); it != m_pidfds.end(); ++it) {
            if (*it == fd) {
                ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
                ::close(fd);
                m_pidfds.erase(it);
                return;
            }
        }
    }

    void Clear() {
        for (const int fd : m_pidfds) {
            ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
            ::close(fd);
        }
        m_pidfds.clear();
        m_watching = false;
        if (m_already >= 0) {
            std::uint64_t value = 0;
            [[maybe_unused]] const ssize_t n = ::read(m_already, &value, sizeof value);  // a notice of the old watch
        }
    }

    int m_epoll = -1;
    int m_already = -1;
    std::vector<int> m_pidfds;  // the watched processes that still run
    bool m_watching = false;    // a watch whose end has not been told yet
};

}  // namespace

std::unique_ptr<ProcessEndWatch> OpenProcessEndWatch() {
    return std::make_unique<LinuxProcessEndWatch>();
}
