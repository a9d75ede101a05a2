// The choice of the display backend at run time: the first one in the table whose probe answers.

#include "platform/DisplayBackends.h"

namespace {

struct DisplayBackend {
    const char* Name;
    // Returns the backend when its display answers, nullptr when it does not; cheap, since the later entries
    // wait for it.
    std::unique_ptr<DisplayDevice> (*Open)();
};

// The backends compiled in, in the order they are tried; the last one always answers.
constexpr DisplayBackend kBackends[] = {
#ifdef _WIN32
    {"Win32", OpenWin32Display},
#else
    {"RandR", OpenRandrDisplay},
#endif
    {"null", OpenNullDisplay},
};

}  // namespace

std::unique_ptr<DisplayDevice> OpenDisplayDevice() {
    for (const DisplayBackend& backend : kBackends) {
        if (std::unique_ptr<DisplayDevice> device = backend.Open()) {
            return device;
        }
    }
    return OpenNullDisplay();
}
