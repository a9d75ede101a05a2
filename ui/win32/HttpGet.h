#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/UpdateCheck.h"

// The version request: one GET on a worker thread; the body is posted to a window of the UI thread.
// Any failure (no connection, an empty body, a body or head over its bound, the deadline) gives no answer. An
// http address is fetched over a socket of our own, through the user's proxy when one is set, so that the
// bounds hold for every byte whatever the server sends (WinINet reads a head of any size before it returns,
// and Wine's does not end a transfer at its time-outs); an https address goes through WinINet, which speaks
// TLS. The limits below are the request's only ones.
class VersionRequest {
public:
    // The largest body taken as an answer; a longer one counts as no answer.
    static constexpr std::size_t MaxBody = VersionBodyLimit;
    // The largest block of response headers taken; more counts as no answer.
    static constexpr std::size_t MaxHeaders = VersionHeadLimit;
    // The whole request's deadline, redirects included; nothing is read after it.
    static constexpr UINT DeadlineMs = VersionRequestTimeoutMs;

    // `window` receives `message` with the request number in wParam and a new std::string* in lParam, and
    // WM_TIMER `timerId` at the deadline.
    VersionRequest(HWND window, UINT message, UINT_PTR timerId);
    ~VersionRequest();

    // Starts GET `url` and returns at once; ignored while a request runs.
    void Start(const std::string& url);
    // Takes the body of a posted answer (a failure is posted without one); nothing when there is no body or
    // the answer belongs to a request given up meanwhile.
    std::optional<std::string> Take(WPARAM wParam, LPARAM lParam);
    // Gives the running request up at its deadline: its answer, should it come, is dropped.
    void Deadline();

    bool Running() const { return m_running; }

    // What the worker thread shares with the UI thread: the request and what cancels it.
    struct Transfer;

private:
    HWND m_window;
    UINT m_message;
    UINT_PTR m_timerId;
    bool m_running = false;
    uint32_t m_request = 0;
    std::shared_ptr<Transfer> m_transfer;
};
