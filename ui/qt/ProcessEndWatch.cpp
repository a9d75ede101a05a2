/*
 * Turns the end of a set of processes into one callback. Watch opens a descriptor and a notifier
 * for each process, OneEnded retires them one by one, and the last one queues Finish, which clears
 * up and calls back. Each queued or signalled step carries the number of its watch and does
 * nothing once that number is out of date.
 */
#include "ui/qt/ProcessEndWatch.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <QMetaObject>
#include <QSocketNotifier>

#include <cerrno>
#include <utility>

namespace {

int PidfdOpen(ProcessId pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
#else
    // Any error but ESRCH makes Watch skip the process without counting it as ended.
    errno = ENOSYS;
    return -1;
#endif
}

}  // namespace

ProcessEndWatch::ProcessEndWatch(std::function<void()> ended, QObject* parent)
    : QObject(parent), m_ended(std::move(ended)) {}

ProcessEndWatch::~ProcessEndWatch() {
    Clear();
}

void ProcessEndWatch::Clear() {
    for (const Entry& entry : m_entries) {
        if (entry.notifier != nullptr) {
            // The notifier is disabled before its descriptor is closed, so it never polls a closed
            // or reused number.
            entry.notifier->setEnabled(false);
            entry.notifier->deleteLater();
        }
        if (entry.fd >= 0) {
            close(entry.fd);
        }
    }
    m_entries.clear();
    m_left = 0;
}

void ProcessEndWatch::Watch(const std::vector<ProcessId>& pids) {
    Clear();
    const unsigned watch = ++m_watch;
    bool anyEnded = false;
    for (const ProcessId pid : pids) {
        const int fd = PidfdOpen(pid);
        if (fd < 0) {
            anyEnded = anyEnded || errno == ESRCH;  // gone between the tick and now
            continue;
        }
        auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this, watch, fd] { OneEnded(watch, fd); });
        m_entries.push_back(Entry{fd, notifier});
        ++m_left;
    }
    if (m_left == 0 && anyEnded) {
        // Every process to watch has ended already: the end is reported from the event loop, as any other.
        QMetaObject::invokeMethod(
            this, [this, watch] { Finish(watch); }, Qt::QueuedConnection);
    }
}

void ProcessEndWatch::OneEnded(unsigned watch, int fd) {
    if (watch != m_watch) {
        return;
    }
    // With three processes, one already gone at the start, `m_left` begins at 2 and the second end
    // brings it to 0.
    for (Entry& entry : m_entries) {
        if (entry.fd == fd && entry.notifier != nullptr) {
            entry.notifier->setEnabled(false);
            entry.notifier->deleteLater();
            entry.notifier = nullptr;
            close(entry.fd);
            entry.fd = -1;
            --m_left;
        }
    }
    if (m_left == 0) {
        // Run after this notifier's signal has returned: the tick that follows replaces the watch.
        QMetaObject::invokeMethod(
            this, [this, watch] { Finish(watch); }, Qt::QueuedConnection);
    }
}

void ProcessEndWatch::Finish(unsigned watch) {
    if (watch != m_watch) {
        return;
    }
    // Clearing comes before the callback, which may call Watch again; clearing afterwards would
    // drop the new entries.
    Clear();
    ++m_watch;  // once per Watch
    m_ended();
}
