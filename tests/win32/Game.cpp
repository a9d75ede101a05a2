// A stand-in for a game for the presence check: sleeps for argv[1] milliseconds (one minute by default).

#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv) {
    const unsigned long milliseconds = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 60000;
    Sleep(static_cast<DWORD>(milliseconds));
    return 0;
}
