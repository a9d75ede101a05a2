// The version request's transport under Wine against the tests' HTTP server, run on the build machine by
// http-test.sh: hostile answers end within their bounds, the memory they took is given back, nothing more is
// read, and each check asks once.

#include <windows.h>

#include <gtest/gtest.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>

#include "app/UpdateCheck.h"
#include "platform/net/HttpTransport.h"
#include "tests/support/SkipOrFail.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr UINT kAnswer = WM_APP + 1;

// The version request's bounds, as the program gives them.
HttpLimits VersionLimits() {
    HttpLimits limits;
    limits.headBytes = VersionHeadLimit;
    limits.bodyBytes = VersionBodyLimit;
    limits.totalMs = VersionRequestTimeoutMs;
    return limits;
}

// The private bytes of this process, as the system counts them.
SIZE_T PrivateBytes() {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters);
    return counters.PrivateUsage;
}

// One request's outcome, with the most memory the process held while it ran.
struct Outcome {
    bool ended = false;  // the answer (or its absence) came before the test gave up waiting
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
        m_get = OpenHttpTransport();
        m_get->PostTo(m_window, kAnswer);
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
        if (!m_get->Start(url, {"Vantrel", "*/*"}, VersionLimits())) {
            return outcome;
        }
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
        if (self != nullptr && message == kAnswer && self->m_get->Running()) {
            std::optional<std::string> body = self->m_get->TakeAnswer();
            if (self->m_outcome != nullptr && !self->m_get->Running()) {
                self->m_outcome->body = std::move(body);
                self->m_outcome->ended = true;
            }
            return 0;
        }
        return DefWindowProcA(window, message, wParam, lParam);
    }

    HWND m_window = nullptr;
    std::unique_ptr<HttpTransport> m_get;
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
        const auto [sent, open, requests] = AllStats();
        return {sent, open};
    }

    // The same, and the requests the server has received, the asking one included.
    std::tuple<long long, int, int> AllStats() {
        const Outcome stats = m_requester.Get(Url("/stats"), 10s);
        std::istringstream text(stats.body.value_or("-1 -1 -1"));
        long long sent = -1;
        int open = -1;
        int requests = -1;
        text >> sent >> open >> requests;
        return {sent, open, requests};
    }

    std::string m_base;
    Requester m_requester;
};

TEST_F(HttpGetTest, AnAnswerWithinTheBoundsIsTaken) {
    const struct {
        const char* path;
        std::optional<std::string> body;
    } cases[] = {
        {"/ok", "v1.03"},
        {"/redirect", "v1.03"},
        {"/undeclared", "aaaaa"},  // no length: the connection's orderly end ends the body
        {"/big", std::nullopt},    // one byte over the body's bound
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const Outcome outcome = m_requester.Get(Url(c.path), 10s);
        ASSERT_TRUE(outcome.ended);
        EXPECT_LT(outcome.took, 5s) << "ended by the deadline";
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
        {"one-byte chunks with 1,000-byte extensions without end", "/extensions"},
    };
    constexpr SIZE_T kMiB = 1024 * 1024;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome outcome = m_requester.Get(Url(c.path), 40s);
        ASSERT_TRUE(outcome.ended) << "no end after " << outcome.took.count() << " ms";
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
    EXPECT_GE(outcome.took, std::chrono::milliseconds(VersionRequestTimeoutMs - 500));
    EXPECT_LT(outcome.took, std::chrono::milliseconds(VersionRequestTimeoutMs + 3000));
    auto [sent, open] = Stats();
    for (int i = 0; i < 60 && open != 0; ++i) {
        Sleep(50);
        std::tie(sent, open) = Stats();
    }
    EXPECT_EQ(open, 0) << "the connection outlived the deadline";
}

// Hostile answers that were once taken or asked for again: each gives no answer, and each check asks the server
// as often as its redirects need and no more (a redirect loop is followed to the bound, shared with the Qt
// program).
TEST_F(HttpGetTest, AFaultyAnswerGivesNoAnswerAndIsAskedOnce) {
    const struct {
        const char* what;
        const char* path;
        int requests;
    } cases[] = {
        {"a Location with a carriage return and a header line after it", "/inject", 1},
        {"a body without a length cut by a reset", "/reset", 1},
        {"an answer that is no HTTP", "/junk", 1},
        {"a redirect to itself", "/loop", 1 + HttpLimits{}.redirects},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [sentBefore, openBefore, before] = AllStats();
        const Outcome outcome = m_requester.Get(Url(c.path), 40s);
        ASSERT_TRUE(outcome.ended) << "no end after " << outcome.took.count() << " ms";
        EXPECT_FALSE(outcome.body.has_value()) << *outcome.body;
        const auto [sentAfter, openAfter, after] = AllStats();
        EXPECT_EQ(after - before - 1, c.requests);
    }
}

}  // namespace
