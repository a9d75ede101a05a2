#pragma once

#include <windows.h>

#include <string>

// The single-instance rule: one instance per executable path, compared without regard to
// case as Windows compares paths. A named mutex in the session's local namespace marks the running instance;
// a message-only window of a class named after the same path receives the command line of later starts. That
// window cannot be closed from outside (WM_CLOSE is refused, a WM_NCDESTROY that does not end it changes
// nothing), and should it be destroyed all the same it is made again, so that later starts still hand over.
class SingleInstance {
public:
    SingleInstance();
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Returns true when this process is the first instance of its executable path. Touches no window or file.
    bool First();
    // Hands `commandLine` over to the first instance and lets it come to the front; waits a few seconds for
    // an instance that is still starting. Returns false when no instance answered.
    bool HandOver(const std::string& commandLine);
    // Starts receiving hand-overs: each one posts `message` to `window`. With no window, makes the receiver
    // again for the window and message given before, when it has been destroyed.
    void Listen(HWND window, UINT message);

    // The key of this executable path: 16 hexadecimal digits.
    const std::wstring& Key() const { return m_key; }

    // Where hand-overs go, and the window that receives them; the window's data points here.
    struct Receiver {
        HWND Window = nullptr;
        UINT Message = 0;
        HWND Handle = nullptr;
        bool Closing = false;
    };

private:
    // Makes the receiving window; false when the system refuses.
    bool MakeReceiver();

    std::wstring m_key;
    HANDLE m_mutex = nullptr;
    Receiver m_receiver;
};
