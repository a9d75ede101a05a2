/*
 * Runs a fixture script as a child process and talks to it over two pipes, one command line out
 * and one answer line back. The constructor forks and takes the first line as the verdict on the
 * start: an address, or what is missing. After that, each public command builds one line of text
 * and hands it to Obey, which blocks for the answer and throws unless it is "ok". Bytes read past
 * a newline wait in m_pending for the next ReadLine, so commands must go out one at a time.
 */
#include "tests/support/UPowerBed.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace vantrel_test {

namespace {

// Generous for a loaded machine: upowerd's start and a uevent's way through it take well under a second.
constexpr int kAnswerTimeoutMs = 30'000;

}  // namespace

UPowerBed::UPowerBed(bool withUPower) {
    int toChild[2];
    int fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
        throw std::runtime_error("no pipe for the power fixture");
    }
    const pid_t parent = getpid();
    m_pid = fork();
    if (m_pid < 0) {
        throw std::runtime_error("the power fixture could not be started");
    }
    if (m_pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The death signal only covers a parent that dies after prctl. If the test process died
        // between fork and prctl, the child already has another parent, and this check ends it.
        if (getppid() != parent) {
            _exit(127);
        }
        dup2(toChild[0], STDIN_FILENO);
        dup2(fromChild[1], STDOUT_FILENO);
        const char* script = VANTREL_UPOWER_TESTBED;
        if (withUPower) {
            execl(script, script, static_cast<char*>(nullptr));
        } else {
            execl(script, script, "--bus-only", static_cast<char*>(nullptr));
        }
        _exit(127);
    }
    // The parent drops its copies of the child's ends: while it held fromChild[1] open, read would
    // not report end of file after the fixture has gone.
    close(toChild[0]);
    close(fromChild[1]);
    m_in = toChild[1];
    m_out = fromChild[0];

    const std::string first = ReadLine();
    // rfind from position 0 matches at the very start only; 6 and 8 are the lengths of "ready "
    // and "missing ", so the rest of the line is kept.
    if (first.rfind("ready ", 0) == 0) {
        m_address = first.substr(6);
    } else if (first.rfind("missing ", 0) == 0) {
        m_missing = first.substr(8);
    } else {
        throw std::runtime_error("the power fixture did not start: " + (first.empty() ? "no answer" : first));
    }
}

UPowerBed::~UPowerBed() {
    if (m_in >= 0) {
        (void)!write(m_in, "quit\n", 5);
        close(m_in);
    }
    if (m_out >= 0) {
        close(m_out);
    }
    if (m_pid > 0) {
        // The fixture stops upowerd and the bus; a fixture that does not end in time is killed.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        // With WNOHANG, waitpid gives 0 while the child still runs; any other result, such as the
        // reaped child's id, ends the loop.
        while (waitpid(m_pid, nullptr, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

void UPowerBed::SetOnBattery(bool onBattery) {
    Obey(onBattery ? "battery" : "mains");
}

void UPowerBed::StopUPower() {
    Obey("stop-upower");
}

void UPowerBed::StartUPower() {
    Obey("start-upower");
}

void UPowerBed::StartUPowerSlow(int delayMs) {
    Obey("start-upower-slow " + std::to_string(delayMs));
}

void UPowerBed::RestartBus() {
    Obey("restart-bus");
}

void UPowerBed::Forge(const std::string& kind, int count) {
    Obey("forge " + kind + " " + std::to_string(count));
}

void UPowerBed::Obey(const std::string& command) {
    const std::string answer = Ask(command);
    if (answer != "ok") {
        throw std::runtime_error("the power fixture (" + command + "): " + (answer.empty() ? "no answer" : answer));
    }
}

std::string UPowerBed::Ask(const std::string& command) {
    const std::string line = command + "\n";
    if (write(m_in, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        return "failed the fixture has ended";
    }
    return ReadLine();
}

// One line of the fixture's output without its end; empty when it ends or says nothing in time.
std::string UPowerBed::ReadLine() {
    // One deadline spans all passes of the loop, so output that trickles in without a newline
    // cannot prolong the wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
    for (;;) {
        const size_t newline = m_pending.find('\n');
        if (newline != std::string::npos) {
            // If m_pending holds "ok", a newline and "re", this returns "ok" and leaves "re" as
            // the start of the next line.
            std::string line = m_pending.substr(0, newline);
            m_pending.erase(0, newline + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        pollfd wait{m_out, POLLIN, 0};
        if (left <= 0 || poll(&wait, 1, static_cast<int>(left)) <= 0) {
            return {};
        }
        char buffer[512];
        const ssize_t got = read(m_out, buffer, sizeof buffer);
        if (got <= 0) {
            return {};
        }
        m_pending.append(buffer, static_cast<size_t>(got));
    }
}

}  // namespace vantrel_test
