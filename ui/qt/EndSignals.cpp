#include "ui/qt/EndSignals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iterator>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe between the handler and the event loop; the handler may touch nothing else.
int g_pipe[2] = {-1, -1};
struct sigaction g_previous[std::size(kSignals)];
bool g_caught[std::size(kSignals)] = {};

void OnSignal(int number) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // NOTE: a full pipe already holds a wake-up, so a byte lost here changes nothing.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

// Whether an EndSignals object reads the pipe.
bool g_notifierTaken = false;

void RestorePrevious() {
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        if (g_caught[i]) {
            ::sigaction(kSignals[i], &g_previous[i], nullptr);
            g_caught[i] = false;
        }
    }
}

// Whether the handlers of the pipe's current life are all in place.
bool g_installed = false;

}  // namespace

bool EndSignals::CatchFromNow() {
    if (g_pipe[0] >= 0) {
        return g_installed;
    }
    if (::pipe2(g_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return false;
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    g_installed = true;
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        // A signal the starter chose to ignore (nohup ignores SIGHUP) stays ignored.
        if (::sigaction(kSignals[i], nullptr, &g_previous[i]) != 0) {
            g_installed = false;
            continue;
        }
        if (g_previous[i].sa_handler == SIG_IGN) {
            continue;
        }
        g_caught[i] = ::sigaction(kSignals[i], &action, nullptr) == 0;
        g_installed = g_caught[i] && g_installed;
    }
    return g_installed;
}

EndSignals::EndSignals(std::function<void(int)> onEnd, QObject* parent) : QObject(parent), m_onEnd(std::move(onEnd)) {
    if (g_notifierTaken) {
        return;
    }
    m_installed = CatchFromNow();
    if (g_pipe[0] < 0) {
        return;
    }
    g_notifierTaken = true;
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &EndSignals::Arrived);
}

EndSignals::~EndSignals() {
    if (g_pipe[0] < 0 || m_notifier == nullptr) {
        return;
    }
    RestorePrevious();
    delete m_notifier;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
    g_installed = false;
    g_notifierTaken = false;
}

void EndSignals::Arrived() {
    unsigned char byte = 0;
    int number = 0;
    while (::read(g_pipe[0], &byte, 1) == 1) {
        number = number == 0 ? byte : number;
    }
    if (number == 0) {
        return;
    }
    RestorePrevious();
    m_notifier->setEnabled(false);
    if (m_onEnd) {
        m_onEnd(number);
    }
}
