// The Dante front as the TFTP server's parent: tftp-hpa fetches an 8 MiB
// file from the server the front made, while the front relays every block
// event to a window stand-in that hands it to another thread (as the
// window's queued signals do) and reads the sender's byte count there.
// Against: the same server with an empty parent on the next port, the two
// fetched in turn in every iteration. The ratio is the price of the relay;
// it should stay above 0.95. Every fetched file is checked against the
// served one (size and digest), and the window must have been told of every
// block a fetch sends (16385 for 8 MiB), or the row fails.
//
// The program runs in its own network namespace (it needs root), so the
// fixed ports 1999-2032 never meet another program's. The agent runs on the
// tests' fake glue (the front needs it for its .dnt settings).
#include "bench/bench_bed.h"
#include "bench/bench_fetch.h"
#include "bench/bench_pair.h"
#include "fwupdate/dfu/dfu.h"
#include "pbd/OSWRAP/oswrap.h"
#include "pbd/vsock/vsock.h"
#include "tests/dante/dfa/core/dfa_fixture.h"
#include "tests/support/test_support.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <sched.h>

namespace bench_dfu {

constexpr uint16_t kPort = 1999;
constexpr uint16_t kEmptyPort = 2000;
constexpr int64_t kSize = 8 << 20;
// Every full block, then the empty one that ends the transfer.
constexpr uint64_t kBlocksPerFetch = kSize / 512 + 1;

// The window stand-in: transfer events are queued to its own thread.
class Window : public IDfuAppCallback {
public:
    Window()
        : m_thread([this] { run(); })
    {
    }
    ~Window()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    // Event 6 ends the interface chain: the agent is up.
    void dfuAppCallback(uint32_t event) override
    {
        if (event == DFU_EVENT_DANTE_IF)
            started = true;
    }
    void dfuAppErrorCallback(const DfuErrorInfo&) override { }
    void dfuAppDeviceErrorCallback(const DfuErrorInfo&, const char*) override { }
    void dfuSendDataCallback(uint16_t childId, uint32_t state) override
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_queue.emplace_back(childId, state);
        }
        m_wake.notify_one();
    }
    DanteFirmwareUpdateModule* front = nullptr;
    std::atomic<uint64_t> blocks{0};
    std::atomic<bool> started{false};

private:
    void run()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        for (;;) {
            m_wake.wait(guard, [&] { return m_stop || !m_queue.empty(); });
            if (m_queue.empty())
                return;
            const auto event = m_queue.front();
            m_queue.pop_front();
            guard.unlock();
            if (event.second == TFTP_EVENT_BLOCK_SENT && front != nullptr) {
                benchmark::DoNotOptimize(front->getTftpChildBytes(event.first));
                blocks.fetch_add(1, std::memory_order_release);
            }
            guard.lock();
        }
    }
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::pair<uint16_t, uint32_t>> m_queue;
    bool m_stop = false;
    std::thread m_thread;
};

class EmptyParent : public TFTPParentCallbackIF {
public:
    int32_t transferEvent(uint16_t, uint32_t) override { return 0; }
};

const uint8_t kMac[6] = {2, 0, 0, 0, 0, 1};

struct Bed {
    std::unique_ptr<qtest::TempDir> folder;
    benchfetch::Digest digest; // of the served file
    dfatest::FakeProbe probe;
    dfatest::FakeGlue glue;
    std::string notReady = "the test bed was not set up"; // empty once it is
};

Bed& bed()
{
    static Bed b;
    return b;
}

