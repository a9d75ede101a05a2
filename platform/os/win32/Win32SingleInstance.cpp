#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/InstanceMessage.h"
#include "platform/os/SingleInstance.h"
#include "platform/os/win32/WideText.h"

namespace {

// The channel's mark in COPYDATASTRUCT::dwData; the message itself is the portable one, within its bound. A
// request's wParam is the asking process's answer window (none for a plain start), which the answer goes to;
// a launch's end comes with the same window.
constexpr ULONG_PTR HandOverMark = 0x56414e54;  // "VANT"
constexpr DWORD MaxMessage = 4 + kMaxInstanceMessage;
// How long the asking side waits for the answer: a launch is answered once the display has switched.
constexpr DWORD AnswerMs = 35000;
constexpr UINT SendMs = 5000;

// Reads one whole message of ours from a WM_COPYDATA; nothing when it is none.
std::optional<InstanceMessage> MessageOf(const COPYDATASTRUCT* data) {
    if (data == nullptr || data->dwData != HandOverMark || data->cbData > MaxMessage ||
        (data->cbData > 0 && data->lpData == nullptr)) {
        return std::nullopt;
    }
    InstanceMessage message;
    std::size_t used = 0;
    const std::string_view bytes(static_cast<const char*>(data->lpData), data->cbData);
    if (DecodeMessage(bytes, message, used) != MessageState::Complete || used != bytes.size()) {
        return std::nullopt;
    }
    return message;
}

// Sends `message` to `window` as a WM_COPYDATA from `from`; false when it was not taken in time.
bool SendTo(HWND window, HWND from, const InstanceMessage& message) {
    std::string bytes = EncodeMessage(message);
    COPYDATASTRUCT data{HandOverMark, static_cast<DWORD>(bytes.size()), bytes.data()};
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(window, WM_COPYDATA, reinterpret_cast<WPARAM>(from), reinterpret_cast<LPARAM>(&data),
                               SMTO_ABORTIFHUNG | SMTO_BLOCK, SendMs, &result) != 0 &&
           result == TRUE;
}

// The asking side's answer window: it takes the one answer that comes from the instance's receiver.
struct AnswerBox {
    HWND receiver = nullptr;
    std::optional<InstanceAnswer> answer;
};

LRESULT CALLBACK AnswerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    } else if (message == WM_COPYDATA) {
        auto* box = reinterpret_cast<AnswerBox*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        const std::optional<InstanceMessage> read = MessageOf(reinterpret_cast<const COPYDATASTRUCT*>(lParam));
        if (box == nullptr || reinterpret_cast<HWND>(wParam) != box->receiver || !read ||
            read->Kind != InstanceMessageKind::Answer || box->answer) {
            return FALSE;
        }
        box->answer = InstanceAnswer{read->Status, read->Out, read->Err};
        return TRUE;
    } else if (message == WM_CLOSE) {
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The asking side of one request: the answer window stays for a launch until End or the call's end.
class Win32InstanceCall final : public InstanceCall {
public:
    Win32InstanceCall(HWND receiver, HWND answerWindow, std::unique_ptr<AnswerBox> box, InstanceAnswer answer)
        : m_receiver(receiver), m_window(answerWindow), m_box(std::move(box)) {
        m_answer = std::move(answer);
    }
    ~Win32InstanceCall() override { End(0); }
    Win32InstanceCall(const Win32InstanceCall&) = delete;
    Win32InstanceCall& operator=(const Win32InstanceCall&) = delete;

    void End(int32_t status) override {
        if (m_window == nullptr) {
            return;
        }
        InstanceMessage end;
        end.Kind = InstanceMessageKind::LaunchEnd;
        end.Status = status;
        SendTo(m_receiver, m_window, end);
        DestroyWindow(m_window);
        m_window = nullptr;
    }

private:
    HWND m_receiver;
    HWND m_window;
    std::unique_ptr<AnswerBox> m_box;
};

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
        for (const std::unique_ptr<Held>& held : m_held) {
            Release(*held);
        }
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

    std::unique_ptr<InstanceCall> Ask(const std::vector<std::string>& arguments) override {
        const std::wstring name = L"Local\\Vantrel-" + m_key;
        HANDLE running = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
        if (running == nullptr) {
            return nullptr;
        }
        CloseHandle(running);
        const HWND receiver = FindReceiver();
        if (receiver == nullptr) {
            return nullptr;
        }
        const std::wstring className = L"VantrelAnswer-" + m_key;
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = AnswerProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = className.c_str();
        RegisterClassExW(&windowClass);
        auto box = std::make_unique<AnswerBox>();
        box->receiver = receiver;
        const HWND window = CreateWindowExW(0, className.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                            GetModuleHandleW(nullptr), box.get());
        InstanceMessage request;
        request.Arguments = arguments;
        const InstanceAnswer silent{1, "", "vantrel: the running instance did not answer\n"};
        if (window == nullptr || !SendTo(receiver, window, request)) {
            if (window != nullptr) {
                DestroyWindow(window);
            }
            return std::make_unique<Win32InstanceCall>(receiver, nullptr, nullptr, silent);
        }
        // The answer comes as a message sent to the answer window, taken while this thread waits.
        const ULONGLONG deadline = GetTickCount64() + AnswerMs;
        while (!box->answer && GetTickCount64() < deadline) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, DWORD(deadline - GetTickCount64()), QS_ALLINPUT);
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        }
        if (!box->answer) {
            DestroyWindow(window);
            return std::make_unique<Win32InstanceCall>(receiver, nullptr, nullptr, silent);
        }
        InstanceAnswer answer = *box->answer;
        return std::make_unique<Win32InstanceCall>(receiver, window, std::move(box), std::move(answer));
    }

    std::vector<InstanceRequest> TakeArrived() override {
        const std::lock_guard<std::mutex> hold(m_lock);
        return std::exchange(m_arrived, {});
    }

    void Answer(uint64_t id, const InstanceAnswer& answer, bool keepOpen) override {
        HWND reply = nullptr;
        {
            const std::lock_guard<std::mutex> hold(m_lock);
            const auto found =
                std::find_if(m_waiting.begin(), m_waiting.end(), [id](const Waiting& w) { return w.id == id; });
            if (found == m_waiting.end()) {
                if (keepOpen && id != 0 && id <= m_lastId) {
                    m_ended.push_back(id);
                }
                return;
            }
            reply = found->reply;
            m_waiting.erase(found);
        }
        InstanceMessage message;
        message.Kind = InstanceMessageKind::Answer;
        message.Status = answer.Status;
        message.Out = answer.Out;
        message.Err = answer.Err;
        const bool sent = reply != nullptr && SendTo(reply, m_receiver, message);
        if (!keepOpen) {
            return;
        }
        DWORD pid = 0;
        GetWindowThreadProcessId(reply, &pid);
        auto held = std::make_unique<Held>();
        held->owner = this;
        held->id = id;
        held->reply = reply;
        held->process = pid != 0 ? OpenProcess(SYNCHRONIZE, FALSE, pid) : nullptr;
        Held* watched = held.get();
        {
            const std::lock_guard<std::mutex> hold(m_lock);
            m_held.push_back(std::move(held));
        }
        // NOTE: the asking process's end is its launch's end, however it ends: a wait on its handle tells it.
        if (!sent || watched->process == nullptr ||
            !RegisterWaitForSingleObject(&watched->wait, watched->process, ProcessGone, watched, INFINITE,
                                         WT_EXECUTEONLYONCE)) {
            Tell(id);
        }
    }

    std::vector<uint64_t> TakeEnded() override {
        std::vector<uint64_t> ended;
        std::vector<std::unique_ptr<Held>> gone;
        {
            const std::lock_guard<std::mutex> hold(m_lock);
            ended = std::exchange(m_ended, {});
            for (auto held = m_held.begin(); held != m_held.end();) {
                if (std::find(ended.begin(), ended.end(), (*held)->id) != ended.end()) {
                    gone.push_back(std::move(*held));
                    held = m_held.erase(held);
                } else {
                    ++held;
                }
            }
        }
        for (const std::unique_ptr<Held>& held : gone) {
            Release(*held);
        }
        return ended;
    }

    // Makes the receiver again when it has been destroyed.
    void Remake() {
        if (m_receiver == nullptr || !IsWindow(m_receiver)) {
            MakeReceiver();
        }
    }

    // Takes one message that came to the receiver from `from` (the asker's answer window, or none): a request,
    // or a launch's end; false when it is none of ours.
    bool Received(const COPYDATASTRUCT& data, HWND from) {
        const std::optional<InstanceMessage> message = MessageOf(&data);
        if (!message || message->Kind == InstanceMessageKind::Answer) {
            return false;
        }
        if (message->Kind == InstanceMessageKind::LaunchEnd) {
            uint64_t id = 0;
            {
                const std::lock_guard<std::mutex> hold(m_lock);
                for (const std::unique_ptr<Held>& held : m_held) {
                    id = from != nullptr && held->reply == from ? held->id : id;
                }
            }
            if (id != 0) {
                Tell(id);
            }
            return id != 0;
        }
        DWORD pid = 0;
        if (from != nullptr) {
            GetWindowThreadProcessId(from, &pid);
        }
        {
            const std::lock_guard<std::mutex> hold(m_lock);
            const uint64_t id = ++m_lastId;
            m_arrived.push_back(InstanceRequest{id, message->Arguments, ProcessId(pid)});
            m_waiting.push_back(Waiting{id, from});
        }
        Notify();
        return true;
    }

    // A launch has ended: told once at the next TakeEnded.
    void Tell(uint64_t id) {
        {
            const std::lock_guard<std::mutex> hold(m_lock);
            const auto held = std::find_if(m_held.begin(), m_held.end(),
                                           [id](const std::unique_ptr<Held>& h) { return h->id == id; });
            if (held == m_held.end() || (*held)->told) {
                return;
            }
            (*held)->told = true;
            m_ended.push_back(id);
        }
        Notify();
    }

    bool Closing() const { return m_closing; }

