#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/net/HttpTransport.h"

// An HTTP transport that records the requests it is asked to start and gives the answer the test sets.
//
//   RecordingTransport transport;
//   transport.Events = &ui.Events;   // optional: each start is also noted there, in order, as "request:<url>"
//   ... transport.Urls == {"http://..."}; transport.Limits.totalMs == 30000
//   transport.Answer = "v1.03"; transport.Busy = false;   // what TakeAnswer then gives, once
class RecordingTransport : public HttpTransport {
public:
    std::vector<std::string> Urls;               // every url started, in order
    HttpRequestHeaders Headers;                  // those of the last start
    HttpLimits Limits;                           // those of the last start
    std::vector<std::string>* Events = nullptr;  // where each start is noted, when set
    bool Busy = false;                           // a request runs: Start refuses, TakeAnswer gives nothing
    bool StartsRunning = true;                   // Start leaves a request running
    std::optional<std::string> Answer;           // the ended request's body

    bool Start(const std::string& url, const HttpRequestHeaders& headers, const HttpLimits& limits) override {
        if (Busy) {
            return false;
        }
        Urls.push_back(url);
        Headers = headers;
        Limits = limits;
        if (Events != nullptr) {
            Events->push_back("request:" + url);
        }
        Busy = StartsRunning;
        return true;
    }
    std::optional<std::string> TakeAnswer() override {
        if (Busy) {
            return std::nullopt;
        }
        std::optional<std::string> answer = Answer;
        Answer.reset();
        return answer;
    }
    bool Running() const override { return Busy; }
};
