#pragma once

#include <signal.h>

#include <memory>
#include <string>

#include "tests/platform/DisplayContract.h"
#include "tests/support/SkipOrFail.h"
#include "tests/wayland/Compositor.h"

namespace vantrel_test {

// A private compositor of one kind that the contract suite freezes and ends under the device: while it lives the
// process is its client; once destroyed, the process is a client of the shared fixture's compositor again.
class PrivateCompositorAbsence : public DisplayAbsence {
public:
    PrivateCompositorAbsence(const std::string& kind, SessionVars fixture)
        : m_compositor(kind), m_fixture(std::move(fixture)) {
        if (m_compositor.Running()) {
            UseSession(m_compositor.vars());
        }
    }
    ~PrivateCompositorAbsence() override {
        Thaw();
        m_compositor.Stop();
        UseSession(m_fixture);
    }
    bool Running() const { return m_compositor.Running(); }
    bool Freezes() const override { return true; }
    void Freeze() override {
        ASSERT_EQ(kill(m_compositor.pid(), SIGSTOP), 0);
        m_frozen = true;
    }
    void Thaw() override {
        if (m_frozen) {
            kill(m_compositor.pid(), SIGCONT);
            m_frozen = false;
        }
    }
    void End() override { m_compositor.Stop(); }

private:
    PrivateCompositor m_compositor;
    SessionVars m_fixture;
    bool m_frozen = false;
};

// Starts a private compositor of `kind` for the contract suite's absence case; skips (or fails under CI) when it
// does not start.
inline void StartPrivateCompositor(const std::string& kind, const SessionVars& fixture,
                                   std::unique_ptr<DisplayAbsence>& away) {
    auto compositor = std::make_unique<PrivateCompositorAbsence>(kind, fixture);
    if (!compositor->Running()) {
        VANTREL_SKIP_OR_FAIL("a private " + kind + " did not start (scripts/compositor " + kind + " start)");
    }
    away = std::move(compositor);
}

}  // namespace vantrel_test
