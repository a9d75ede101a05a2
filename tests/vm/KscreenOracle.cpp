/*
 * Reads and sets KWin's outputs by running kscreen-doctor, and reads the EDID's modes from a file
 * as the list to compare them with. Both directions work on the session of the process's
 * environment, so JoinKwin takes over that session's variables before its first SetMode. SetMode
 * builds on Ask: it looks up the output and its mode ids afresh on each call and keeps nothing
 * between calls.
 */
#include "tests/vm/KscreenOracle.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>

#include "tests/support/SkipOrFail.h"

namespace vantrel_test::kscreen {

// The pointer leads into this Output's own modes and is good only as long as they are; null when
// no mode has the current id.
const Mode* Output::Current() const {
    for (const Mode& mode : modes) {
        if (mode.id == currentId) {
            return &mode;
        }
    }
    return nullptr;
}

std::vector<Output> Ask() {
    // A command without output gives an empty text, which parses to an empty document, so the
    // caller gets an empty list and no error.
    const std::string json = CommandOutput("QT_QPA_PLATFORM=wayland kscreen-doctor -j 2>/dev/null").value_or("");
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json));
    std::vector<Output> outputs;
    for (const QJsonValue value : document.object().value("outputs").toArray()) {
        const QJsonObject object = value.toObject();
        if (!object.value("enabled").toBool() || !object.value("connected").toBool()) {
            continue;
        }
        Output output;
        output.name = object.value("name").toString().toStdString();
        output.priority = object.value("priority").toInt();
        const QJsonObject pos = object.value("pos").toObject();
        // std::to_string prints the scale with six decimals, as in "0,0 scale 1.000000 priority
        // 1", a text KwinOnKmsTest compares whole.
        output.place = std::to_string(pos.value("x").toInt()) + "," + std::to_string(pos.value("y").toInt()) +
                       " scale " + std::to_string(object.value("scale").toDouble()) + " priority " +
                       std::to_string(output.priority);
        output.currentId = object.value("currentModeId").toString().toStdString();
        for (const QJsonValue m : object.value("modes").toArray()) {
            const QJsonObject mode = m.toObject();
            const QJsonObject size = mode.value("size").toObject();
            // Rounded, not cut off: a product just under 59939 must not become 59938.
            output.modes.push_back({mode.value("id").toString().toStdString(), size.value("width").toInt(),
                                    size.value("height").toInt(),
                                    static_cast<int32_t>(std::lround(mode.value("refreshRate").toDouble() * 1000))});
        }
        outputs.push_back(output);
    }
    std::sort(outputs.begin(), outputs.end(), [](const Output& a, const Output& b) { return a.priority < b.priority; });
    return outputs;
}

bool SetMode(const std::string& name, int width, int height, int32_t milliHz) {
    for (const Output& output : Ask()) {
        if (output.name != name) {
            continue;
        }
        const Mode* best = nullptr;
        for (const Mode& mode : output.modes) {
            // The size must match, but the nearest rate wins however far off: 100000 asked among
            // 60000, 120000 and 144000 takes 120000. On a tie the mode listed first stays.
            if (mode.width == width && mode.height == height &&
                (best == nullptr || std::abs(mode.milliHz - milliHz) < std::abs(best->milliHz - milliHz))) {
                best = &mode;
            }
        }
        // The id becomes part of a command line, so one with other characters than these is
        // refused.
        if (best == nullptr || !std::regex_match(best->id, std::regex("[0-9A-Za-z_-]+"))) {
            return false;
        }
        if (output.currentId == best->id) {
            return true;
        }
        return CommandOutput("QT_QPA_PLATFORM=wayland kscreen-doctor output." + name + ".mode." + best->id).has_value();
    }
    return false;
}

void JoinKwin(SessionVars& vars) {
    const auto read = ReadSessionVars(kKwinDir);
    if (!read) {
        VANTREL_SKIP_OR_FAIL(std::string("no KWin on the VM's card: ") + kKwinDir + "/env is missing");
    }
    if (!CommandOutput("command -v kscreen-doctor")) {
        VANTREL_SKIP_OR_FAIL("kscreen-doctor not found (Debian: libkf5screen-bin, qtwayland5)");
    }
    // Reading through `read` here relies on the skip above having left the function when it is
    // empty.
    vars = *read;
    UseSession(vars);
    ASSERT_TRUE(SetMode("Virtual-1", 1920, 1080, 60000));
}

// Keeps the file's order, since the tests take the first entry as the preferred mode. A line
// "1920x1080@59939" gives 1920, 1080 and 59939; one of another form is passed over, and a missing
// file gives an empty list.
std::vector<EdidMode> EdidModes() {
    std::vector<EdidMode> modes;
    std::ifstream in("/vantrel/modes");
    std::string line;
    const std::regex form(R"((\d+)x(\d+)@(\d+))");
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_match(line, m, form)) {
            modes.push_back({std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3])});
        }
    }
    return modes;
}

}  // namespace vantrel_test::kscreen
