#include "ui/win32/AppInstances.h"

#include <cstdint>
#include <vector>

namespace {

// The hand-over's mark in COPYDATASTRUCT::dwData, and the largest command line taken.
constexpr ULONG_PTR HandOverMark = 0x56414e54;  // "VANT"
constexpr DWORD MaxCommandLine = 32 * 1024;

using Receiver = SingleInstance::Receiver;

// The instance whose receiver is made again after its destruction (one per process).
SingleInstance* g_listening = nullptr;

// Returns the executable's path in its long form, upper-cased as the file system compares names.
std::wstring ExecutablePathKeyText() {
    std::vector<wchar_t> path(32768);
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size()) {
        return L"";
    }
    std::vector<wchar_t> longPath(32768);
    DWORD longLength = GetLongPathNameW(path.data(), longPath.data(), static_cast<DWORD>(longPath.size()));
    std::wstring text = (longLength > 0 && longLength < longPath.size()) ? std::wstring(longPath.data(), longLength)
                                                                         : std::wstring(path.data(), length);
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

// Called by the event loop once a WM_NCDESTROY has come: makes the receiver again when it is really gone.
void CALLBACK CheckReceiver(HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    if (g_listening != nullptr) {
        g_listening->Listen(nullptr, 0);
    }
}

LRESULT CALLBACK ReceiverProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    } else if (message == WM_CLOSE) {
        return 0;  // only the program itself ends its receiver
    } else if (message == WM_COPYDATA) {
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        const auto* receiver = reinterpret_cast<const Receiver*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        // The command line itself is not used; only a well-formed hand-over counts.
        if (receiver && data && data->dwData == HandOverMark && data->cbData <= MaxCommandLine) {
            PostMessageW(receiver->Window, receiver->Message, 0, 0);
            return TRUE;
        }
        return FALSE;
    } else if (message == WM_NCDESTROY) {
        // NOTE: anyone may send or post this message without the window going; so nothing is freed here, and
        // the event loop looks a moment later whether the window is really gone.
        const auto* receiver = reinterpret_cast<const Receiver*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (receiver != nullptr && !receiver->Closing) {
            SetTimer(nullptr, 0, 0, CheckReceiver);
        }
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

SingleInstance::SingleInstance() : m_key(KeyOf(ExecutablePathKeyText())) {}

SingleInstance::~SingleInstance() {
    m_receiver.Closing = true;
    if (g_listening == this) {
        g_listening = nullptr;
    }
    if (m_receiver.Handle && IsWindow(m_receiver.Handle)) {
        DestroyWindow(m_receiver.Handle);
    }
    if (m_mutex) {
        CloseHandle(m_mutex);
    }
}

bool SingleInstance::First() {
    const std::wstring name = L"Local\\Vantrel-" + m_key;
    m_mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (!m_mutex) {
        // NOTE: a mutex of that name that cannot be opened belongs to someone else; run rather than refuse.
        return true;
    }
    return GetLastError() != ERROR_ALREADY_EXISTS;
}

bool SingleInstance::HandOver(const std::string& commandLine) {
    const std::wstring className = ReceiverClass(m_key);
    // The first instance may still be starting: wait for its receiver a few seconds.
    HWND receiver = nullptr;
    for (int attempt = 0; attempt < 100 && !receiver; ++attempt) {
        receiver = FindWindowExW(HWND_MESSAGE, nullptr, className.c_str(), nullptr);
        if (!receiver) {
            Sleep(50);
        }
    }
    if (!receiver) {
        return false;
    }
    DWORD process = 0;
    GetWindowThreadProcessId(receiver, &process);
    // The first instance brings itself to the front; the starting process lends it the right to.
    AllowSetForegroundWindow(process);
    std::string text = commandLine.substr(0, MaxCommandLine);
    COPYDATASTRUCT data{HandOverMark, static_cast<DWORD>(text.size()), text.data()};
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(receiver, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG | SMTO_BLOCK,
                               5000, &result) != 0 &&
           result == TRUE;
}

void SingleInstance::Listen(HWND window, UINT message) {
    if (window != nullptr) {
        m_receiver.Window = window;
        m_receiver.Message = message;
        g_listening = this;
    }
    // A receiver that still exists stays; a destroyed one is made again.
    if (m_receiver.Window == nullptr || (m_receiver.Handle != nullptr && IsWindow(m_receiver.Handle))) {
        return;
    }
    MakeReceiver();
}

bool SingleInstance::MakeReceiver() {
    const std::wstring className = ReceiverClass(m_key);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = ReceiverProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = className.c_str();
    RegisterClassExW(&windowClass);  // fails harmlessly when the class is there from the first window
    m_receiver.Handle = CreateWindowExW(0, className.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        GetModuleHandleW(nullptr), &m_receiver);
    return m_receiver.Handle != nullptr;
}
