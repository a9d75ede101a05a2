// A process that takes part in the single-instance rule like the program does, for the tests; its event loop
// is a plain poll over the channel's descriptor and stdin, as any front end's loop could be:
//
//   instance-probe KEY-PATH [ARGS...]   checks in under KEY-PATH; prints "handed-over" and ends with 0 when
//                                        another instance runs, else prints "registered", then one line
//                                        "received A|B|..." per request, answered with status 0, until stdin
//                                        closes or it is killed; a request whose first argument is "--rate" is a
//                                        launch: "launch ID from PID", answered "held ID" on stdout and kept
//                                        open, and "ended ID" when its end is told
//   instance-probe --ask KEY-PATH [ARGS...]
//                                        asks the instance under KEY-PATH: "no instance", or "answer S|OUT|ERR";
//                                        then for a launch "holding", and on an "e" on stdin ends it with
//                                        status 7 ("done"); when stdin closes it ends without telling
//   instance-probe --lock FILE          takes the lock of FILE as a start does, prints "locked" and waits to be
//                                        killed
//   instance-probe --nofile N [--hog] KEY-PATH [ARGS...]
//                                        the same as the first form, with at most N file descriptors; with
//                                        --hog, once registered it opens descriptors until none is left and
//                                        prints "hogging", and gives them back on an "r" on stdin
//                                        ("released")
//   instance-probe --squat SOCKET...     another user's process: binds each SOCKET (a path, its folder made
//                                        open to all when missing), prints "squatting", then "got N" for
//                                        every N bytes anyone sends it, until killed
//   instance-probe --send SOCKET [ARGS...]
//                                        hands ARGS over on SOCKET directly; prints "acknowledged" when the
//                                        answer came, else "unanswered"
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/InstanceMessage.h"
#include "platform/os/SingleInstance.h"

