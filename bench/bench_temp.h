// Scratch files of a benchmark program live in its run's own temporary
// folder ($TMPDIR, which the benchmark runner gives each run), never among
// the user's files in /tmp.
#pragma once

#include <cstdlib>
#include <string>

namespace benchtemp {

// A mkdtemp/mkstemp pattern: "<TMPDIR or /tmp>/<stem>XXXXXX".
inline std::string pattern(const char* stem)
{
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/" + stem + "XXXXXX";
}

} // namespace benchtemp
