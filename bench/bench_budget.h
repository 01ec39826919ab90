// How long a benchmark runs. With QUILLON_BENCH_SMOKE set (CI) every
// program runs its rows once, to show that it builds and runs, not to
// measure: fixed round counts shrink to one and long waits to a second.
#pragma once

#include <cstdlib>

namespace benchbudget {

inline bool smoke()
{
    const char* v = std::getenv("QUILLON_BENCH_SMOKE");
    return v && *v && *v != '0';
}

// n rounds, or one in a smoke run.
inline int rounds(int n)
{
    return smoke() ? 1 : n;
}

// n of something that only makes a figure steadier (changes, seconds), or
// few in a smoke run.
inline int amount(int n, int few = 1)
{
    return smoke() ? few : n;
}

// The self-check (scripts/run-benchmarks --self-check) sets
// QUILLON_BENCH_BREAK: each program then breaks the work its rows check
// (a server is asked for a file it lacks and answers ERROR, a decoder is
// given bytes a sound one refuses), and every such row must fail.
inline bool broken()
{
    const char* v = std::getenv("QUILLON_BENCH_BREAK");
    return v && *v && *v != '0';
}

// The self-check's second form (QUILLON_BENCH_BREAK_START): the server or
// simulated unit of ours that a program starts for its rows is kept from
// starting (its port taken, or an address the namespace lacks), and its
// rows must fail rather than read as a missing test bed.
inline bool brokenStart()
{
    const char* v = std::getenv("QUILLON_BENCH_BREAK_START");
    return v && *v && *v != '0';
}

} // namespace benchbudget
