// The launcher's child on Windows: the command line built for CreateProcessW, read back by CommandLineToArgvW
// (the system's own reader), and a real child .exe's exit code.
#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/ChildProcess.h"
#include "platform/os/win32/WideText.h"
#include "tests/support/TempDir.h"

namespace {

// The Windows path of a file the build gives as a path of the build machine (Wine's Z: drive).
std::string WindowsPath(std::string path) {
    // Only a path that starts with a slash gets the drive: "/out/game.exe" becomes
    // "Z:/out/game.exe" here and "Z:\out\game.exe" after the loop. One that already names a drive
    // only has its slashes turned, and an empty path stays empty.
    if (!path.empty() && path[0] == '/') {
        path = "Z:" + path;
    }
    for (char& c : path) {
        c = c == '/' ? '\\' : c;
    }
    return path;
}

// A null result from CommandLineToArgvW skips the loop and gives an empty list. That can't pass
// for a good reading, since each case below has at least one argument.
std::vector<std::string> ReadBack(const std::wstring& line) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::string> arguments;
    for (int i = 0; wide != nullptr && i < count; ++i) {
        arguments.push_back(NarrowUtf8(wide[i]));
    }
    // The array and its strings are one block, so a single free after the last conversion is
    // enough. LocalFree accepts null.
    LocalFree(wide);
    return arguments;
}

TEST(LauncherQuoting, CommandLineToArgvWReadsBackEachArgument) {
    const struct {
        std::vector<std::string> input;
        std::wstring expected;
    } cases[] = {
        {{"game.exe"}, L"game.exe"},
        {{"game.exe", "-windowed", "+fps_max", "144"}, L"game.exe -windowed +fps_max 144"},
        {{"C:\\Program Files\\Game\\game.exe", "two words"}, L"\"C:\\Program Files\\Game\\game.exe\" \"two words\""},
        {{"g", ""}, L"g \"\""},
        {{"g", "say \"hi\""}, L"g \"say \\\"hi\\\"\""},
        {{"g", "C:\\dir\\"}, L"g C:\\dir\\"},
        {{"g", "C:\\my dir\\"}, L"g \"C:\\my dir\\\\\""},
        {{"g", "a\\\\\"b"}, L"g \"a\\\\\\\\\\\"b\""},
        {{"g", "a\\b c"}, L"g \"a\\b c\""},
        {{"g", "\t"}, L"g \"\t\""},
        {{"g", "%PATH%", "^&|<>", "*?"}, L"g %PATH% ^&|<> *?"},
        {{"g", "ünïcödé €"}, L"g \"ünïcödé €\""},
        {{"g", "\\\\server\\share"}, L"g \\\\server\\share"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(NarrowUtf8(c.expected));
        const std::wstring line = WindowsCommandLine(c.input);
        // The round trip alone would also pass with needless quotes, so the exact spelling is
        // compared too.
        EXPECT_EQ(line, c.expected);
        EXPECT_EQ(ReadBack(line), c.input);
    }
}

TEST(LauncherChild, GivesTheChildsExitCode) {
    const vantrel_test::TempDir dir;
    // A program in a folder whose name has a blank, as under "Program Files".
    const std::filesystem::path folder = dir.Path() / "My Games";
    std::filesystem::create_directories(folder);
    const std::filesystem::path game = folder / "game.exe";
    std::filesystem::copy_file(WindowsPath(VANTREL_GAME), game);
    // A bare name is looked up on the PATH, never in the current folder.
    const std::filesystem::path onPath = dir.Path() / "on path";
    std::filesystem::create_directories(onPath);
    std::filesystem::copy_file(game, onPath / "vantrel-path-game.exe");
    // This copy has a name of its own, so that a lookup on the PATH can't find the other one and
    // hide a search of the current folder.
    std::filesystem::copy_file(game, folder / "vantrel-here-game.exe");
    const std::string previousPath = getenv("PATH") != nullptr ? getenv("PATH") : "";
    // This changes the process's Windows environment, not the C runtime's copy that getenv reads.
    SetEnvironmentVariableA("PATH", (onPath.string() + ";" + previousPath).c_str());
    const std::filesystem::path previousFolder = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    const struct {
        const char* name;
        std::vector<std::string> command;
        int status;
        bool started;
    } cases[] = {
        {"exits 7", {game.string(), "0", "7"}, 7, true},
        {"exits 0", {game.string(), "0"}, 0, true},
        {"on the PATH, without .exe", {"vantrel-path-game", "0", "7"}, 7, true},
        {"on the PATH, with .exe", {"vantrel-path-game.exe", "0", "7"}, 7, true},
        {"only in the current folder", {"vantrel-here-game.exe", "0", "7"}, 127, false},
        {"in the current folder by its path", {".\\vantrel-here-game.exe", "0", "7"}, 7, true},
        {"not there", {(folder / "no-such-game.exe").string()}, 127, false},
        {"a quote in the program's name", {"ga\"me.exe"}, 127, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildExit exit = RunChildProcess(c.command);
        EXPECT_EQ(exit.Status, c.status);
        // The error text, not the status, tells whether a child started, since a program could
        // itself exit with 127.
        EXPECT_EQ(exit.Error.empty(), c.started) << exit.Error;
    }
    // The loop uses EXPECT, so a failed case still gets here. The folder has to be left before
    // `dir` goes, because Windows does not remove a process's current folder.
    std::filesystem::current_path(previousFolder);
    SetEnvironmentVariableA("PATH", previousPath.c_str());
}

}  // namespace
