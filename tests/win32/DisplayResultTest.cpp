// The Windows backend's mapping of the system's change results to ours.

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/display/win32/Win32DisplayResult.h"

namespace {

// Pairs the DISP_CHANGE_ codes with their enumerators, then tries 2, -7 and -100, which lie
// outside the system's range of -6 to 1 and have to fall back to Failed.
TEST(Win32DisplayResult, EverySystemCodeMapsToItsOwnResultAndOthersFail) {
    const struct {
        long code;
        DisplayChangeResult result;
    } cases[] = {
        {DISP_CHANGE_SUCCESSFUL, DisplayChangeResult::Successful},
        {DISP_CHANGE_RESTART, DisplayChangeResult::Restart},
        {DISP_CHANGE_FAILED, DisplayChangeResult::Failed},
        {DISP_CHANGE_BADMODE, DisplayChangeResult::BadMode},
        {DISP_CHANGE_NOTUPDATED, DisplayChangeResult::NotUpdated},
        {DISP_CHANGE_BADFLAGS, DisplayChangeResult::BadFlags},
        {DISP_CHANGE_BADPARAM, DisplayChangeResult::BadParam},
        {DISP_CHANGE_BADDUALVIEW, DisplayChangeResult::BadDualView},
        {2, DisplayChangeResult::Failed},
        {-7, DisplayChangeResult::Failed},
        {-100, DisplayChangeResult::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(DisplayChangeResultFromWin32(c.code), c.result);
        // Inside that range the enumerator's number must equal the code, for instance -6 for
        // BadDualView. The codes outside it are left out because 2 gives Failed, which is -1.
        if (c.code >= -6 && c.code <= 1) {
            EXPECT_EQ(static_cast<long>(c.result), c.code) << "the values are the system's";
        }
    }
}

}  // namespace