private:
    // A request waiting for its answer, and a launch held while its command runs.
    struct Waiting {
        uint64_t id;
        HWND reply;
    };
    struct Held {
        Win32SingleInstance* owner = nullptr;
        uint64_t id = 0;
        HWND reply = nullptr;
        HANDLE process = nullptr;
        HANDLE wait = nullptr;
        bool told = false;
    };

    static void CALLBACK ProcessGone(void* context, BOOLEAN) {
        auto* held = static_cast<Held*>(context);
        held->owner->Tell(held->id);
    }

    static void Release(Held& held) {
        if (held.wait != nullptr) {
            UnregisterWaitEx(held.wait, INVALID_HANDLE_VALUE);  // waits for a callback under way
        }
        if (held.process != nullptr) {
            CloseHandle(held.process);
        }
    }

    void Notify() {
        if (m_window != nullptr) {
            PostMessageW(m_window, m_message, 0, 0);
        }
    }

    // Finds the running instance's receiver, waiting a few seconds for an instance that is still starting.
    HWND FindReceiver() const {
        const std::wstring className = ReceiverClass(m_key);
        HWND receiver = nullptr;
        for (int attempt = 0; attempt < 100 && receiver == nullptr; ++attempt) {
            receiver = FindWindowExW(HWND_MESSAGE, nullptr, className.c_str(), nullptr);
            if (receiver == nullptr) {
                Sleep(50);
            }
        }
        return receiver;
    }

    // Hands `arguments` over to the first instance as a request without an answer window, and lets it come to
    // the front. Returns false when no instance took it.
    bool HandOver(const std::vector<std::string>& arguments) {
        const HWND receiver = FindReceiver();
        if (receiver == nullptr) {
            return false;
        }
        DWORD process = 0;
        GetWindowThreadProcessId(receiver, &process);
        // The first instance brings itself to the front; the starting process lends it the right to.
        AllowSetForegroundWindow(process);
        InstanceMessage request;
        request.Arguments = arguments;
        return SendTo(receiver, nullptr, request);
    }

    bool MakeReceiver();

    std::wstring m_key;
    bool m_checked = false;
    HANDLE m_mutex = nullptr;
    HWND m_receiver = nullptr;
    HWND m_window = nullptr;
    UINT m_message = 0;
    bool m_closing = false;
    std::mutex m_lock;  // the receiver runs on the thread that made it, the process waits on the thread pool
    std::vector<InstanceRequest> m_arrived;
    std::vector<Waiting> m_waiting;
    std::vector<std::unique_ptr<Held>> m_held;
    std::vector<uint64_t> m_ended;
    uint64_t m_lastId = 0;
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
        return instance != nullptr && data != nullptr && instance->Received(*data, reinterpret_cast<HWND>(wParam))
                   ? TRUE
                   : FALSE;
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
