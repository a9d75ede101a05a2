#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iterator>

#include "platform/os/EndSignals.h"

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe between the handler and the event loop; the handler may touch nothing else.
int g_pipe[2] = {-1, -1};
struct sigaction g_previous[std::size(kSignals)];
bool g_caught[std::size(kSignals)] = {};
// Whether the handlers of the pipe's current life are all in place.
bool g_installed = false;
// Whether an EndSignals object reads the pipe.
bool g_readerTaken = false;

void OnSignal(int number) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // NOTE: a full pipe already holds a wake-up, so a byte lost here changes nothing.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

void RestorePrevious() {
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        if (g_caught[i]) {
            ::sigaction(kSignals[i], &g_previous[i], nullptr);
            g_caught[i] = false;
        }
    }
}

class LinuxEndSignals final : public EndSignals {
public:
    LinuxEndSignals() {
        if (g_readerTaken) {
            return;
        }
        m_installed = CatchEndSignalsFromNow();
        if (g_pipe[0] < 0) {
            return;
        }
        g_readerTaken = true;
        m_reader = true;
    }

    ~LinuxEndSignals() override {
        if (!m_reader || g_pipe[0] < 0) {
            return;
        }
        RestorePrevious();
        ::close(g_pipe[0]);
        ::close(g_pipe[1]);
        g_pipe[0] = g_pipe[1] = -1;
        g_installed = false;
        g_readerTaken = false;
    }

    LinuxEndSignals(const LinuxEndSignals&) = delete;
    LinuxEndSignals& operator=(const LinuxEndSignals&) = delete;

    bool Installed() const override { return m_installed; }
    int EventDescriptor() const override { return m_reader && !m_arrived ? g_pipe[0] : -1; }

    int TakeArrived() override {
        if (!m_reader || m_arrived) {
            return 0;
        }
        unsigned char byte = 0;
        int number = 0;
        while (::read(g_pipe[0], &byte, 1) == 1) {
            number = number == 0 ? byte : number;
        }
        if (number == 0) {
            return 0;
        }
        RestorePrevious();
        m_arrived = true;
        return number;
    }

private:
    bool m_reader = false;
    bool m_installed = false;
    bool m_arrived = false;
};

}  // namespace

bool CatchEndSignalsFromNow() {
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
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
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

std::unique_ptr<EndSignals> OpenEndSignals() {
    return std::make_unique<LinuxEndSignals>();
}
