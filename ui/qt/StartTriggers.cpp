/*
 * Turns new windows and opened executables into calls of `look`. A socket notifier wakes the
 * handler of its watch, the handler takes the news and arms single-shot timers, and the timers
 * make the calls. Either watch can be null; it then gets no notifier, and its handler does not
 * run.
 */
#include "ui/qt/StartTriggers.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

QTimer* SingleShot(int ms, QObject* parent, const std::function<void()>& fire) {
    auto* timer = new QTimer(parent);
    timer->setSingleShot(true);
    timer->setInterval(ms);
    QObject::connect(timer, &QTimer::timeout, parent, fire);
    return timer;
}

// Starts `timer` unless it runs already, so that a burst of events gives one look.
void Arm(QTimer* timer) {
    // A running timer is not restarted, so steady events cannot put a look off: at 30 ms, events
    // at 0, 10 and 20 give one look at about 30, not 50.
    if (!timer->isActive()) {
        timer->start();
    }
}

}  // namespace

StartTriggers::StartTriggers(std::function<void(const std::vector<ProcessId>&)> look, const std::string& storePath,
                             QObject* parent)
    : QObject(parent), m_look(std::move(look)) {
    m_now = SingleShot(0, this, [this] {
        // The list is emptied before the look, so windows reported while it runs wait for the next
        // one.
        const std::vector<ProcessId> pids = std::exchange(m_newWindows, {});
        m_look(pids);
    });
    const auto lookAll = [this] { m_look({}); };
    m_soon = SingleShot(3, this, lookAll);
    m_again = SingleShot(30, this, lookAll);
    m_later = SingleShot(150, this, lookAll);
    // The watch needs no null test here, since only Seen arms this timer, and only when the watch
    // exists.
    m_save = SingleShot(2000, this, [this] { m_executables->Save(); });

    m_windows = OpenNewWindowWatch();
    if (m_windows != nullptr) {
        m_windowNotifier = new QSocketNotifier(m_windows->Descriptor(), QSocketNotifier::Read, this);
        connect(m_windowNotifier, &QSocketNotifier::activated, this, &StartTriggers::WindowNews);
    }
    m_executables = OpenExecOpenWatch(storePath);
    if (m_executables != nullptr) {
        m_executableNotifier = new QSocketNotifier(m_executables->Descriptor(), QSocketNotifier::Read, this);
        connect(m_executableNotifier, &QSocketNotifier::activated, this, &StartTriggers::ExecutableNews);
    }
}

// The members, and the watches with them, are destroyed before QObject deletes its children, so
// the notifiers are deleted by hand.
StartTriggers::~StartTriggers() {
    if (m_save->isActive() && m_executables != nullptr) {
        m_executables->Save();  // what was seen last is kept for the next start
    }
    // The notifiers go before the descriptors they watch.
    delete m_windowNotifier;
    delete m_executableNotifier;
}

void StartTriggers::Seen(const std::vector<ProcessId>& pids) {
    if (m_executables != nullptr && !pids.empty() && m_executables->Seen(pids)) {
        Arm(m_save);
    }
}

void StartTriggers::WindowNews() {
    const std::vector<ProcessId> pids = m_windows->TakeNews();
    for (const ProcessId pid : pids) {
        // With 9 waiting, news of 7, 7 and 9 adds a single 7.
        if (std::find(m_newWindows.begin(), m_newWindows.end(), pid) == m_newWindows.end()) {
            m_newWindows.push_back(pid);
        }
    }
    // Without pids there must be no look from here, as an empty list would ask for every process.
    if (!pids.empty()) {
        Arm(m_now);
    }
    if (m_windows->Descriptor() < 0) {
        m_windowNotifier->setEnabled(false);  // the server has gone: its descriptor would stay readable
    }
}

void StartTriggers::ExecutableNews() {
    if (m_executables->TakeEvents()) {
        // An opening at 0 gives looks at about 3, 30 and 150 ms. Another at 10 ms adds one at
        // about 13 and shares the later two.
        Arm(m_soon);
        Arm(m_again);
        Arm(m_later);
    }
    if (m_executables->Descriptor() < 0) {
        m_executableNotifier->setEnabled(false);
    }
}
