// lrzsz as the XMODEM peer of the model firmware benchmarks: `sx -k`
// pushing a file into `rx -c` through the tests' bridge (xmodem_rx.py) over
// loopback TCP, timed from sx's start to rx's exit. After the EOT rx waits
// about a second before its last ACK; every sender into rx pays that, so
// nothing is taken off.
#pragma once

#include "tests/support/test_support.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace lrzsz {

using Clock = std::chrono::steady_clock;

// True when `received` holds `sent` followed only by the 0x1A padding of
// the last 1 KiB block, as rx keeps it.
inline bool sameWithPadding(const std::string& received, const std::string& sent)
{
    auto read = [](const std::string& path, std::string* out) {
        FILE* f = std::fopen(path.c_str(), "rb");
        if (!f)
            return false;
        std::vector<char> chunk(1 << 16);
        size_t n;
        while ((n = std::fread(chunk.data(), 1, chunk.size(), f)) > 0)
            out->append(chunk.data(), n);
        std::fclose(f);
        return true;
    };
    std::string got, want;
    if (!read(received, &got) || !read(sent, &want) || got.size() < want.size() || got.size() - want.size() >= 1024
        || got.compare(0, want.size(), want) != 0)
        return false;
    return got.find_first_not_of('\x1a', want.size()) == std::string::npos;
}

// Seconds from sx's start to rx's exit, or < 0 with *error set; rx must
// have ended well and the file must have arrived whole.
inline double sxOnce(const std::string& path, std::string* error)
{
    qtest::TempDir out;
    qtest::ChildProcess bridge(qtest::pythonPeer("xmodem_rx.py", {out.path(), "got.bin", "--crc", "--prime", "0"}));
    const uint16_t port = qtest::peerPort(bridge);
    if (port == 0) {
        *error = "the rx bridge did not start";
        return -1;
    }
    const std::string command = "bash -c 'exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) + "; sx -k -q " + path
        + " <&3 >&3 2>/dev/null'";
    const auto start = Clock::now();
    const int rc = qtest::runCommand(command);
    std::string line;
    while (bridge.readLine(&line, 60000) && line.rfind("RC ", 0) != 0) { }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (rc != 0 || line != "RC 0")
        *error = "sx exited with " + std::to_string(rc) + ", rx said \"" + line + "\"";
    else if (!sameWithPadding(out.file("got.bin"), path))
        *error = "rx did not receive the file whole";
    return error->empty() ? seconds : -1;
}

} // namespace lrzsz
