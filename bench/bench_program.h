// What the benchmarks that run the program's own objects share: a home of
// its own and the package list's words (and bench_quiet.h).
#pragma once

#include "bench/bench_quiet.h"
#include "tests/support/test_support.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace benchprog {

// A 32-bit word as the package list writes it: eight hex digits.
inline std::string word(uint32_t w)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08x", w);
    return text;
}

// A home, documents, configuration and package folder of the program's
// own under a new temporary folder (the package reader unpacks into the
// home folder); false when one cannot be made.
inline bool makeSandbox(std::unique_ptr<qtest::TempDir>* root)
{
    *root = std::make_unique<qtest::TempDir>();
    const std::string base = (*root)->path();
    for (const char* d : {"home", "docs", "config", "pkg"})
        if (::mkdir((base + "/" + d).c_str(), 0755) != 0)
            return false;
    ::setenv("HOME", (base + "/home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
    return qtest::writeFile(base + "/config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"" + base + "/docs\"\n");
}

} // namespace benchprog
