// The file of the programs seen before, on any bytes: reading never crashes and stays within its bounds (count,
// path length, bytes read); every path read is one that may be kept, none twice; and the text written for them
// reads back as the same paths.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/SeenPrograms.h"
#include "tests/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> paths = ParseSeenPrograms(bytes);
    FUZZ_CHECK(paths.size() <= MaxSeenPrograms);
    for (size_t i = 0; i < paths.size(); ++i) {
        FUZZ_CHECK(IsSeenProgramPath(paths[i]));
        FUZZ_CHECK(std::find(paths.begin() + static_cast<std::ptrdiff_t>(i) + 1, paths.end(), paths[i]) == paths.end());
    }
    const std::string text = SeenProgramsText(paths);
    FUZZ_CHECK(text.size() <= MaxSeenProgramsFile);
    FUZZ_CHECK(ParseSeenPrograms(text) == paths);

    // Adding a path keeps the bounds and puts it first.
    std::vector<std::string> added = paths;
    const std::string path = paths.empty() ? std::string("/usr/bin/game") : paths.back() + "x";
    if (AddSeenProgram(added, path)) {
        FUZZ_CHECK(added.front() == path && added.size() <= MaxSeenPrograms);
        FUZZ_CHECK(ParseSeenPrograms(SeenProgramsText(added)) == added);
    }
    return 0;
}
