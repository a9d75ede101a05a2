// A settings file that is no regular file: a FIFO (or a link to one) would hold every read in open() for
// ever, a link to /dev/zero would read without end. Such a file reads as all defaults at once, and a write
// is refused, leaving it as it is. Each case runs in a child process with a time bound, so that a hang fails
// the test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "core/Error.h"
#include "settings/IniFile.h"
#include "tests/support/InChild.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using vantrel_test::RunInChildWithin;
using vantrel_test::TempDir;

TEST(IniFileSpecialFile, ReadsAsDefaultsAndRefusesWrites) {
    const char* const kinds[] = {"fifo", "link to fifo", "link to /dev/zero"};
    for (const std::string kind : kinds) {
        SCOPED_TRACE(kind);
        TempDir dir;
        const std::string path = dir.File("setup.cfg");
        if (kind == "link to /dev/zero") {
            fs::create_symlink("/dev/zero", path);
        } else {
            const std::string fifo = kind == "fifo" ? path : dir.File("pipe");
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
            if (fifo != path) {
                fs::create_symlink(fifo, path);
            }
        }

        const std::optional<std::string> result = RunInChildWithin(std::chrono::seconds(5), [&] {
            TIniFile ini(path);
            std::string seen = "online_check=" + std::to_string(ini.ReadBool("settings", "online_check", true)) +
                               " defaultHZ=" + std::to_string(ini.ReadInteger("settings", "defaultHZ", 0));
            try {
                ini.WriteInteger("settings", "defaultHZ", 60);
                seen += " written";
            } catch (const AppError& e) {
                seen += std::string(" | ") + e.what();
            }
            return seen;
        });

        ASSERT_TRUE(result.has_value()) << "the settings were not read within 5 s";
        EXPECT_EQ(*result, "online_check=1 defaultHZ=0 | Cannot open file \"" + path + "\". " +
                               std::generic_category().message(ENOTSUP));
        EXPECT_TRUE(fs::is_symlink(path) || fs::is_fifo(path)) << "the file was replaced";
    }
}

}  // namespace
