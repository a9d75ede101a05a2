#pragma once

#include <windows.h>

#include <memory>
#include <vector>

#include "platform/os/ProcessTable.h"

// Watches processes end through their handles: a thread-pool wait on each handle (RegisterWaitForSingleObject)
// posts `message` to `window` when its process has ended, so the end arrives in the message loop, modal loops
// included. The window hands each such message to OnMessage, which returns true once the last watched process
// of the current watch has ended.
class ProcessEndWatch {
public:
    ProcessEndWatch(HWND window, UINT message) : m_window(window), m_message(message) {}
    ~ProcessEndWatch();
    ProcessEndWatch(const ProcessEndWatch&) = delete;
    ProcessEndWatch& operator=(const ProcessEndWatch&) = delete;

    // Watches `pids` in place of the processes watched before; an empty list ends the watch. A process that has
    // ended already counts as ended; one that cannot be opened (another user's) is not watched.
    void Watch(const std::vector<ProcessId>& pids);

    // Takes one posted end (the message's wParam and lParam); true when every watched process has now ended.
    bool OnMessage(WPARAM wParam, LPARAM lParam);

private:
    struct Wait {
        ProcessEndWatch* owner;
        WPARAM watch;
        LPARAM index;
        HANDLE process;
        HANDLE wait;
    };
    static void CALLBACK Ended(void* context, BOOLEAN timedOut);
    void Clear();
    void Close(Wait& wait);

    HWND m_window;
    UINT m_message;
    WPARAM m_watch = 0;  // counts the calls of Watch, so that a stale end is ignored
    int m_left = 0;
    std::vector<std::unique_ptr<Wait>> m_waits;
};
