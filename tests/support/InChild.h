#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace vantrel_test {

// Runs `body` in a child process (a fork of this one) and returns the text it returned, or nullopt when the
// child did not finish within `limit` (it is then killed) or died. A call that may hang or read without end
// thus fails its test instead of stopping the run. `body` must not use GoogleTest's assertions: the child's
// failures are not seen; return what the parent should check.
std::optional<std::string> RunInChildWithin(std::chrono::milliseconds limit, const std::function<std::string()>& body);

}  // namespace vantrel_test
