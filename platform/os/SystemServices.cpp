// The system's implementations of the Files and Autostart interfaces: each call goes to the free function of
// the same role.
#include "platform/os/Autostart.h"
#include "platform/os/Files.h"

namespace {

class SystemFilesImpl final : public Files {
public:
    std::string Executable() override { return ExecutablePath(); }
    std::string Directory() override { return FilesDirectory(); }
    bool SamePath(const std::string& a, const std::string& b) override { return SameFilePath(a, b); }
};

class SystemAutostartImpl final : public Autostart {
public:
    std::string Location() override { return AutostartLocation(); }
    bool Read(std::string& text) override { return ReadAutostartEntry(text); }
    void Write(const std::string& text) override { WriteAutostartEntry(text); }
    void Remove() override { RemoveAutostartEntry(); }
#ifndef _WIN32
    std::string FindOnPath(const std::string& name) override {
        return FindProgramOnPath(name);
    }
#endif
};

}  // namespace

Files& SystemFiles() {
    static SystemFilesImpl files;
    return files;
}

Autostart& SystemAutostart() {
    static SystemAutostartImpl autostart;
    return autostart;
}
