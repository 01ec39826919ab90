// The application log's one road through the libraries: every engine writes
// its lines here, and the program points the sink at its log file once at
// start-up. Without a sink the lines go nowhere.
//
// Threads: any thread may write; the sink runs under this module's lock,
// one line at a time, and must not write here itself.
#pragma once

#include <functional>

using JLogSink = std::function<void(const char* line)>;

// Replaces the sink; an empty one stops the road.
void jlib_setLogSink(JLogSink sink);
// True while a sink is set, so a line that would go nowhere can skip its
// formatting.
bool jlib_logging();
void jlib_log(const char* line);
// printf-style line, cut at 511 bytes.
void jlib_logf(const char* format, ...) __attribute__((format(printf, 1, 2)));
