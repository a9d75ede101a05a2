// Runs one display operation through the Windows backend and prints its result for display-test.sh:
//   backend     the name of the display backend chosen
//   rates       the rate list of the chosen output, exactly as the rate lists show it
//   current     "<width> <height> <rate>" of the current mode
//   set <hz>    the result code of a pick of that rate by hand
//   outputs     one line per output, the primary first: "<name>|<monitor name>|<width>x<height> <rate>"
// Before the operation, "--display NAME" makes it act on that output as the program does with a chosen display;
// what that logs goes to standard error.

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/DisplayModes.h"
#include "core/RateController.h"
#include "core/Watcher.h"
#include "platform/DisplayDevice.h"
#include "tests/support/ChosenRates.h"

namespace {

class StderrLog : public EventLog {
public:
    void AddLog(const std::string& message) override { std::fprintf(stderr, "%s\n", message.c_str()); }
};

}  // namespace

int main(int argc, char** argv) {
    // The rate list is compared byte for byte, CR LF included.
    _setmode(_fileno(stdout), _O_BINARY);
    const auto device = OpenDisplayDevice();
    StderrLog log;
    RateController rate(*device, log);
    if (argc >= 3 && std::strcmp(argv[1], "--display") == 0) {
        rate.SetChosenOutput(argv[2]);
        argc -= 2;
        argv += 2;
    }
    DisplayDevice* const display = device.get();
    if (argc == 2 && std::strcmp(argv[1], "outputs") == 0) {
        for (const DisplayOutput& output : device->Outputs()) {
            std::printf("%s|%s|%dx%d %d\n", output.Name.c_str(), output.MonitorName.c_str(),
                        static_cast<int>(output.Current.Width), static_cast<int>(output.Current.Height),
                        static_cast<int>(RoundedHz(output.Current.RefreshMilliHz)));
        }
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "backend") == 0) {
        std::printf("%s\n", display->BackendName());
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "rates") == 0) {
        const std::string rates = RatesOn(rate);
        std::fwrite(rates.data(), 1, rates.size(), stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "current") == 0) {
        const std::optional<DisplayOutput> output = rate.Output();
        const DisplayMode mode = output ? output->Current : DisplayMode{};
        std::printf("%d %d %d\n", static_cast<int>(mode.Width), static_cast<int>(mode.Height),
                    static_cast<int>(RoundedHz(mode.RefreshMilliHz)));
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "set") == 0) {
        std::printf("%d\n", static_cast<int>(rate.PickedByHand(std::atoi(argv[2]))));
        return 0;
    }
    std::fprintf(stderr, "usage: win32_display_probe [--display NAME] rates | current | set <hz> | outputs\n");
    return 2;
}
