/*
 * Reads the CI variable afresh on each call; only exactly "true" counts.
 */
#include "tests/support/SkipOrFail.h"

#include <cstdlib>
#include <cstring>

namespace vantrel_test {

bool RunningUnderCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

}  // namespace vantrel_test
