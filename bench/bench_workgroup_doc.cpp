// The workgroup document's hot paths with 64 units in its tables (32 in the
// workgroup, 32 enumerated): one heartbeat, and one ageing tick over all of
// them, as absolute figures (us_per_heartbeat, us_per_tick) with goals of
// their own: a heartbeat within 10 µs (a thousand units beating once a
// second then cost at most 1 % of a core), a tick within 100 µs (five a
// second). No peer does this work, and a map update is not the same job.
#include "fwupdate/workgroup/wg_document.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

namespace {

constexpr int kUnits = 64;

WG::HeartbeatInfo record(int unit)
{
    WG::HeartbeatInfo r;
    r.deviceId = static_cast<uint64_t>(0x100 + unit) << 16;
    r.mac = r.deviceId >> 16;
    r.modelCode = unit % 2 ? 83 : 48;
    r.statusWord = 1; // no session is opened
    r.announcedWord = 256;
    r.addressText = "fe80:0000:0000:0000:0000:0000:0000:0001";
    r.deviceIdText = QStringLiteral("J%1-Valdor-Mavik-D-A1B2C3").arg(unit % 1000, 3, 10, QLatin1Char('0'));
    r.linksA = {{0, 0, 0x99}};
    return r;
}

void fill(WG::WorkgroupManagerDoc& doc)
{
    for (int i = 0; i < kUnits; ++i) {
        doc.onHeartbeat(record(i));
        if (i % 2 == 0)
            doc.joinMember(record(i).deviceId, false, static_cast<uint16_t>(64 + i % 3));
    }
}

// Microseconds of the row's time per iteration.
benchmark::Counter perItemMicroseconds(const benchmark::State& state)
{
    return benchmark::Counter(
        static_cast<double>(state.iterations()) * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_DocHeartbeat(benchmark::State& state)
{
    WG::WorkgroupManagerDoc doc;
    fill(doc);
    const WG::HeartbeatInfo joined = record(kUnits / 2);
    const WG::HeartbeatInfo seen = record(kUnits / 2 + 1);
    bool flip = false;
    for (auto _ : state) {
        doc.onHeartbeat((flip = !flip) ? joined : seen);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["us_per_heartbeat"] = perItemMicroseconds(state);
}

void BM_DocAgeingTick(benchmark::State& state)
{
    WG::WorkgroupManagerDoc doc;
    fill(doc);
    int ticks = 0;
    for (auto _ : state) {
        if (++ticks == 25) {
            state.PauseTiming();
            for (int i = 0; i < kUnits; ++i)
                doc.onHeartbeat(record(i));
            ticks = 0;
            state.ResumeTiming();
        }
        doc.ageMembers();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["us_per_tick"] = perItemMicroseconds(state);
}

BENCHMARK(BM_DocHeartbeat);
BENCHMARK(BM_DocAgeingTick);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
