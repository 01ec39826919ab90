// Process-wide settings: the resend schedule.
#include "fwupdate/tftp/tftp.h"

namespace {

std::atomic<uint32_t> g_resendMs{TFTP_RESEND_MS};
std::atomic<uint32_t> g_maxResends{TFTP_MAX_RESENDS};
std::atomic<uint32_t> g_tickMs{TFTP_TICK_MS};

} // namespace

void tftp_setTimings(const TFTPTimings& timings)
{
    g_resendMs.store(timings.resendMs);
    g_maxResends.store(timings.maxResends);
    // A zero tick would spin the task.
    g_tickMs.store(timings.tickMs > 0 ? timings.tickMs : 1);
}

TFTPTimings tftp_timings()
{
    TFTPTimings t;
    t.resendMs = g_resendMs.load();
    t.maxResends = g_maxResends.load();
    t.tickMs = g_tickMs.load();
    return t;
}
