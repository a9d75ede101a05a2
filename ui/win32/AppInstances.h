#pragma once

#include <windows.h>

#include <string>

// The single-instance rule (JvAppInstances1): one instance per executable path, compared without regard to
// case as Windows compares paths. A named mutex in the session's local namespace marks the running instance;
// a message-only window of a class named after the same path receives the command line of later starts.
class TJvAppInstances {
public:
    TJvAppInstances();
    ~TJvAppInstances();
    TJvAppInstances(const TJvAppInstances&) = delete;
    TJvAppInstances& operator=(const TJvAppInstances&) = delete;

    // Returns true when this process is the first instance of its executable path. Touches no window or file.
    bool First();
    // Hands `commandLine` over to the first instance and lets it come to the front; waits a few seconds for
    // an instance that is still starting. Returns false when no instance answered.
    bool HandOver(const std::string& commandLine);
    // Starts receiving hand-overs: each one posts `message` to `window`.
    void Listen(HWND window, UINT message);

    // The key of this executable path: 16 hexadecimal digits.
    const std::wstring& Key() const { return m_key; }

private:
    std::wstring m_key;
    HANDLE m_mutex = nullptr;
    HWND m_receiver = nullptr;
};
