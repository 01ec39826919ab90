/*
 * Keeps the process's one log sink behind a mutex, with an atomic flag mirroring whether it is
 * set, so jlib_logf can skip formatting without taking the lock.
 */
#include "pbd/jlib/jlib_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

std::mutex g_sinkLock;
JLogSink g_sink;
std::atomic<bool> g_hasSink{false};

} // namespace

void jlib_setLogSink(JLogSink sink)
{
    std::lock_guard<std::mutex> guard(g_sinkLock);
    g_sink = std::move(sink);
    // The flag is read relaxed and without the lock, so a line formatted while the sink changes
    // may still be dropped.
    g_hasSink = static_cast<bool>(g_sink);
}

bool jlib_logging()
{
    return g_hasSink.load(std::memory_order_relaxed);
}

void jlib_log(const char* line)
{
    if (!line)
        return;
    std::lock_guard<std::mutex> guard(g_sinkLock);
    if (g_sink)
        g_sink(line);
}

void jlib_logf(const char* format, ...)
{
    if (!jlib_logging())
        return;
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    jlib_log(line);
}
