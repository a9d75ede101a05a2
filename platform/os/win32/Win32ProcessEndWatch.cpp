#include <windows.h>

#include <memory>
#include <mutex>
#include <vector>

#include "platform/os/ProcessEndWatch.h"

namespace {

// A thread-pool wait on each process handle (RegisterWaitForSingleObject) notes the end and posts the front
// end's message, so the end arrives in the message loop, modal loops included; TakeEnded then closes the
// handles of the processes that ended.
class Win32ProcessEndWatch final : public ProcessEndWatch {
public:
    ~Win32ProcessEndWatch() override { Clear(); }

    void PostTo(void* window, unsigned message) override {
        m_window = static_cast<HWND>(window);
        m_message = message;
    }

    void Watch(const std::vector<ProcessId>& pids) override {
        Clear();
        bool anyEnded = false;
        for (const ProcessId pid : pids) {
            HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
            if (process == nullptr) {
                anyEnded = anyEnded || GetLastError() == ERROR_INVALID_PARAMETER;  // no such process any more
                continue;
            }
            auto wait = std::make_unique<Wait>(Wait{this, process, nullptr, false});
            if (!RegisterWaitForSingleObject(&wait->wait, process, Ended, wait.get(), INFINITE, WT_EXECUTEONLYONCE)) {
                wait->wait = nullptr;
                Close(*wait);
                continue;
            }
            m_waits.push_back(std::move(wait));
        }
        m_watching = !m_waits.empty();
        if (!m_watching && anyEnded) {
            m_allEndedAlready = true;
            Notify();
        }
    }

    bool TakeEnded() override {
        if (m_allEndedAlready) {
            m_allEndedAlready = false;
            return true;
        }
        if (!m_watching) {
            return false;
        }
        bool anyLeft = false;
        for (const std::unique_ptr<Wait>& wait : m_waits) {
            bool ended;
            {
                const std::lock_guard<std::mutex> hold(m_lock);
                ended = wait->ended;
            }
            // The handle is closed before the tick looks for the process again, so that nothing of it is held
            // open.
            if (ended) {
                Close(*wait);
            } else {
                anyLeft = anyLeft || wait->process != nullptr;
            }
        }
        if (anyLeft) {
            return false;
        }
        Clear();  // once per Watch
        return true;
    }

private:
    struct Wait {
        Win32ProcessEndWatch* owner;
        HANDLE process;
        HANDLE wait;
        bool ended;  // under the owner's lock
    };

    static void CALLBACK Ended(void* context, BOOLEAN) {
        auto* wait = static_cast<Wait*>(context);
        {
            const std::lock_guard<std::mutex> hold(wait->owner->m_lock);
            wait->ended = true;
        }
        wait->owner->Notify();
    }

    void Notify() {
        if (m_window != nullptr) {
            PostMessageW(m_window, m_message, 0, 0);
        }
    }

    static void Close(Wait& wait) {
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

    void Clear() {
        for (const std::unique_ptr<Wait>& wait : m_waits) {
            Close(*wait);
        }
        m_waits.clear();
        m_watching = false;
        m_allEndedAlready = false;
    }

    HWND m_window = nullptr;
    UINT m_message = 0;
    std::mutex m_lock;
    std::vector<std::unique_ptr<Wait>> m_waits;
    bool m_watching = false;         // a watch whose end has not been told yet
    bool m_allEndedAlready = false;  // every process had ended before the watch
};

}  // namespace

std::unique_ptr<ProcessEndWatch> OpenProcessEndWatch() {
    return std::make_unique<Win32ProcessEndWatch>();
}
