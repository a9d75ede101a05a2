#include "ui/win32/ProcessEndWatch.h"

namespace {

// Marks the end that Watch posts itself when every process to watch has ended before it could be opened.
constexpr LPARAM kAllEndedAlready = -1;

}  // namespace

ProcessEndWatch::~ProcessEndWatch() {
    Clear();
}

void CALLBACK ProcessEndWatch::Ended(void* context, BOOLEAN) {
    const auto* wait = static_cast<const Wait*>(context);
    PostMessageA(wait->owner->m_window, wait->owner->m_message, wait->watch, wait->index);
}

void ProcessEndWatch::Close(Wait& wait) {
    if (wait.wait != nullptr) {
        // Waits for a callback under way, so that the record outlives it.
        UnregisterWaitEx(wait.wait, INVALID_HANDLE_VALUE);
        wait.wait = nullptr;
    }
    if (wait.process != nullptr) {
        CloseHandle(wait.process);
        wait.process = nullptr;
    }
}

void ProcessEndWatch::Clear() {
    for (const std::unique_ptr<Wait>& wait : m_waits) {
        Close(*wait);
    }
    m_waits.clear();
    m_left = 0;
}

void ProcessEndWatch::Watch(const std::vector<ProcessId>& pids) {
    Clear();
    ++m_watch;
    bool anyEnded = false;
    for (const ProcessId pid : pids) {
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
        if (process == nullptr) {
            anyEnded = anyEnded || GetLastError() == ERROR_INVALID_PARAMETER;  // no such process any more
            continue;
        }
        auto wait = std::make_unique<Wait>(Wait{this, m_watch, static_cast<LPARAM>(m_waits.size()), process, nullptr});
        if (!RegisterWaitForSingleObject(&wait->wait, process, Ended, wait.get(), INFINITE, WT_EXECUTEONLYONCE)) {
            wait->wait = nullptr;
            Close(*wait);
            continue;
        }
        m_waits.push_back(std::move(wait));
        ++m_left;
    }
    if (m_left == 0 && anyEnded) {
        PostMessageA(m_window, m_message, m_watch, kAllEndedAlready);
    }
}

bool ProcessEndWatch::OnMessage(WPARAM wParam, LPARAM lParam) {
    if (wParam != m_watch) {
        return false;
    }
    if (lParam == kAllEndedAlready) {
        ++m_watch;  // once per Watch
        return true;
    }
    if (lParam < 0 || static_cast<size_t>(lParam) >= m_waits.size() ||
        m_waits[static_cast<size_t>(lParam)]->process == nullptr) {
        return false;
    }
    // The handle is closed before the tick looks for the process again, so that nothing of it is held open.
    Close(*m_waits[static_cast<size_t>(lParam)]);
    if (--m_left > 0) {
        return false;
    }
    Clear();
    ++m_watch;
    return true;
}