namespace {

void Say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

sockaddr_un Address(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

std::string Folder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

int Squat(const std::vector<std::string>& paths) {
    std::vector<pollfd> watched;
    for (const std::string& path : paths) {
        const std::string folder = Folder(path);
        if (::mkdir(folder.c_str(), 0777) == 0) {
            ::chmod(folder.c_str(), 0777);
        }
        const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un address = Address(path);
        ::unlink(path.c_str());
        if (descriptor < 0 || ::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::chmod(path.c_str(), 0777) != 0 || ::listen(descriptor, 16) != 0) {
            Say("cannot squat " + path + ": " + std::strerror(errno));
            return 1;
        }
        watched.push_back({descriptor, POLLIN, 0});
    }
    const std::size_t listening = watched.size();
    Say("squatting");
    for (;;) {
        if (::poll(watched.data(), watched.size(), -1) <= 0) {
            continue;
        }
        for (std::size_t i = 0; i < watched.size(); ++i) {
            if ((watched[i].revents & (POLLIN | POLLHUP)) == 0) {
                continue;
            }
            if (i < listening) {
                const int client = ::accept4(watched[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) {
                    watched.push_back({client, POLLIN, 0});
                }
                continue;
            }
            char block[65536];
            const ssize_t n = ::read(watched[i].fd, block, sizeof block);
            if (n > 0) {
                Say("got " + std::to_string(n));
            } else {
                ::close(watched[i].fd);
                watched[i].fd = -1;
            }
        }
    }
}

int Send(const std::string& path, const std::vector<std::string>& arguments) {
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = Address(path);
    if (descriptor >= 0 && ::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        InstanceMessage request;
        request.Arguments = arguments;
        const std::string message = EncodeMessage(request);
        if (::send(descriptor, message.data(), message.size(), MSG_NOSIGNAL) == ssize_t(message.size())) {
            pollfd entry{descriptor, POLLIN, 0};
            char receipt = 0;
            if (::poll(&entry, 1, 2000) > 0 && ::recv(descriptor, &receipt, 1, 0) == 1) {
                Say("acknowledged");
                return 0;
            }
        }
    }
    Say("unanswered");
    return 0;
}

std::string Joined(const std::vector<std::string>& arguments) {
    std::string text;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        text += (i > 0 ? "|" : "") + arguments[i];
    }
    return text;
}

std::string Visible(std::string text) {
    for (char& c : text) {
        c = c == '\n' ? '/' : c;
    }
    return text;
}

int Ask(const std::string& key, const std::vector<std::string>& arguments) {
    const std::unique_ptr<InstanceCall> call = OpenSingleInstance(key)->Ask(arguments);
    if (call == nullptr) {
        Say("no instance");
        return 0;
    }
    const InstanceAnswer& answer = call->Answer();
    Say("answer " + std::to_string(answer.Status) + "|" + Visible(answer.Out) + "|" + Visible(answer.Err));
    if (arguments.empty() || arguments[0] != "--rate") {
        return 0;
    }
    Say("holding");
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) == 1) {
        if (byte == 'e') {
            call->End(7);
            Say("done");
            return 0;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.empty()) {
        std::fputs("usage: instance-probe KEY-PATH [ARGS...] | --lock FILE\n", stderr);
        return 2;
    }
    if (arguments[0] == "--lock") {
        const int descriptor = ::open(arguments.at(1).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (descriptor < 0 || ::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
            return 1;
        }
        Say("locked");
        ::pause();
        return 0;
    }
    if (arguments[0] == "--squat") {
        return Squat({arguments.begin() + 1, arguments.end()});
    }
    if (arguments[0] == "--ask") {
        return Ask(arguments.at(1), {arguments.begin() + 2, arguments.end()});
    }
    if (arguments[0] == "--send") {
        return Send(arguments.at(1), {arguments.begin() + 2, arguments.end()});
    }
    if (arguments[0] == "--nofile") {
        const rlim_t count = std::strtoul(arguments.at(1).c_str(), nullptr, 10);
        const rlimit limit{count, count};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            std::perror("setrlimit");
            return 1;
        }
        arguments.erase(arguments.begin(), arguments.begin() + 2);
    }
    const bool hog = !arguments.empty() && arguments[0] == "--hog";
    if (hog) {
        arguments.erase(arguments.begin());
    }

    const std::unique_ptr<SingleInstance> instances = OpenSingleInstance(arguments.at(0));
    if (!instances->Check({arguments.begin() + 1, arguments.end()})) {
        Say("handed-over");
        return 0;
    }
    Say("registered");
    std::vector<int> hogged;
    if (hog) {
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
            hogged.push_back(fd);
        }
        Say("hogging");
    }
    for (;;) {
        pollfd watched[] = {{STDIN_FILENO, POLLIN, 0}, {instances->EventDescriptor(), POLLIN, 0}};
        if (::poll(watched, 2, -1) <= 0) {
            continue;
        }
        if (watched[1].revents & POLLIN) {
            for (const InstanceRequest& received : instances->TakeArrived()) {
                const std::string id = std::to_string(received.Id);
                if (!received.Arguments.empty() && received.Arguments[0] == "--rate") {
                    Say("launch " + id + " from " + std::to_string(received.Sender));
                    instances->Answer(received.Id, InstanceAnswer{0, "held " + id + "\n", ""}, true);
                    continue;
                }
                Say("received " + Joined(received.Arguments));
                instances->Answer(received.Id, InstanceAnswer{}, false);
            }
            for (const std::uint64_t ended : instances->TakeEnded()) {
                Say("ended " + std::to_string(ended));
            }
        }
        if (watched[0].revents & (POLLIN | POLLHUP)) {
            char byte;
            if (::read(STDIN_FILENO, &byte, 1) <= 0) {
                return 0;
            }
            if (byte == 'r' && !hogged.empty()) {
                for (const int fd : hogged) {
                    ::close(fd);
                }
                hogged.clear();
                Say("released");
            }
        }
    }
}
