#include <windows.h>

#include <memory>
#include <vector>

#include "platform/os/NewWindowWatch.h"

namespace {

class Win32NewWindowWatch;

// NOTE: a WinEvent callback carries no context of its own, so the one watch of the program is found here.
Win32NewWindowWatch* g_watch = nullptr;

class Win32NewWindowWatch final : public NewWindowWatch {
public:
    Win32NewWindowWatch(HWND window, UINT message) : m_window(window), m_message(message) {}
    ~Win32NewWindowWatch() override {
        if (m_hook != nullptr) {
            UnhookWinEvent(m_hook);
        }
        g_watch = nullptr;
    }
    Win32NewWindowWatch(const Win32NewWindowWatch&) = delete;
    Win32NewWindowWatch& operator=(const Win32NewWindowWatch&) = delete;

    bool Hook() {
        // Out of context, the events come to this thread's message loop; this program's own windows are skipped.
        m_hook = SetWinEventHook(EVENT_OBJECT_CREATE, EVENT_OBJECT_SHOW, nullptr, &Win32NewWindowWatch::Event, 0, 0,
                                 WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS);
        return m_hook != nullptr;
    }

    int Descriptor() const override { return -1; }

    std::vector<ProcessId> TakeNews() override {
        m_posted = false;
        std::vector<ProcessId> news;
        news.swap(m_news);
        return news;
    }

private:
    static void CALLBACK Event(HWINEVENTHOOK, DWORD event, HWND window, LONG object, LONG child, DWORD, DWORD) {
        if (g_watch == nullptr || window == nullptr || object != OBJID_WINDOW || child != CHILDID_SELF ||
            (event != EVENT_OBJECT_CREATE && event != EVENT_OBJECT_SHOW)) {
            return;
        }
        g_watch->Arrived(window);
    }

    void Arrived(HWND window) {
        // Only top-level windows: a game's first window, not the controls inside windows.
        if (GetAncestor(window, GA_PARENT) != GetDesktopWindow()) {
            return;
        }
        DWORD pid = 0;
        if (GetWindowThreadProcessId(window, &pid) == 0 || pid == 0 || pid == GetCurrentProcessId()) {
            return;
        }
        for (const ProcessId known : m_news) {
            if (known == pid) {
                return;
            }
        }
        // A burst of windows waits in the list; one message tells of all of them.
        if (m_news.size() < 256) {
            m_news.push_back(pid);
        }
        if (!m_posted) {
            m_posted = PostMessageA(m_window, m_message, 0, 0) != FALSE;
        }
    }

    HWND m_window;
    UINT m_message;
    HWINEVENTHOOK m_hook = nullptr;
    bool m_posted = false;
    std::vector<ProcessId> m_news;
};

}  // namespace

std::unique_ptr<NewWindowWatch> OpenNewWindowWatch(void* window, unsigned message) {
    if (g_watch != nullptr) {
        return nullptr;
    }
    auto watch = std::make_unique<Win32NewWindowWatch>(static_cast<HWND>(window), message);
    g_watch = watch.get();
    if (!watch->Hook()) {
        return nullptr;  // the destructor clears g_watch
    }
    return watch;
}
