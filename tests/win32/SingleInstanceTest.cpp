// The hand-over window of the first instance against messages from elsewhere: what another program sends or
// posts to it neither closes it nor stops later starts from handing over, and a destroyed one is made again.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "platform/os/SingleInstance.h"

namespace {

using namespace std::chrono_literals;

// The tests give this number to PostTo, and Target::Procedure acts on it alone. Numbers from
// WM_APP up are free for a program's own messages.
constexpr UINT kHandedOver = WM_APP + 5;

// Runs this thread's messages for `milliseconds`, or until `done` holds.
template <typename Done>
void Pump(DWORD milliseconds, Done done) {
    // Nothing is returned, so a caller has to check its condition again to tell success from a
    // timeout. `done` is also asked before the first round, and if it holds then, no message is
    // run.
    const ULONGLONG end = GetTickCount64() + milliseconds;
    while (GetTickCount64() < end && !done()) {
        MSG message;
        // With no window given, this serves all windows of the thread, the receiver and the Target
        // alike. Messages sent from other threads are delivered inside PeekMessageW itself, so a
        // sender waits until this loop runs.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&message);
        }
        // Wakes for a new message, or after 10 ms so that `done` is asked again when it depends on
        // another thread that posts nothing here.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

// Runs the full time, to let late messages arrive before a test checks that nothing has changed.
void Pump(DWORD milliseconds) {
    Pump(milliseconds, [] { return false; });
}

// A window of the test's thread that counts hand-overs, as the front end takes them: each posted notice is
// followed by TakeArrived.
struct Target {
    Target() {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = Procedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"VantrelHandOverTarget";
        // The class stays registered after a Target is gone. A second Target in the same process
        // fails to register it again, and its window uses the class already there.
        RegisterClassW(&windowClass);
        Window = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 windowClass.hInstance, nullptr);
        // Messages during creation come before this pointer is set, so Procedure reads it only for
        // kHandedOver. The window keeps the address, so a Target must stay where it was built.
        SetWindowLongPtrW(Window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~Target() { DestroyWindow(Window); }
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == kHandedOver) {
            auto* target = reinterpret_cast<Target*>(GetWindowLongPtrW(window, GWLP_USERDATA));
            // One notice may stand for several requests or for none, so the whole list is taken
            // each time.
            for (const InstanceRequest& request : target->Channel->TakeArrived()) {
                ++target->HandOvers;
                target->Last = request.Arguments;
                // Only a request that starts with "--rate" is answered as a launch, and the second
                // test expects an end to be told for those alone.
                const bool launch = !request.Arguments.empty() && request.Arguments[0] == "--rate";
                target->Channel->Answer(request.Id, InstanceAnswer{3, "out " + std::to_string(request.Id), "err"},
                                        launch);
            }
            // Ends come by the same notice as requests, so both lists are emptied on each one.
            for (const uint64_t ended : target->Channel->TakeEnded()) {
                target->Ended.push_back(ended);
            }
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
    HWND Window = nullptr;
    // Not owned. It must be set before PostTo is called, because Procedure uses it unchecked.
    SingleInstance* Channel = nullptr;
    int HandOvers = 0;
    std::vector<std::string> Last;
    std::vector<uint64_t> Ended;
};

// Returns the receiver of this process's channel: the message-only window of the class named after the path.
HWND Receiver() {
    // Searches afresh on each call, so a receiver that was made again is found under its new
    // handle. Message-only windows of other processes are listed here too, hence the check of the
    // process id.
    for (HWND window = FindWindowExW(HWND_MESSAGE, nullptr, nullptr, nullptr); window != nullptr;
         window = FindWindowExW(HWND_MESSAGE, window, nullptr, nullptr)) {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        if (process == GetCurrentProcessId() && std::wstring(name).starts_with(L"VantrelInstance-")) {
            return window;
        }
    }
    return nullptr;
}

// A later start's hand-over, from a thread of its own while this one runs the first instance's messages.
bool LaterStartHandsOver(Target& target) {
    const int before = target.HandOvers;
    // Check gives true to the first instance and false to a start that handed over, so the future
    // holds true on success. It runs on another thread because this one has to serve the messages
    // meanwhile.
    auto later = std::async(std::launch::async, [] { return !OpenSingleInstance()->Check({"--flag", "\xc3\xbc x"}); });
    // Both are awaited, since the later start may finish before its notice has been handled here.
    Pump(8000, [&] { return later.wait_for(0ms) == std::future_status::ready && target.HandOvers > before; });
    // Readiness is asked before get(), which would block this thread and with it the messages the
    // other waits for. The arguments must arrive unchanged, the one with a blank and a two-byte
    // UTF-8 letter included.
    return later.wait_for(0ms) == std::future_status::ready && later.get() && target.HandOvers == before + 1 &&
           target.Last == std::vector<std::string>{"--flag", "\xc3\xbc x"};
}

TEST(Win32SingleInstance, MessagesFromElsewhereDoNotBreakTheHandOver) {
    const std::unique_ptr<SingleInstance> first = OpenSingleInstance();
    ASSERT_TRUE(first->Check({"vantrel.exe"}));
    Target target;
    target.Channel = first.get();
    first->PostTo(target.Window, kHandedOver);
    const auto receiver = [] { return Receiver(); };
    ASSERT_NE(receiver(), nullptr);
    // Shows that a hand-over works before anything is sent, so that a later failure points to the
    // message of its case.
    ASSERT_TRUE(LaterStartHandsOver(target));

    const struct {
        const char* what;
        UINT message;
        bool post;
    } cases[] = {
        {"WM_CLOSE sent", WM_CLOSE, false},         {"WM_CLOSE posted", WM_CLOSE, true},
        {"WM_NCDESTROY sent", WM_NCDESTROY, false}, {"WM_NCDESTROY posted", WM_NCDESTROY, true},
        {"WM_DESTROY sent", WM_DESTROY, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const HWND window = receiver();
        ASSERT_NE(window, nullptr);
        // Sent from another thread, as another program's message comes.
        auto sender = std::async(std::launch::async, [&] {
            if (c.post) {
                PostMessageW(window, c.message, 0, 0);
            } else {
                DWORD_PTR result = 0;
                // Gives up after 2 seconds, within the 3 seconds this thread pumps for it.
                SendMessageTimeoutW(window, c.message, 0, 0, SMTO_BLOCK, 2000, &result);
            }
        });
        Pump(3000, [&] { return sender.wait_for(0ms) == std::future_status::ready; });
        // A posted message leaves its sender at once, perhaps before it was handled, so its effect
        // gets some more time.
        Pump(300);
        EXPECT_TRUE(LaterStartHandsOver(target));
        // A receiver that was closed and made again would still take hand-overs; only the same
        // handle shows that it was never closed.
        EXPECT_EQ(receiver(), window) << "the window changed or went";
    }

    // A hand-over that is no message of ours is refused and brings nothing; the next one still comes.
    const struct {
        const char* what;
        ULONG_PTR mark;
        // Built with explicit sizes, because the bytes hold zeros and a plain literal would end at
        // the first one.
        std::string bytes;
    } malformed[] = {
        {"another mark", 0x1234, std::string("\0\0\0\0", 4)},
        {"a length beyond the bytes", 0x56414e54, std::string("\0\0\0\x04\xff\xff\xff\xff", 8)},
        {"a message cut short", 0x56414e54, std::string("\0\0\0\x08\0\0\0\x01", 8)},
        {"bytes after the message", 0x56414e54, std::string("\0\0\0\0x", 5)},
    };
    for (const auto& c : malformed) {
        SCOPED_TRACE(c.what);
        const int before = target.HandOvers;
        std::string bytes = c.bytes;
        // Points into `bytes`, which must outlive the send. WM_COPYDATA is sent and not posted for
        // that reason: its data holds only during the call.
        COPYDATASTRUCT data{c.mark, static_cast<DWORD>(bytes.size()), bytes.data()};
        const HWND window = receiver();
        auto sender = std::async(std::launch::async, [&] {
            DWORD_PTR result = 0;
            SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_BLOCK, 2000, &result);
            return result;
        });
        Pump(3000, [&] { return sender.wait_for(0ms) == std::future_status::ready; });
        EXPECT_EQ(sender.get(), static_cast<DWORD_PTR>(FALSE));
        Pump(200);
        EXPECT_EQ(target.HandOvers, before);
    }
    EXPECT_TRUE(LaterStartHandsOver(target));

    // Destroyed for real: a new one takes its place.
    DestroyWindow(receiver());
    // Stops as soon as a receiver exists again, after 300 ms at the latest.
    Pump(300, [&] { return receiver() != nullptr; });
    ASSERT_NE(receiver(), nullptr) << "the receiver was not made again";
    EXPECT_TRUE(LaterStartHandsOver(target));
}

}  // namespace

namespace {

TEST(InstanceProtocolWin32, AskTakesTheAnswerAndALaunchEndIsTold) {
    const std::unique_ptr<SingleInstance> first = OpenSingleInstance();
    ASSERT_TRUE(first->Check({}));
    Target target;
    target.Channel = first.get();
    first->PostTo(target.Window, kHandedOver);

    const struct {
        const char* what;
        std::vector<std::string> arguments;
        bool end;  // the call ends the launch itself; else letting go of it does
    } cases[] = {
        {"a status", {"--status"}, false},
        {"a launch ended by its asker", {"--rate", "60", "--", "game"}, true},
        {"a launch whose call is let go", {"--rate", "60", "--", "game"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = target.HandOvers;
        const std::size_t endedBefore = target.Ended.size();
        // Asks from a thread of its own, because the answer comes from Target::Procedure, which
        // runs only while this thread pumps.
        auto asker = std::async(std::launch::async, [&] {
            std::unique_ptr<InstanceCall> call = OpenSingleInstance()->Ask(c.arguments);
            const InstanceAnswer answer = call != nullptr ? call->Answer() : InstanceAnswer{-9, "", "none"};
            if (call != nullptr && c.end) {
                // The call is let go right after this, yet exactly one end is expected: an end
                // told by hand must not be told again.
                call->End(7);
            }
            return answer;
        });
        Pump(8000, [&] { return asker.wait_for(0ms) == std::future_status::ready; });
        ASSERT_EQ(asker.wait_for(0ms), std::future_status::ready);
        // The request's number is expected to keep step with the hand-overs: with none before, the
        // first answer reads "out 1".
        EXPECT_EQ(asker.get(), (InstanceAnswer{3, "out " + std::to_string(before + 1), "err"}));
        EXPECT_EQ(target.HandOvers, before + 1);
        EXPECT_EQ(target.Last, c.arguments);
        const bool launch = c.arguments[0] == "--rate";
        // A launch stops this wait at its first end. For a status the full 3 seconds pass, which
        // shows that no end is told.
        Pump(3000, [&] { return target.Ended.size() > endedBefore; });
        if (launch) {
            // Must hold before back() is read, which needs a list that is not empty.
            ASSERT_EQ(target.Ended.size(), endedBefore + 1);
            EXPECT_EQ(target.Ended.back(), uint64_t(before + 1));
        } else {
            EXPECT_EQ(target.Ended.size(), endedBefore);
        }
    }
}

}  // namespace
