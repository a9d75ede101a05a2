#pragma once

#include <optional>
#include <string>
#include <system_error>

#include "platform/os/Autostart.h"
#include "platform/os/Files.h"
#include "tests/support/TempDir.h"

// The program's files in a temporary folder of the test's own, so that no test writes beside the real
// executable or in the user's folders.
//
//   FakeFiles files;                 // Directory() is a fresh temporary folder with its trailing delimiter
//   files.ExecutableAt = "/opt/x";   // what Executable gives
class FakeFiles : public Files {
public:
    std::string ExecutableAt = "/opt/vantrel/vantrel";

    std::string Executable() override { return ExecutableAt; }
    std::string Directory() override { return (m_dir.Path() / "").string(); }
    bool SamePath(const std::string& a, const std::string& b) override { return a == b; }

private:
    vantrel_test::TempDir m_dir;
};

// An autostart store held in memory: the real Run key and autostart folder are never touched.
//
//   FakeAutostart autostart;
//   autostart.Refusal = std::errc::permission_denied;   // Write and Remove throw it
//   ... autostart.Entry: the entry's text while one is written
class FakeAutostart : public Autostart {
public:
    std::optional<std::string> Entry;
    std::errc Refusal{};  // a value other than the default makes Write and Remove throw it
    std::string Where = "/home/user/.config/autostart/vantrel.desktop";
    std::string OnPath;  // what FindOnPath gives for any name

    std::string Location() override { return Where; }
    bool Read(std::string& text) override {
        if (!Entry) {
            return false;
        }
        text = *Entry;
        return true;
    }
    void Write(const std::string& text) override {
        Refuse();
        Entry = text;
    }
    void Remove() override {
        Refuse();
        Entry.reset();
    }
#ifndef _WIN32
    std::string FindOnPath(const std::string&) override {
        return OnPath;
    }
#endif

private:
    void Refuse() const {
        if (Refusal != std::errc{}) {
            throw std::system_error(std::make_error_code(Refusal));
        }
    }
};
