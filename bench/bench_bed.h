// Why a benchmark's test bed is not there, as its rows say it. Only what the
// machine lacks (root for a network namespace of its own, a peer program
// that is not installed) reads "no test bed (...)", which scripts/bench-goals
// prints "not measured". Anything of ours that does not come up (our
// server, the socket service, a simulated unit, the bed's files) is the
// row's error: the goal table prints it FAILED and `make bench` fails.
#pragma once

#include "pbd/OSWRAP/oswrap.h"
#include "pbd/vsock/vsock.h"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include <sched.h>

namespace benchbed {

// The text of a bed the machine lacks; every such message starts alike.
inline std::string lacking(const std::string& what)
{
    return "no test bed (" + what + ")";
}

// Empty when every program is on the PATH, else the lacking text of the
// first one that is not.
inline std::string missingPrograms(std::initializer_list<const char*> programs)
{
    for (const char* program : programs) {
        const std::string probe = std::string("command -v '") + program + "' >/dev/null 2>&1";
        if (std::system(probe.c_str()) != 0)
            return lacking(std::string(program) + " is not installed");
    }
    return {};
}

// Moves the program into a network namespace of its own with its loopback
// up; empty, or why not.
inline std::string ownNamespace()
{
    if (unshare(CLONE_NEWNET) != 0) {
        const int error = errno;
        if (error == EPERM || error == EINVAL)
            return lacking("root and network namespaces are needed");
        return std::string("unshare(CLONE_NEWNET): ") + std::strerror(error);
    }
    if (std::system("ip link set lo up") != 0)
        return "the namespace's loopback did not come up";
    return {};
}

// The start of a bed that runs peer programs: the programs there, a network
// namespace of its own and the socket service up; empty, or why not.
inline std::string peerBed(std::initializer_list<const char*> programs)
{
    std::string why = missingPrograms(programs);
    if (why.empty())
        why = ownNamespace();
    if (!why.empty())
        return why;
    if (oswrap_init() != OSWRAP_OK || vsock_init() != VSOCK_OK)
        return "the socket service did not start";
    return {};
}

// Fails the row with `why` unless it is empty; true when it failed it.
inline bool refuse(benchmark::State& state, const std::string& why)
{
    if (why.empty())
        return false;
    state.SkipWithError(why.c_str());
    return true;
}

} // namespace benchbed
