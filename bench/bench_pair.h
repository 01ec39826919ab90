// A ratio row: ours and the peer (or floor) do the same work in the same
// iteration, one after the other, the one that goes first alternating, so a
// change in the machine's load falls on both sides alike.
//
// Counters: ours_per_s and peer_per_s (work units a second, each over its
// own time), ratio = ours / peer in throughput (higher is better). The
// row's own time is ours (register it with UseManualTime()).
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <string>

namespace benchpair {

using Clock = std::chrono::steady_clock;

// One side's run: the seconds of its timed work, or < 0 with *error set.
using Side = std::function<double(std::string* error)>;

inline double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// `work` is what one run of a side does (bytes, messages, ...).
inline void run(benchmark::State& state, double work, const Side& ours, const Side& peer)
{
    // Repetitions of a slow row may run one iteration each: the side that
    // starts alternates between calls as well.
    static int64_t calls = 0;
    const int64_t first = calls++;
    double oursTotal = 0;
    double peerTotal = 0;
    int64_t n = 0;
    for (auto _ : state) {
        double seconds[2] = {0, 0}; // ours, peer
        for (int turn = 0; turn < 2; ++turn) {
            const bool oursNow = ((first + n) % 2 == 0) == (turn == 0);
            std::string error;
            const double s = (oursNow ? ours : peer)(&error);
            if (s < 0) {
                state.SkipWithError(((oursNow ? "ours: " : "peer: ") + error).c_str());
                return;
            }
            seconds[oursNow ? 0 : 1] = s;
        }
        oursTotal += seconds[0];
        peerTotal += seconds[1];
        ++n;
        state.SetIterationTime(seconds[0] > 0 ? seconds[0] : 1e-9);
    }
    if (n == 0)
        return;
    // A side that took no time measured nothing: its ratio would read as a
    // missing figure, not as the failure it is.
    if (oursTotal <= 0 || peerTotal <= 0) {
        state.SkipWithError(oursTotal <= 0 ? "ours: measured no time" : "peer: measured no time");
        return;
    }
    state.counters["ours_per_s"] = static_cast<double>(n) * work / oursTotal;
    state.counters["peer_per_s"] = static_cast<double>(n) * work / peerTotal;
    state.counters["ratio"] = peerTotal / oursTotal;
}

} // namespace benchpair
