// The texts a build is configured with reach the program exactly. This executable compiles the build's settings
// again with texts of its own that a careless build would cut or garble: quotes, backslashes, list separators,
// shell and format characters, text beyond ASCII.
#include "app/BuildSettings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(BuildSettingsTest, EachTextArrivesAsConfigured) {
    const ShellSettings settings = BuildShellSettings();
    EXPECT_EQ(settings.UpdateUrl, "http://127.0.0.1:8080/info/ver.php?id=14&lang=de#top");
    EXPECT_EQ(settings.DownloadUrl, "https://example.invalid/get?file=\"vantrel setup.exe\"&dir=C:\\Vantrel\\");
    EXPECT_EQ(settings.AboutText,
              "(c) 2026 \"The makers\"|one;two|100% $HOME `x` 'y'|\xc2\xa9 Gr\xc3\xbc\xc3\x9f"
              "e");
}

}  // namespace
