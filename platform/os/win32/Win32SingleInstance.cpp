#include <windows.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/InstanceMessage.h"
#include "platform/os/SingleInstance.h"
#include "platform/os/win32/WideText.h"

namespace {

// The hand-over's mark in COPYDATASTRUCT::dwData; the message itself is the portable one, within its bound.
constexpr ULONG_PTR HandOverMark = 0x56414e54;  // "VANT"
constexpr DWORD MaxMessage = 4 + kMaxInstanceMessage;

// Returns the executable's path in its long form, upper-cased as the file system compares names.
std::wstring ExecutablePathKeyText(const std::wstring& given) {
    std::wstring path = given;
    if (path.empty()) {
        std::vector<wchar_t> own(32768);
        const DWORD length = GetModuleFileNameW(nullptr, own.data(), static_cast<DWORD>(own.size()));
        if (length == 0 || length >= own.size()) {
            return L"";
        }
        path.assign(own.data(), length);
    }
    std::vector<wchar_t> longPath(32768);
    const DWORD longLength = GetLongPathNameW(path.c_str(), longPath.data(), static_cast<DWORD>(longPath.size()));
    std::wstring text =
        (longLength > 0 && longLength < longPath.size()) ? std::wstring(longPath.data(), longLength) : path;
    CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

// FNV-1a over the path's UTF-16 code units.
std::wstring KeyOf(const std::wstring& text) {
    uint64_t hash = 14695981039346656037ull;
    for (wchar_t c : text) {
        hash ^= static_cast<uint16_t>(c);
        hash *= 1099511628211ull;
    }
    wchar_t digits[17];
    for (int i = 15; i >= 0; --i) {
        digits[i] = L"0123456789ABCDEF"[hash & 0xF];
        hash >>= 4;
    }
    digits[16] = 0;
    return digits;
}

std::wstring ReceiverClass(const std::wstring& key) {
    return L"VantrelInstance-" + key;
}

class Win32SingleInstance;

// The instance whose receiver is made again after its destruction (one per process).
Win32SingleInstance* g_listening = nullptr;

// One instance per executable path, compared without regard to case as Windows compares paths. A named mutex
// in the session's local namespace marks the running instance; a message-only window of a class named after
// the same path receives the hand-overs of later starts. That window cannot be closed from outside (WM_CLOSE is
// refused, a WM_NCDESTROY that does not end it changes nothing), and should it be destroyed all the same it is
// made again, so that later starts still hand over.
class Win32SingleInstance final : public SingleInstance {
public:
    explicit Win32SingleInstance(const std::wstring& path) : m_key(KeyOf(ExecutablePathKeyText(path))) {}

    ~Win32SingleInstance() override {
        m_closing = true;
        if (g_listening == this) {
            g_listening = nullptr;
        }
        if (m_receiver != nullptr && IsWindow(m_receiver)) {
            DestroyWindow(m_receiver);
        }
        if (m_mutex != nullptr) {
            CloseHandle(m_mutex);
        }
    }

    Win32SingleInstance(const Win32SingleInstance&) = delete;
    Win32SingleInstance& operator=(const Win32SingleInstance&) = delete;

    bool Check(const std::vector<std::string>& arguments) override {
        if (m_checked) {
            return true;
        }
        m_checked = true;
        const std::wstring name = L"Local\\Vantrel-" + m_key;
        m_mutex = CreateMutexW(nullptr, FALSE, name.c_str());
        // NOTE: a mutex of that name that cannot be opened belongs to someone else; run rather than refuse.
        if (m_mutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
            HandOver(arguments);
            return false;
        }
        g_listening = this;
        MakeReceiver();
        return true;
    }

    void PostTo(void* window, unsigned message) override {
        m_window = static_cast<HWND>(window);
        m_message = message;
    }

    std::vector<std::vector<std::string>> TakeArrived() override {
        const std::lock_guard<std::mutex> hold(m_lock);
        return std::exchange(m_arrived, {});
    }

    // Makes the receiver again when it has been destroyed.
    void Remake() {
        if (m_receiver == nullptr || !IsWindow(m_receiver)) {
            MakeReceiver();
        }
    }

    // Takes one hand-over that came to the receiver; false when it is none of ours.
    bool Received(const COPYDATASTRUCT& data) {
        if (data.dwData != HandOverMark || data.cbData > MaxMessage || (data.cbData > 0 && data.lpData == nullptr)) {
            return false;
        }
        std::vector<std::string> arguments;
        std::size_t used = 0;
        const std::string_view bytes(static_cast<const char*>(data.lpData), data.cbData);
        if (DecodeArguments(bytes, arguments, used) != MessageState::Complete || used != bytes.size()) {
            return false;
        }
        {
            const std::lock_guard<std::mutex> hold(m_lock);
            m_arrived.push_back(std::move(arguments));
        }
        if (m_window != nullptr) {
            PostMessageW(m_window, m_message, 0, 0);
        }
        return true;
    }

    bool Closing() const { return m_closing; }

private:
    // Hands `arguments` over to the first instance and lets it come to the front; waits a few seconds for an
    // instance that is still starting. Returns false when no instance answered.
    bool HandOver(const std::vector<std::string>& arguments) {
        const std::wstring className = ReceiverClass(m_key);
        HWND receiver = nullptr;
        for (int attempt = 0; attempt < 100 && receiver == nullptr; ++attempt) {
            receiver = FindWindowExW(HWND_MESSAGE, nullptr, className.c_str(), nullptr);
            if (receiver == nullptr) {
                Sleep(50);
            }
        }
        if (receiver == nullptr) {
            return false;
        }
        DWORD process = 0;
        GetWindowThreadProcessId(receiver, &process);
        // The first instance brings itself to the front; the starting process lends it the right to.
        AllowSetForegroundWindow(process);
        std::string message = EncodeArguments(arguments);
        COPYDATASTRUCT data{HandOverMark, static_cast<DWORD>(message.size()), message.data()};
        DWORD_PTR result = 0;
        return SendMessageTimeoutW(receiver, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                                   SMTO_ABORTIFHUNG | SMTO_BLOCK, 5000, &result) != 0 &&
               result == TRUE;
    }

    bool MakeReceiver();

    std::wstring m_key;
    bool m_checked = false;
    HANDLE m_mutex = nullptr;
    HWND m_receiver = nullptr;
    HWND m_window = nullptr;
    UINT m_message = 0;
    bool m_closing = false;
    std::mutex m_lock;  // the receiver runs on the thread that made it, which may not be the front end's
    std::vector<std::vector<std::string>> m_arrived;
};

// Called by the event loop once a WM_NCDESTROY has come: makes the receiver again when it is really gone.
void CALLBACK CheckReceiver(HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    if (g_listening != nullptr) {
        g_listening->Remake();
    }
}

LRESULT CALLBACK ReceiverProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    } else if (message == WM_CLOSE) {
        return 0;  // only the program itself ends its receiver
    } else if (message == WM_COPYDATA) {
        auto* instance = reinterpret_cast<Win32SingleInstance*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        return instance != nullptr && data != nullptr && instance->Received(*data) ? TRUE : FALSE;
    } else if (message == WM_NCDESTROY) {
        // NOTE: anyone may send or post this message without the window going; so nothing is freed here, and
        // the event loop looks a moment later whether the window is really gone.
        const auto* instance = reinterpret_cast<const Win32SingleInstance*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (instance != nullptr && !instance->Closing()) {
            SetTimer(nullptr, 0, 0, CheckReceiver);
        }
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

bool Win32SingleInstance::MakeReceiver() {
    const std::wstring className = ReceiverClass(m_key);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = ReceiverProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = className.c_str();
    RegisterClassExW(&windowClass);  // fails harmlessly when the class is there from the first window
    m_receiver = CreateWindowExW(0, className.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 GetModuleHandleW(nullptr), this);
    return m_receiver != nullptr;
}

}  // namespace

std::unique_ptr<SingleInstance> OpenSingleInstance(const std::string& executablePath) {
    return std::make_unique<Win32SingleInstance>(executablePath.empty() ? std::wstring() : WidenUtf8(executablePath));
}
