#pragma once

#include <chrono>
#include <thread>

namespace vantrel_test {

// Polls `predicate` every 25 ms until it holds or `limit` has passed; returns its last answer.
template <typename Predicate>
bool WaitFor(Predicate predicate, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (predicate()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return predicate();
}

}  // namespace vantrel_test
