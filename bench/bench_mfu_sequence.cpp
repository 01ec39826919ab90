// One third-generation unit's model firmware update (erase, TFTP pull of a
// 16 MiB file, state check, write, disconnect) through the sequence, from
// the start to its end event, against tftp-hpa fetching the same file from
// in.tftpd, the two in turn in every iteration: the ratio shows what the
// sequence adds on top of the unit's own fetch (steps advance on the 100 ms
// tick). The unit compares what it fetched with the file; the peer's fetch
// is checked the same way (size and digest), so a refused transfer fails
// either side.
//
// The unit is mfu_unit.py; the program runs in its own network namespace
// (it needs root), so port 1999 and the unit's address are its own. With
// QUILLON_BENCH_BREAK_START set the unit cannot start and the row fails.
#include "bench/bench_bed.h"
#include "bench/bench_budget.h"
#include "bench/bench_fetch.h"
#include "bench/bench_pair.h"
#include "fwupdate/mfu/mfu_sequence.h"
#include "pbd/vsock/vsock.h"
#include "tests/fwupdate/mfu/mfu_driver.h"
#include "tests/support/test_support.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr size_t kFileSize = 16u << 20;
constexpr uint16_t kPeerPort = 1969;
constexpr const char* kUnit = "127.0.0.2";

struct Bed {
    std::unique_ptr<qtest::TempDir> dir;
    std::string file;
    benchfetch::Digest digest;
    std::unique_ptr<mfutest::UnitPeer> unit;
    pid_t tftpd = -1;
    std::string notReady = "the test bed was not set up"; // empty once it is
};

Bed& bed()
{
    static Bed b;
    return b;
}

// Empty when the unit and in.tftpd are up, else why not.
std::string setUp()
{
    Bed& b = bed();
    if (std::string why = benchbed::peerBed({"in.tftpd", "tftp", "python3"}); !why.empty())
        return why;
    b.dir = std::make_unique<qtest::TempDir>();
    chmod(b.dir->path().c_str(), 0755);
    b.file = b.dir->file("fw.bin");
    if (!benchfetch::writeServedFile(b.file, kFileSize) || !benchfetch::digestOf(b.file, &b.digest))
        return "the served file could not be written";
    b.tftpd = fork();
    if (b.tftpd == 0) {
        const std::string address = ":" + std::to_string(kPeerPort);
        execlp("in.tftpd", "in.tftpd", "-4", "-L", "-a", address.c_str(), "-u", getuid() == 0 ? "root" : "nobody", "-s",
            b.dir->path().c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (b.tftpd < 0 || !benchfetch::waitListening(b.tftpd, kPeerPort))
        return "in.tftpd did not listen on port " + std::to_string(kPeerPort);
    // Broken for the self-check: the unit is given an address the namespace
    // lacks, so it cannot listen.
    const std::string address = benchbudget::brokenStart() ? "192.0.2.7" : kUnit;
    b.unit = std::make_unique<mfutest::UnitPeer>(
        b.dir->path(), std::vector<std::string>{address + ",name=BroxL-D3,protocols=tftp,expect=" + b.file});
    if (!b.unit->ready())
        return "the simulated unit did not start on " + address;
    return {};
}

void tearDown()
{
    Bed& b = bed();
    if (b.tftpd > 0) {
        kill(b.tftpd, SIGTERM);
        waitpid(b.tftpd, nullptr, 0);
    }
    b.unit.reset();
    vsock_term();
    b.dir.reset();
}

// One update through the sequence: seconds from the start to its end, or
// < 0. Broken (the self-check), the sequence offers a file that is not
// there: the server answers ERROR, which the unit must not take for a file.
double sequenceOnce(std::string* error)
{
    mfutest::TaskDriver driver;
    QuilMfuSequence sequence;
    driver.sequence = &sequence;
    const std::string file = benchbudget::broken() ? bed().file + ".missing" : bed().file;
    sequence.initialize(&driver, 0, "127.0.0.1", kUnit, file.c_str(), 8, "V2.00");
    sequence.getReady();
    driver.run([&] { return !sequence.running(); });
    const auto start = benchpair::Clock::now();
    if (sequence.startUpdate() != MFU_OK || !driver.run([&] { return !sequence.running(); }, 120000)
        || sequence.errorType() != MFU_SEQUENCE_ERR_NONE) {
        *error = "the update failed";
        return -1;
    }
    return benchpair::secondsSince(start);
}

double peerOnce(std::string* error)
{
    const std::string into = bed().dir->file("peer.bin");
    return benchfetch::timedFetch({"127.0.0.1", kPeerPort}, "fw.bin", {into}, bed().digest, error);
}

void BM_SequenceVsTftpHpaFetch16MiB(benchmark::State& state)
{
    if (benchbed::refuse(state, bed().notReady))
        return;
    benchpair::run(state, static_cast<double>(kFileSize), sequenceOnce, peerOnce);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

BENCHMARK(BM_SequenceVsTftpHpaFetch16MiB)
    ->UseManualTime()
    ->Iterations(benchbudget::rounds(3))
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    bed().notReady = setUp();
    if (!bed().notReady.empty())
        fprintf(stderr, "MFU sequence bench: %s\n", bed().notReady.c_str());
    benchmark::RunSpecifiedBenchmarks();
    tearDown();
    benchmark::Shutdown();
    return 0;
}
