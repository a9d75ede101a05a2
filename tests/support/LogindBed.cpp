#include "tests/support/LogindBed.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

namespace vantrel_test {

namespace {

constexpr const char kName[] = "org.freedesktop.login1";
constexpr const char kPath[] = "/org/freedesktop/login1";
constexpr const char kInterface[] = "org.freedesktop.login1.Manager";
// Generous for a loaded machine: the bus starts in well under a second.
constexpr auto kStartTimeout = std::chrono::seconds(20);

constexpr const char kBusConfig[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";

bool OnPath(const char* tool) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && access((dir + "/" + tool).c_str(), X_OK) == 0) {
            return true;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return false;
}

void Check(int result, const char* what) {
    if (result < 0) {
        throw std::runtime_error(std::string("the logind stand-in: ") + what + " failed");
    }
}

}  // namespace

LogindBed::LogindBed() {
    if (!OnPath("dbus-daemon")) {
        m_missing = "dbus-daemon (Debian: dbus)";
        return;
    }
    m_dir = std::make_unique<TempDir>();
    const std::string socket = m_dir->File("system_bus_socket");
    std::string config = kBusConfig;
    config.replace(config.find("@SOCKET@"), 8, socket);
    WriteFileBytes(m_dir->Path() / "system.conf", config);
    m_address = "unix:path=" + socket;

    const std::string configArgument = "--config-file=" + m_dir->File("system.conf");
    const pid_t parent = getpid();
    m_pid = fork();
    if (m_pid < 0) {
        throw std::runtime_error("the logind stand-in's bus could not be started");
    }
    if (m_pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) {
            _exit(127);
        }
        // The bus's complaints about limits it may not raise for an ordinary user are of no interest.
        const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (quiet >= 0) {
            dup2(quiet, STDERR_FILENO);
        }
        execlp("dbus-daemon", "dbus-daemon", configArgument.c_str(), "--nofork", "--nopidfile",
               static_cast<char*>(nullptr));
        _exit(127);
    }

    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while ((m_logind = Connect()) == nullptr) {
        if (std::chrono::steady_clock::now() > deadline || waitpid(m_pid, nullptr, WNOHANG) != 0) {
            throw std::runtime_error("the logind stand-in's bus did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_other = Connect();
    if (m_other == nullptr) {
        throw std::runtime_error("the logind stand-in's second connection failed");
    }
    Check(sd_bus_request_name(m_logind, kName, 0), "taking logind's name");
}

LogindBed::~LogindBed() {
    sd_bus_flush_close_unref(m_other);
    sd_bus_flush_close_unref(m_logind);
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
}

sd_bus* LogindBed::Connect() {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) {
        return nullptr;
    }
    if (sd_bus_set_address(bus, m_address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
        sd_bus_unref(bus);
        return nullptr;
    }
    return bus;
}

void LogindBed::RoundTrip(sd_bus* bus) {
    sd_bus_message* reply = nullptr;
    Check(sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
                             nullptr, &reply, ""),
          "a round trip to the bus");
    sd_bus_message_unref(reply);
}

void LogindBed::PrepareForSleep(bool start, From from) {
    Check(sd_bus_emit_signal(Of(from), kPath, kInterface, "PrepareForSleep", "b", start ? 1 : 0), "a signal");
    RoundTrip(Of(from));
}

void LogindBed::SendMalformed() {
    Check(sd_bus_emit_signal(m_logind, kPath, kInterface, "PrepareForSleep", "s", "false"), "a malformed signal");
    RoundTrip(m_logind);
}

void LogindBed::HandOver() {
    Check(sd_bus_release_name(m_logind, kName), "giving logind's name up");
    Check(sd_bus_request_name(m_other, kName, 0), "taking logind's name");
    RoundTrip(m_logind);
    RoundTrip(m_other);
}

}  // namespace vantrel_test