// Empty when the served file and the module's settings are written, else
// why not.
std::string setUp()
{
    Bed& b = bed();
    if (std::string why = benchbed::peerBed({"tftp", "python3"}); !why.empty())
        return why;
    // No log sink is set: the front's lines go nowhere.
    const DfaServiceProbe probe = b.probe.probe();
    dfa_set_service_probe(&probe);
    // Asked for its own interface, the fake says it is set already.
    std::memcpy(b.glue.interfaces[0].mac, kMac, sizeof kMac);
    b.glue.reasons[DFA_REQ_SET_DANTE_IF] = dfa_reason(DFA_REASON_RANGE);
    const DfaGlue glue = b.glue.glue();
    dfa_set_glue(&glue);
    dfa_set_print_level(0);
    b.folder = std::make_unique<qtest::TempDir>();
    const std::string dir = b.folder->path();
    if (!benchfetch::writeServedFile(dir + "/big.bin", kSize) || !benchfetch::digestOf(dir + "/big.bin", &b.digest))
        return "the served file could not be written";
    if (qtest::runCommand("python3 " + qtest::peerPath("dnt_gen.py") + " " + dir
            + " --only v3_wildcard >/dev/null && mv " + dir + "/v3_wildcard.dnt " + dir + "/module.dnt")
        != 0)
        return "the module's settings file could not be made";
    return {};
}

// One fetch from `port`, checked: its seconds, or < 0 with *error set.
double fetch(uint16_t port, std::string* error)
{
    const std::string into = bed().folder->file("got." + std::to_string(port));
    return benchfetch::timedFetch({"127.0.0.1", port}, "big.bin", {into}, bed().digest, error);
}

// The front's fetch, then the window's count of relayed blocks: it must
// reach what the fetch sent (the queue drains within a bounded wait).
double relayedFetch(Window& window, std::string* error)
{
    const uint64_t before = window.blocks.load(std::memory_order_acquire);
    const double seconds = fetch(kPort, error);
    if (seconds < 0)
        return -1;
    const uint64_t want = before + kBlocksPerFetch;
    for (int i = 0; i < 3000 && window.blocks.load(std::memory_order_acquire) < want; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const uint64_t got = window.blocks.load(std::memory_order_acquire) - before;
    if (got != kBlocksPerFetch) {
        *error = "the window was told of " + std::to_string(got) + " blocks of " + std::to_string(kBlocksPerFetch);
        return -1;
    }
    return seconds;
}

void BM_FrontRelayVsEmptyParent(benchmark::State& state)
{
    if (benchbed::refuse(state, bed().notReady))
        return;
    EmptyParent parent;
    TFTPServer server;
    const std::string root = bed().folder->path() + "/";
    if (server.setup("127.0.0.1", kEmptyPort, root.c_str(), &parent) != TFTP_OK || server.start() != TFTP_OK) {
        state.SkipWithError("the server did not start");
        return;
    }
    Window window;
    {
        DanteFirmwareUpdateModule front;
        window.front = &front;
        const uint8_t loopback[4] = {127, 0, 0, 1};
        std::u16string path;
        for (const char c : bed().folder->file("module.dnt"))
            path += static_cast<char16_t>(c);
        char16_t p0[DFU_PATH_CHARS] = {};
        char16_t p1[DFU_PATH_CHARS] = {};
        path.copy(p0, DFU_PATH_CHARS - 1);
        const bool up = front.InitializeDfa(&window, kMac) == DFU_OK;
        for (int i = 0; up && i < 500 && !window.started; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!up || front.InitializeTftp(loopback, kPort, p0, p1) != DFU_OK) {
            state.SkipWithError("the front did not start");
            return;
        }
        benchpair::run(
            state, static_cast<double>(kSize), [&](std::string* error) { return relayedFetch(window, error); },
            [&](std::string* error) { return fetch(kEmptyPort, error); });
        window.front = nullptr;
    }
    state.counters["blocks"] = static_cast<double>(window.blocks.load());
    state.SetBytesProcessed(state.iterations() * kSize);
}

BENCHMARK(BM_FrontRelayVsEmptyParent)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace bench_dfu

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    bench_dfu::bed().notReady = bench_dfu::setUp();
    if (!bench_dfu::bed().notReady.empty())
        fprintf(stderr, "Dante front bench: %s\n", bench_dfu::bed().notReady.c_str());
    benchmark::RunSpecifiedBenchmarks();
    bench_dfu::bed().folder.reset();
    vsock_term();
    benchmark::Shutdown();
    return 0;
}
