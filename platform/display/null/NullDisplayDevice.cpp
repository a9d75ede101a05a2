// The display of last resort, chosen when no other backend answers: it has no outputs, so there are no rates,
// the current rate reads 0, and every change fails.

#include "platform/display/DisplayBackends.h"

namespace {

class NullDisplayDevice final : public DisplayDevice {
public:
    const char* BackendName() const override { return "null"; }
    std::vector<DisplayOutput> Outputs() override { return {}; }
    DisplayChangeResult ChangeMode(const DisplayOutput&, const DisplayMode&) override {
        return DisplayChangeResult::Failed;
    }
};

}  // namespace

std::unique_ptr<DisplayDevice> OpenNullDisplayDevice() {
    return std::make_unique<NullDisplayDevice>();
}
