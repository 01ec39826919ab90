// A 4 MiB XMODEM-1k model firmware update of one simulated unit through the
// manager and its MFU task (start to the finished callback), against lrzsz's
// `sx -k` pushing the same file into `rx -c`, the two in turn in every
// iteration. Both are timed to rx's exit with nothing taken off: ours from
// the start of the update (the steps before the transfer included) to the
// unit's report that rx stored the file whole, sx from its start. Blocks
// that waited for the 100 ms tick instead of moving on the socket's
// wake-ups would cap ours near 10 KB/s.
//
// The program runs in its own network namespace (it needs root).
#include "bench/bench_bed.h"
#include "bench/bench_budget.h"
#include "bench/bench_fetch.h"
#include "bench/bench_lrzsz.h"
#include "bench/bench_pair.h"
#include "fwupdate/mfu/mfu_manager.h"
#include "pbd/vsock/vsock.h"
#include "tests/fwupdate/mfu/mfu_driver.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <memory>

namespace {

constexpr size_t kFileSize = 4u << 20;

struct Bed {
    std::unique_ptr<qtest::TempDir> dir;
    std::string big;
    std::unique_ptr<mfutest::UnitPeer> units;
    std::string notReady = "the test bed was not set up"; // empty once it is
};

Bed& bed()
{
    static Bed b;
    return b;
}

class Finish : public MfuAppCallbackIF {
public:
    void mfuAppCallback(uint32_t code, uint32_t) override
    {
        if (code == MFU_APP_START_WAIT)
            waiting = true;
        if (code == MFU_APP_FINISHED || code == MFU_APP_ERROR) {
            failed = code == MFU_APP_ERROR;
            done = true;
        }
    }
    std::atomic<bool> waiting{false};
    std::atomic<bool> done{false};
    std::atomic<bool> failed{false};
};

// Seconds from the start of the update to the unit's report that rx stored
// the file whole; the update must then finish. < 0 with *error set on
// failure.
double oursOnce(std::string* error)
{
    Finish finish;
    FirmwareUpdateManager manager;
    manager.setAppCallback(&finish);
    if (!manager.started() || manager.addDevice(0, "127.0.0.1", "127.0.0.2", bed().big.c_str(), 7, "V2.00") != MFU_OK
        || manager.getReady(0) != MFU_OK || !qtest::waitFor([&] { return finish.waiting.load(); }, 10000)) {
        *error = "the unit did not get ready";
        return -1;
    }
    const auto start = lrzsz::Clock::now();
    manager.startUpdate(0);
    // The unit's log keeps the reports of earlier rounds: wait for one more.
    static int storedBefore = 0;
    int seen = 0;
    std::string stored;
    bed().units->waitLine(
        [&](const std::string& line) {
            if (line.rfind("STORED 127.0.0.2 ", 0) != 0 || ++seen <= storedBefore)
                return false;
            stored = line;
            return true;
        },
        120000);
    storedBefore = seen;
    const double seconds = benchpair::secondsSince(start);
    if (stored.rfind("STORED 127.0.0.2 ", 0) != 0 || stored.compare(stored.size() - 3, 3, " ok") != 0)
        *error = "the unit did not store the file whole: \"" + stored + "\"";
    else if (!qtest::waitFor([&] { return finish.done.load(); }, 120000) || finish.failed)
        *error = "the update did not finish";
    return error->empty() ? seconds : -1;
}

// Empty when the simulated unit is up, else why not.
std::string setUp()
{
    Bed& b = bed();
    if (std::string why = benchbed::peerBed({"python3", "rx", "sx"}); !why.empty())
        return why;
    b.dir = std::make_unique<qtest::TempDir>();
    b.big = b.dir->file("big.bin");
    if (!benchfetch::writeServedFile(b.big, kFileSize))
        return "the file could not be written";
    const std::string unit = ",name=BroxL-D2,version=V1.00,protocols=xmodem-1k,expect=";
    b.units = std::make_unique<mfutest::UnitPeer>(b.dir->path(), std::vector<std::string>{"127.0.0.2" + unit + b.big});
    if (!b.units->ready())
        return "the simulated unit did not start";
    return {};
}

void BM_MfuTaskVsSxXModem1k(benchmark::State& state)
{
    if (benchbed::refuse(state, bed().notReady))
        return;
    benchpair::run(state, static_cast<double>(kFileSize), oursOnce,
        [](std::string* error) { return lrzsz::sxOnce(bed().big, error); });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

BENCHMARK(BM_MfuTaskVsSxXModem1k)->UseManualTime()->Iterations(benchbudget::rounds(3))->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    bed().notReady = setUp();
    if (!bed().notReady.empty())
        fprintf(stderr, "MFU manager bench: %s\n", bed().notReady.c_str());
    benchmark::RunSpecifiedBenchmarks();
    bed().units.reset();
    vsock_term();
    bed().dir.reset();
    benchmark::Shutdown();
    return 0;
}
