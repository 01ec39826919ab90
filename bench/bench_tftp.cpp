// Our TFTP server against tftpd-hpa (in.tftpd in the foreground on a
// loopback port), both serving the same files to the same tftp-hpa client
// in the same run: an 8 MiB file, a file just under the 16-bit block wrap
// (65535 blocks), and eight clients at once fetching the 8 MiB file. Each
// iteration runs both servers in turn; every fetched file is checked
// against the served one (size and digest), so a refused transfer fails the
// row instead of looking fast. Each
// block of ours leaves when its ACK wakes the TFTP task; a block that waited
// for the 100 ms tick would show as a ratio far below 1.
//
// The program runs in its own network namespace (it needs root), so the
// fixed ports 1999-2032 never meet another program's. With
// QUILLON_BENCH_BREAK_START set a plain socket holds our server's port
// first: the server cannot start and every row fails.
#include "bench/bench_bed.h"
#include "bench/bench_budget.h"
#include "bench/bench_fetch.h"
#include "bench/bench_pair.h"
#include "bench/bench_temp.h"
#include "fwupdate/tftp/tftp.h"
#include "pbd/OSWRAP/oswrap.h"
#include "pbd/vsock/vsock.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uint16_t kOurPort = 1999;
constexpr uint16_t kPeerPort = 1969;
constexpr int64_t kSmall = 8 << 20;
constexpr int64_t kWrap = 65535 * 512 - 1; // last block short, no wrap

struct Bed {
    std::string folder;
    std::unique_ptr<TFTPServer> server;
    std::map<std::string, benchfetch::Digest> digests; // of the served files
    pid_t peer = -1;
    int squatter = -1; // the self-check's socket on our server's port
    std::string notReady = "the test bed was not set up"; // empty once it is
};

Bed& bed()
{
    static Bed b;
    return b;
}

pid_t startPeer(const std::string& folder)
{
    const pid_t pid = fork();
    if (pid == 0) {
        // in.tftpd refuses a literal address here; in our own namespace the
        // any address is the loopback alone.
        const std::string address = ":" + std::to_string(kPeerPort);
        const std::string user = getuid() == 0 ? "root" : "nobody";
        execlp("in.tftpd", "in.tftpd", "-4", "-L", "-a", address.c_str(), "-u", user.c_str(), "-s", folder.c_str(),
            static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// A plain socket on our server's port, as another program would hold it:
// the server must then fail to start. The socket, or -1.
int takePort(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

// Empty when both servers serve the files, else why not.
std::string setUp()
{
    Bed& b = bed();
    if (std::string why = benchbed::peerBed({"in.tftpd", "tftp"}); !why.empty())
        return why;
    std::string pattern = benchtemp::pattern("bench-tftp-");
    if (!mkdtemp(pattern.data()))
        return "no temporary folder";
    b.folder = pattern;
    chmod(b.folder.c_str(), 0755);
    if (!benchfetch::writeServedFile(b.folder + "/small.bin", kSmall, 1)
        || !benchfetch::writeServedFile(b.folder + "/wrap.bin", kWrap, 2)
        || mkdir((b.folder + "/got").c_str(), 0755) != 0)
        return "the served files could not be written";
    for (const char* name : {"small.bin", "wrap.bin"})
        if (!benchfetch::digestOf(b.folder + "/" + name, &b.digests[name]))
            return "the served files could not be read";
    if (benchbudget::brokenStart() && (b.squatter = takePort(kOurPort)) < 0)
        return "the self-check could not take our server's port";
    b.server = std::make_unique<TFTPServer>();
    if (b.server->setup("127.0.0.1", kOurPort, (b.folder + "/").c_str(), nullptr) != TFTP_OK
        || b.server->start() != TFTP_OK)
        return "our TFTP server did not start on 127.0.0.1:" + std::to_string(kOurPort);
    b.peer = startPeer(b.folder);
    if (b.peer < 0 || !benchfetch::waitListening(b.peer, kPeerPort))
        return "in.tftpd did not listen on port " + std::to_string(kPeerPort);
    return {};
}

void tearDown()
{
    Bed& b = bed();
    if (b.peer > 0) {
        kill(b.peer, SIGTERM);
        waitpid(b.peer, nullptr, 0);
    }
    b.server.reset();
    if (b.squatter >= 0)
        close(b.squatter);
    vsock_term();
    if (!b.folder.empty())
        system(("rm -rf " + b.folder).c_str());
}

// `clients` tftp-hpa processes fetch the file at once from `port`, each into
// a file of its own, every one then checked against the served file: the
// seconds of the fetches, or < 0 with *error set.
double fetch(uint16_t port, const char* name, int clients, std::string* error)
{
    const Bed& b = bed();
    std::vector<std::string> into;
    for (int i = 0; i < clients; ++i)
        into.push_back(b.folder + "/got/" + std::to_string(port) + "." + std::to_string(i));
    return benchfetch::timedFetch({"127.0.0.1", port}, name, into, b.digests.at(name), error);
}

// Ours and tftpd-hpa in turn in every iteration, the same fetch each.
void run(benchmark::State& state, const char* name, int64_t size, int clients)
{
    if (benchbed::refuse(state, bed().notReady))
        return;
    benchpair::run(
        state, static_cast<double>(size * clients),
        [&](std::string* error) { return fetch(kOurPort, name, clients, error); },
        [&](std::string* error) {
            // A peer that died measures nothing: say so rather than only
            // that its files did not arrive (and spare the clients' wait).
            *error = benchfetch::stillRunning(bed().peer, "in.tftpd");
            const double seconds = error->empty() ? fetch(kPeerPort, name, clients, error) : -1;
            const std::string gone = benchfetch::stillRunning(bed().peer, "in.tftpd");
            if (seconds < 0 && !gone.empty() && error->rfind(gone, 0) != 0)
                *error = gone + "; " + *error;
            return seconds;
        });
    state.SetBytesProcessed(state.iterations() * size * clients);
}

// Argument 0: the 8 MiB file; 1: the file just under the block wrap.
void BM_OursVsTftpdHpa(benchmark::State& state)
{
    const bool wrap = state.range(0) != 0;
    run(state, wrap ? "wrap.bin" : "small.bin", wrap ? kWrap : kSmall, 1);
}
void BM_OursVsTftpdHpaEightClients(benchmark::State& state)
{
    run(state, "small.bin", kSmall, 8);
}

BENCHMARK(BM_OursVsTftpdHpa)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursVsTftpdHpaEightClients)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    bed().notReady = setUp();
    if (!bed().notReady.empty())
        fprintf(stderr, "TFTP bench: %s\n", bed().notReady.c_str());
    benchmark::RunSpecifiedBenchmarks();
    tearDown();
    benchmark::Shutdown();
    return 0;
}
