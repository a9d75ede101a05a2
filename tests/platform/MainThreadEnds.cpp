// A launcher's shape: the main thread ends after a moment while another thread goes on running.
//
//   MainThreadEnds SECONDS    the other thread sleeps SECONDS, then the process ends

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
    std::thread([seconds] {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        std::_Exit(0);
    }).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    pthread_exit(nullptr);
}
