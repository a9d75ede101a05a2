// The version request under Wine against the tests' HTTP server, run on the build machine by http-test.sh:
// hostile answers end within their bounds, the memory they took is given back, and nothing more is read.

#include <windows.h>

#include <gtest/gtest.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

#include "tests/support/SkipOrFail.h"
#include "ui/win32/HttpGet.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr UINT kAnswer = WM_APP + 1;
constexpr UINT_PTR kTimer = 7;

// The private bytes of this process, as the system counts them.
SIZE_T PrivateBytes() {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters);
    return counters.PrivateUsage;
}

// One request's outcome, with the most memory the process held while it ran.
struct Outcome {
    bool ended = false;     // the answer (or its absence) came before the test gave up waiting
    bool deadline = false;  // the request's own deadline ended it
    std::optional<std::string> body;
    std::chrono::milliseconds took{};
    SIZE_T before = 0;
    SIZE_T peak = 0;
};

// A message-only window that runs requests and waits for their end.
class Requester {
public:
    Requester() {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = Procedure;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "VantrelHttpGetTest";
        RegisterClassA(&windowClass);
        m_window = CreateWindowExA(0, windowClass.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   windowClass.hInstance, nullptr);
        SetWindowLongPtrA(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        m_get = std::make_unique<VersionRequest>(m_window, kAnswer, kTimer);
    }
    ~Requester() {
        m_get.reset();
        DestroyWindow(m_window);
    }

    Outcome Get(const std::string& url, std::chrono::milliseconds wait) {
        Outcome outcome;
        m_outcome = &outcome;
        outcome.before = outcome.peak = PrivateBytes();
        const auto start = Clock::now();
        m_get->Start(url);
        while (!outcome.ended && Clock::now() - start < wait) {
            MSG message;
            while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
                DispatchMessageA(&message);
            }
            outcome.peak = std::max(outcome.peak, PrivateBytes());
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        }
        outcome.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        m_outcome = nullptr;
        return outcome;
    }

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* self = reinterpret_cast<Requester*>(GetWindowLongPtrA(window, GWLP_USERDATA));
        if (self != nullptr && message == kAnswer) {
            std::optional<std::string> body = self->m_get->Take(wParam, lParam);
            if (self->m_outcome != nullptr) {
                self->m_outcome->body = std::move(body);
                self->m_outcome->ended = true;
            }
            return 0;
        }
        if (self != nullptr && message == WM_TIMER && wParam == kTimer) {
            self->m_get->Deadline();
            if (self->m_outcome != nullptr) {
                self->m_outcome->ended = self->m_outcome->deadline = true;
            }
            return 0;
        }
        return DefWindowProcA(window, message, wParam, lParam);
    }

    HWND m_window = nullptr;
    std::unique_ptr<VersionRequest> m_get;
    Outcome* m_outcome = nullptr;
};

class HttpGetTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* port = std::getenv("VANTREL_TEST_HTTP_PORT");
        if (port == nullptr || *port == '\0') {
            VANTREL_SKIP_OR_FAIL("VANTREL_TEST_HTTP_PORT is not set: run through tests/win32/http-test.sh");
        }
        m_base = std::string("http://127.0.0.1:") + port;
    }

    std::string Url(const std::string& path) const { return m_base + path; }

    // The server's count of the bytes it has sent and of the client connections open besides the asking one.
    std::pair<long long, int> Stats() {
        const Outcome stats = m_requester.Get(Url("/stats"), 10s);
        std::istringstream text(stats.body.value_or("-1 -1"));
        long long sent = -1;
        int open = -1;
        text >> sent >> open;
        return {sent, open};
    }

    std::string m_base;
    Requester m_requester;
};

TEST_F(HttpGetTest, AnAnswerWithinTheBoundsIsTaken) {
    const struct {
        const char* path;
        std::optional<std::string> body;
    } cases[] = {
        {"/ok", "v1.03"}, {"/redirect", "v1.03"}, {"/big", std::nullopt},  // one byte over the body's bound
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const Outcome outcome = m_requester.Get(Url(c.path), 10s);
        ASSERT_TRUE(outcome.ended);
        EXPECT_FALSE(outcome.deadline);
        EXPECT_EQ(outcome.body, c.body);
    }
}

// Each hostile answer ends without a result long before the deadline, with little memory taken and all of it
// back afterwards, and its connection closed: the server cannot send more.
TEST_F(HttpGetTest, AHostileAnswerEndsAtItsBoundAndReadsNothingMore) {
    const struct {
        const char* what;
        const char* path;
    } cases[] = {
        {"header lines without end", "/lines"},
        {"one header line without end", "/line"},
        {"chunks without end", "/chunks"},
        {"2 GiB, its length declared", "/2gib"},
        {"2 GiB ending with the connection", "/2gib-undeclared"},
    };
    constexpr SIZE_T kMiB = 1024 * 1024;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome outcome = m_requester.Get(Url(c.path), 40s);
        ASSERT_TRUE(outcome.ended) << "no end after " << outcome.took.count() << " ms";
        EXPECT_FALSE(outcome.deadline) << "ended by the deadline only";
        EXPECT_FALSE(outcome.body.has_value());
        EXPECT_LT(outcome.took, 5s);
        EXPECT_LT(outcome.peak - outcome.before, 16 * kMiB) << "peak " << outcome.peak << " from " << outcome.before;
        EXPECT_LT(static_cast<long long>(PrivateBytes()) - static_cast<long long>(outcome.before),
                  static_cast<long long>(4 * kMiB));

        auto [sent, open] = Stats();
        for (int i = 0; i < 60 && open != 0; ++i) {
            Sleep(50);
            std::tie(sent, open) = Stats();
        }
        EXPECT_EQ(open, 0) << "the hostile connection is still open";
        Sleep(500);
        const auto [later, stillOpen] = Stats();
        EXPECT_EQ(stillOpen, 0);
        // The answer to the first count itself is all that went out meanwhile.
        EXPECT_LT(later - sent, 1024) << "the server went on sending";
    }
}

// A server that sends steadily, a byte every 100 ms, never passes a bound: the deadline ends the request.
TEST_F(HttpGetTest, ASteadyTrickleEndsAtTheDeadline) {
    const Outcome outcome = m_requester.Get(Url("/trickle"), 40s);
    ASSERT_TRUE(outcome.ended) << "no end after " << outcome.took.count() << " ms";
    EXPECT_FALSE(outcome.body.has_value());
    EXPECT_GE(outcome.took, std::chrono::milliseconds(VersionRequest::DeadlineMs - 500));
    EXPECT_LT(outcome.took, std::chrono::milliseconds(VersionRequest::DeadlineMs + 3000));
    auto [sent, open] = Stats();
    for (int i = 0; i < 60 && open != 0; ++i) {
        Sleep(50);
        std::tie(sent, open) = Stats();
    }
    EXPECT_EQ(open, 0) << "the connection outlived the deadline";
}

}  // namespace
