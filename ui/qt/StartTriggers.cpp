#include "ui/qt/StartTriggers.h"

#include <QSocketNotifier>
#include <QTimer>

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
    if (!timer->isActive()) {
        timer->start();
    }
}

}  // namespace

StartTriggers::StartTriggers(std::function<void()> lookNow, const std::string& storePath, QObject* parent)
    : QObject(parent), m_lookNow(std::move(lookNow)) {
    const auto look = [this] { m_lookNow(); };
    m_now = SingleShot(0, this, look);
    m_soon = SingleShot(3, this, look);
    m_again = SingleShot(30, this, look);
    m_later = SingleShot(150, this, look);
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
    if (!m_windows->TakeNews().empty()) {
        Arm(m_now);
    }
    if (m_windows->Descriptor() < 0) {
        m_windowNotifier->setEnabled(false);  // the server has gone: its descriptor would stay readable
    }
}

void StartTriggers::ExecutableNews() {
    if (m_executables->TakeEvents()) {
        Arm(m_soon);
        Arm(m_again);
        Arm(m_later);
    }
    if (m_executables->Descriptor() < 0) {
        m_executableNotifier->setEnabled(false);
    }
}
