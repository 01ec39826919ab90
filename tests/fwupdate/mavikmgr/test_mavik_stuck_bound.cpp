// The program's own bound for a cancelled Mavik job without news, read from
// the manager's defaults as the program runs them (every other test sets its
// own): a unit that holds its figure while it writes is never cut sooner
// than its session gives a unit that does not answer at all.
#include "fwupdate/mavikmgr/mavik_manager.h"
#include "fwupdate/workgroup/wg_session.h"

#include <gtest/gtest.h>

namespace {

TEST(MavikStuckBound, ACancelledJobWaitsOutTheLongestWrite)
{
    const MavikManagerTimes& times = mavikManagerTimes();
    const WG::SessionTimes session; // the session's defaults
    const long long writeMs = static_cast<long long>(session.unansweredLimit) * session.statusTickMs;
    // The first tick after the job's last news may come at once: the bound
    // is a tick shorter in time than its count says.
    const long long shortestMs = static_cast<long long>(times.stuckTicks - 1) * times.tickMs;
    EXPECT_GE(shortestMs, writeMs) << times.stuckTicks << " ticks of " << times.tickMs << " ms";
}

} // namespace
