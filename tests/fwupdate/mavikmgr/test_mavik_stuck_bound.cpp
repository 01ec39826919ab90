// The program's own bound for a cancelled Mavik job without news, read from
// the manager's defaults as the program runs them (every other test sets its
// own): a unit that holds its figure while it writes is never cut sooner
// than its session gives a unit that does not answer at all, nor kept much
// longer: a cancelled job whose unit is gone would hold its row for nothing.
#include "fwupdate/mavikmgr/mavik_manager.h"
#include "fwupdate/workgroup/wg_session.h"

#include <gtest/gtest.h>

namespace {

// The longest write the session gives a silent unit, by its defaults.
long long longestWriteMs()
{
    const WG::SessionTimes session;
    return static_cast<long long>(session.unansweredLimit) * session.statusTickMs;
}

TEST(MavikStuckBound, ACancelledJobWaitsOutTheLongestWrite)
{
    const MavikManagerTimes& times = mavikManagerTimes();
    const long long writeMs = longestWriteMs();
    // The first tick after the job's last news may come at once: the bound
    // is a tick shorter in time than its count says.
    const long long shortestMs = static_cast<long long>(times.stuckTicks - 1) * times.tickMs;
    EXPECT_GE(shortestMs, writeMs) << times.stuckTicks << " ticks of " << times.tickMs << " ms";
}

TEST(MavikStuckBound, ACancelledJobWaitsNoLongerThanTheLongestWriteAndATickOrTwo)
{
    const MavikManagerTimes& times = mavikManagerTimes();
    const long long writeMs = longestWriteMs();
    // The whole count in time, past the write: room for the ticks' own
    // slack, no more.
    const long long longestMs = static_cast<long long>(times.stuckTicks) * times.tickMs;
    EXPECT_LE(longestMs, writeMs + 2LL * times.tickMs) << times.stuckTicks << " ticks of " << times.tickMs << " ms";
}

} // namespace
