/*
 * Reads and sets the outputs of a running sway by running swaymsg and turning its JSON into plain
 * structs. Which sway answers depends on the process's environment, so JoinSway has to select the
 * session before the other calls mean anything. Nothing is kept between calls: each Ask() is a
 * fresh look.
 */
#include "tests/vm/SwayOracle.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cstdio>
#include <regex>

#include "tests/support/SkipOrFail.h"

namespace vantrel_test::swaymsg {

namespace {

// A missing field reads as 0, so an output without a current_mode shows as 0x0 at 0 mHz.
Mode ModeOf(const QJsonObject& object) {
    return {object.value("width").toInt(), object.value("height").toInt(), object.value("refresh").toInt()};
}

}  // namespace

std::vector<Output> Ask() {
    const std::string json = CommandOutput("swaymsg -r -t get_outputs").value_or("");
    // Text that is not a JSON array ends in an empty list, just like a sway with no active output.
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json));
    std::vector<Output> outputs;
    for (const QJsonValue value : document.array()) {
        const QJsonObject object = value.toObject();
        if (!object.value("active").toBool()) {
            continue;
        }
        Output output;
        output.name = object.value("name").toString().toStdString();
        const QJsonObject rect = object.value("rect").toObject();
        output.place = std::to_string(rect.value("x").toInt()) + "," + std::to_string(rect.value("y").toInt()) +
                       " scale " + std::to_string(object.value("scale").toDouble());
        for (const QJsonValue mode : object.value("modes").toArray()) {
            output.modes.push_back(ModeOf(mode.toObject()));
        }
        output.current = ModeOf(object.value("current_mode").toObject());
        outputs.push_back(output);
    }
    return outputs;
}

bool SetMode(const std::string& output, int width, int height, int32_t milliHz) {
    // The name becomes part of a shell command, so anything beyond these characters is refused
    // before a command runs.
    if (!std::regex_match(output, std::regex("[0-9A-Za-z_-]+"))) {
        return false;
    }
    char rate[32];
    // The padding keeps the thousandths in place: 59939 becomes "59.939" and 60004 becomes
    // "60.004".
    std::snprintf(rate, sizeof rate, "%d.%03d", milliHz / 1000, milliHz % 1000);
    return CommandOutput("swaymsg output " + output + " mode " + std::to_string(width) + "x" + std::to_string(height) +
                         "@" + rate + "Hz")
        .has_value();
}

void JoinSway(SessionVars& vars) {
    const auto read = ReadSessionVars(kSwayDir);
    if (!read) {
        VANTREL_SKIP_OR_FAIL(std::string("no sway on the VM's card: ") + kSwayDir + "/env is missing");
    }
    vars = *read;
    // Has to precede SetMode, whose swaymsg finds its sway through these variables.
    UseSession(vars);
    ASSERT_TRUE(SetMode("Virtual-1", 1920, 1080, 60000));
}

}  // namespace vantrel_test::swaymsg
