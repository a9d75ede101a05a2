#pragma once

#include <string>
#include <vector>

#include "platform/os/ProcessTable.h"

// A process table whose names the test sets; it counts the snapshots taken.
//
//   FakeProcessTable processes;
//   processes.Names = {"C:\\Games\\GAME.EXE", "/usr/bin/bash"};
//   ... processes.SnapshotCount == 1
class FakeProcessTable : public ProcessTable {
public:
    std::vector<std::string> Names;  // the names every snapshot returns
    int SnapshotCount = 0;           // how many snapshots have been taken

    void Snapshot(std::vector<std::string>& names) override {
        ++SnapshotCount;
        names = Names;
    }
};
