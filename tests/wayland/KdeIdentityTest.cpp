// The monitor's identity from what kde_output_device_v2 tells: the EDID KWin sends (base64) where there is one,
// else its texts. KWin's virtual outputs send neither (KdeDisplayDeviceTest), so the EDIDs here are the test VM's
// (tests/fixtures/make-edid), encoded by the system's own base64 tool as KWin encodes them on kernel mode setting.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/display/wayland/kde/KdeIdentity.h"
#include "tests/support/SkipOrFail.h"
#include "tests/wayland/Compositor.h"

namespace fs = std::filesystem;
using vantrel_test::CommandOutput;

namespace {

// The test VM's EDID (one 128-byte block: manufacturer bytes 59 D2, which spell "VNR", product 0x0144, serial 1),
// from its maker.
std::vector<uint8_t> VmEdid() {
    const fs::path dir = fs::temp_directory_path() / ("vantrel-kde-identity-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::vector<uint8_t> edid;
    if (CommandOutput("python3 '" VANTREL_MAKE_EDID "' '" + (dir / "edid").string() + "' '" + (dir / "modes").string() +
                      "'")) {
        std::ifstream in(dir / "edid", std::ios::binary);
        edid.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return edid;
}

// `bytes` in base64 as the system's base64 tool writes them, on one line.
std::string Base64(const std::vector<uint8_t>& bytes) {
    const fs::path file = fs::temp_directory_path() / ("vantrel-kde-bytes-" + std::to_string(getpid()));
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::string text = CommandOutput("base64 -w 0 '" + file.string() + "'").value_or("");
    fs::remove(file);
    return text;
}

TEST(DisplayIdentityKdeTexts, TheEdidKWinSendsElseItsTexts) {
    const std::vector<uint8_t> edid = VmEdid();
    if (edid.size() != 128) {
        VANTREL_SKIP_OR_FAIL("the EDID maker did not run (Debian: python3)");
    }
    // The EDID with an extension block after it, as monitors with sound or HDR send: 256 bytes, so that its base64
    // ends in two padding digits where the base block's ends in one.
    std::vector<uint8_t> extended = edid;
    extended[126] = 1;
    extended[127] = static_cast<uint8_t>(extended[127] - 1);
    extended.resize(256, 0);
    extended[128] = 0x02;
    const std::string base = Base64(edid);
    const std::string withExtension = Base64(extended);
    ASSERT_TRUE(base.ends_with("=") && !base.ends_with("==")) << base;
    ASSERT_TRUE(withExtension.ends_with("==")) << withExtension;

    const struct {
        const char* what;
        KdeMonitorTexts texts;
        std::string identity;
    } cases[] = {
        {"the EDID over the texts", {base, "Vantrel", "VTL", "Test Monitor", "0001"}, "VNR:0144:1"},
        {"an EDID with an extension block", {withExtension, "", "", "", ""}, "VNR:0144:1"},
        {"no EDID: the texts", {"", "Dell Inc.", "DEL", "DELL U2720Q", "CN0ABC123"}, "Dell Inc.:DELL U2720Q:CN0ABC123"},
        {"no maker's name: its EISA code", {"", "", "DEL", "DELL U2720Q", ""}, "DEL:DELL U2720Q:"},
        {"an EDID that is not base64",
         {base.substr(0, base.size() - 4) + "A*A=", "", "DEL", "U2720Q", ""},
         "DEL:U2720Q:"},
        {"base64 cut short", {base.substr(0, base.size() - 1), "", "DEL", "U2720Q", ""}, "DEL:U2720Q:"},
        {"padding inside the text", {"AA==" + base, "", "DEL", "U2720Q", ""}, "DEL:U2720Q:"},
        {"base64 of something else than an EDID", {Base64({'n', 'o', 't'}), "", "DEL", "U2720Q", ""}, "DEL:U2720Q:"},
        {"a virtual output: nothing", {"", "", "", "", ""}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(KdeMonitorIdentity(c.texts), c.identity);
    }
}

}  // namespace
