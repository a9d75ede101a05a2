#include "tests/vm/GnomeOnKms.h"

#include <string>

#include "tests/support/SkipOrFail.h"
#include "tests/wayland/MutterOracle.h"

namespace vantrel_test::gnome {

void JoinShell(SessionVars& vars) {
    const auto read = ReadSessionVars(kShellDir);
    if (!read) {
        VANTREL_SKIP_OR_FAIL(std::string("no GNOME Shell on the VM's card: ") + kShellDir + "/env is missing");
    }
    if (!CommandOutput("command -v gdbus")) {
        VANTREL_SKIP_OR_FAIL("gdbus not found (Debian: libglib2.0-bin)");
    }
    vars = *read;
    UseSession(vars);
    ASSERT_TRUE(mutter::SetThroughGdbus(kStartMode)) << "GNOME Shell does not take its start mode";
}

}  // namespace vantrel_test::gnome
