// Fetching a file with tftp-hpa and checking what arrived. tftp exits 0 even
// when the server answers with an ERROR packet, so its status proves
// nothing: every fetch goes to a file whose size and digest are compared
// with the served file's.
//
// With QUILLON_BENCH_BREAK set (scripts/run-benchmarks --self-check) every
// fetch asks for a name the server does not have: the server answers ERROR,
// tftp still exits 0, and the check has to catch it.
#pragma once

#include "bench/bench_budget.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace benchfetch {

struct Digest {
    uint64_t size = 0;
    uint64_t hash = 0;
    bool operator==(const Digest& o) const { return size == o.size && hash == o.hash; }
};

// FNV-1a over the bytes: enough to tell a wrong file, cheap on 16 MiB.
inline uint64_t hashBytes(const unsigned char* p, size_t n, uint64_t h)
{
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

// False when the file cannot be read.
inline bool digestOf(const std::string& path, Digest* out)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    Digest d;
    d.hash = 0xcbf29ce484222325ull;
    std::vector<unsigned char> chunk(1 << 20);
    size_t n;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), f)) > 0) {
        d.hash = hashBytes(chunk.data(), n, d.hash);
        d.size += n;
    }
    const bool ok = !std::ferror(f);
    std::fclose(f);
    *out = d;
    return ok;
}

// Empty when `path` holds exactly the expected bytes, else what differs.
inline std::string verify(const std::string& path, const Digest& expected)
{
    Digest got;
    if (!digestOf(path, &got))
        return "nothing arrived";
    if (got.size != expected.size)
        return "arrived " + std::to_string(got.size) + " bytes of " + std::to_string(expected.size);
    if (!(got == expected))
        return "the bytes that arrived differ from the served file";
    return {};
}

// Writes `size` bytes that never repeat a block (a block sent twice or out
// of order changes the digest), readable by a server running as anyone.
inline bool writeServedFile(const std::string& path, uint64_t size, uint64_t seed = 1)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::vector<unsigned char> chunk(1 << 16);
    uint64_t x = seed * 0x9e3779b97f4a7c15ull + 1;
    for (uint64_t done = 0; done < size;) {
        for (unsigned char& c : chunk) {
            x ^= x << 13; // xorshift64
            x ^= x >> 7;
            x ^= x << 17;
            c = static_cast<unsigned char>(x >> 24);
        }
        const size_t n = static_cast<size_t>(size - done < chunk.size() ? size - done : chunk.size());
        std::fwrite(chunk.data(), 1, n, f);
        done += n;
    }
    const bool ok = std::fclose(f) == 0;
    ::chmod(path.c_str(), 0644);
    return ok;
}

// A TFTP server as tftp-hpa reaches it.
struct Server {
    std::string host; // "127.0.0.1" or "::1"
    uint16_t port = 0;
};

// Seconds a client waits for the next block before it gives up.
constexpr int kClientPatience = 120;

inline std::string quoted(const std::string& s)
{
    return "'" + s + "'";
}

// The command that fetches `name` into `into`. No -4 for IPv4: with it
// tftp-hpa fails to resolve 127.0.0.1 in a namespace with only the
// loopback up, and still exits 0. The commands go in on stdin to set the
// total time-out: tftp-hpa gives up after 25 s without a block by default,
// which a client starved on a few loaded cores can reach, and the row then
// fails on the client's patience, not on the server.
inline std::string command(const Server& server, const std::string& name, const std::string& into)
{
    const bool v6 = server.host.find(':') != std::string::npos;
    const std::string remote = benchbudget::broken() ? name + ".missing" : name;
    return "printf '%s\\n' 'mode binary' 'timeout " + std::to_string(kClientPatience) + "' "
        + quoted("get " + remote + " " + into) + " | tftp " + (v6 ? "-6 " : "") + server.host + " "
        + std::to_string(server.port);
}

// Where a fetch's client writes what it says (tftp-hpa prints a refusal or
// a time-out there and still exits 0).
inline std::string logOf(const std::string& into)
{
    return into + ".log";
}

// Runs one fetch per entry of `into` at once (the files and their logs
// removed first); does not check them. False when the shell itself failed.
inline bool fetchAll(const Server& server, const std::string& name, const std::vector<std::string>& into)
{
    std::string all = "(";
    for (const std::string& path : into) {
        ::unlink(path.c_str());
        ::unlink(logOf(path).c_str());
        all += command(server, name, path) + " >" + quoted(logOf(path)) + " 2>&1 & ";
    }
    all += "wait) >/dev/null 2>&1";
    return std::system(all.c_str()) == 0;
}

// The first line the client printed, for an error message; empty if none.
inline std::string clientSaid(const std::string& into)
{
    FILE* f = std::fopen(logOf(into).c_str(), "r");
    if (!f)
        return {};
    char text[200] = {};
    const bool got = std::fgets(text, sizeof text, f) != nullptr;
    std::fclose(f);
    std::string said = got ? text : "";
    // Commands read from stdin leave their prompts before what it said.
    while (said.rfind("tftp> ", 0) == 0)
        said.erase(0, 6);
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r'))
        said.pop_back();
    return said;
}

// Checks every fetched file; empty when all hold the served bytes.
inline std::string verifyAll(const std::vector<std::string>& into, const Digest& expected)
{
    for (const std::string& path : into) {
        const std::string why = verify(path, expected);
        if (!why.empty()) {
            const std::string said = clientSaid(path);
            return path + ": " + why + (said.empty() ? "" : " (tftp: " + said + ")");
        }
    }
    return {};
}

// The timed form for a benchmark row: one fetch per entry of `into` at once,
// then every file checked (untimed). The seconds of the fetches, or < 0
// with *error set.
inline double timedFetch(const Server& server, const std::string& name, const std::vector<std::string>& into,
    const Digest& expected, std::string* error)
{
    const auto start = std::chrono::steady_clock::now();
    if (!fetchAll(server, name, into)) {
        *error = "tftp could not be run";
        return -1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    *error = verifyAll(into, expected);
    return error->empty() ? seconds : -1;
}

// True when a UDP socket of this network namespace is bound to `port`.
inline bool udpBound(uint16_t port)
{
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        FILE* f = std::fopen(table, "r");
        if (!f)
            continue;
        char row[512];
        bool found = false;
        while (!found && std::fgets(row, sizeof row, f)) {
            // "   0: 0100007F:07B1 00000000:0000 ...": slot, local address:port.
            unsigned local = 0;
            found = std::sscanf(row, " %*d: %*[0-9A-Fa-f]:%x", &local) == 1 && local == port;
        }
        std::fclose(f);
        if (found)
            return true;
    }
    return false;
}

// Waits until the server started as `pid` listens on `port` (a fixed pause
// is too short on a loaded machine: the first request would meet a closed
// port). False when it exits first or does not listen within 20 s.
inline bool waitListening(pid_t pid, uint16_t port)
{
    for (int i = 0; i < 2000; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) != 0)
            return false;
        if (udpBound(port))
            return true;
        ::usleep(10000);
    }
    return false;
}

// Empty while the server started as `pid` runs, else why it does not.
inline std::string stillRunning(pid_t pid, const char* what)
{
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) != pid)
        return {};
    return std::string(what) + " has exited ("
        + (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                               : "status " + std::to_string(WEXITSTATUS(status)))
        + ")";
}

// One fetch and its check; empty on success.
inline std::string fetchAndVerify(
    const Server& server, const std::string& name, const std::string& into, const Digest& expected)
{
    if (!fetchAll(server, name, {into}))
        return "tftp could not be run";
    return verifyAll({into}, expected);
}

} // namespace benchfetch
