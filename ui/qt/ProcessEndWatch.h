#pragma once

#include <QObject>

#include <functional>
#include <vector>

#include "platform/os/ProcessTable.h"

class QSocketNotifier;

// Watches processes end through their pidfds in the event loop: a pidfd turns readable when its process has
// ended. Once the last watched process has ended, `ended` runs, from the event loop and only once per Watch.
class ProcessEndWatch final : public QObject {
public:
    ProcessEndWatch(std::function<void()> ended, QObject* parent);
    ~ProcessEndWatch() override;

    // Watches `pids` in place of the processes watched before; an empty list ends the watch. A process that has
    // ended already counts as ended; one without a pidfd (a kernel without pidfd_open) is not watched.
    void Watch(const std::vector<ProcessId>& pids);

private:
    struct Entry {
        int fd;
        QSocketNotifier* notifier;
    };
    std::function<void()> m_ended;
    std::vector<Entry> m_entries;
    int m_left = 0;        // watched processes that still run
    unsigned m_watch = 0;  // counts the calls of Watch, so that a stale end is ignored

    void Clear();
    void OneEnded(unsigned watch, int fd);
    void Finish(unsigned watch);
};
