/*
 * Checks on Linux, through /proc/self/exe, that the settings path is setup.cfg in the running
 * binary's directory.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "settings/Settings.h"

namespace {

#if defined(__linux__)
TEST(SettingsFile, LivesBesideTheExecutable) {
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_EQ(SettingsFilePath(), (self.parent_path() / "setup.cfg").string());
}
#endif

}  // namespace
