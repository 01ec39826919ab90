// What the program keeps after firmware window cycles and unit restarts:
// the program as its entry builds it (main window, rack owner), four
// BroxL-D2 units and one BroxL-D3 unit, each a simulated unit process
// (update-mode connection) on its own address with its command link
// (mfu_unit.py), placed and connected in the rack's slots, in a network
// namespace of the program's own (run it as root; without namespaces
// nothing runs), offscreen.
//
// Rows, each cycle as a user makes it:
//  - WindowCycle: "Tool" > "Firmware Update", choose the BroxL-D2 package,
//    wait until the four units are analysed, close the window, wait until
//    every rack link is up again;
//  - D3WindowCycle: the same with the BroxL-D3 package (one unit, analysed
//    without update mode);
//  - SlowUnitsReopen: the BroxL-D2 units leave update mode late, so the
//    window's end is refused and asks again; the next window opens at once
//    and takes over the links that end still asks for;
//  - UnitRestart: two units killed and started again; the rack owner drops
//    their slots and places them again, links up.
//
// A few cycles first fill the one-time caches (fonts, styles, the first
// thread pools); then the heap in use (every malloc arena, mmapped blocks
// included) is read before and after the measured cycles, each time once
// the event loop has run the deferred deletes. "bytes_per_cycle" is the
// growth ÷ the cycles: a program that frees what a cycle made stays near
// zero. "anon_bytes_per_cycle" is the same for the process's anonymous
// memory as an outside observer reads it (malloc arenas and thread stacks
// included); "objects_per_cycle" counts the application's direct children
// and the live widgets the same way.
//
// With QUILLON_BENCH_HEAP_AT_END=1 the program ends right after the rows
// without freeing anything, so a heap profiler's "leaked" line is what the
// cycles left held (compare one repetition with three).
#include "app/app_log.h"
#include "app/app_prefs.h"
#include "app/app_quilobject.h"
#include "bench/bench_budget.h"
#include "bench/bench_netns.h"
#include "bench/bench_program.h"
#include "device/layouts/dev_devstate.h"
#include "device/layouts/dev_modeltypes.h"
#include "device/link/dev_vsockobject.h"
#include "device/memory/dev_globaltimers.h"
#include "tests/support/gui/gui_support.h"
#include "tests/support/test_support.h"
#include "tests/support/unit_process.h"
#include "tests/ui/fwupdate_ui/run/firmrun_access.h"
#include "ui/fwupdate_ui/fw_firmupdateui.h"
#include "ui/main/qlapp.h"
#include "ui/skins/zlook.h"
#include "ui/skins/zskins.h"
#include "ui/widgets/blinktimer.h"

#include <QAction>
#include <QApplication>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Quil;

constexpr int kD2Units = 4; // BroxL-D2, slots 0 to 3; the BroxL-D3 is slot 4
constexpr int kUnits = kD2Units + 1;
constexpr int kRestarted = 2; // units 0 and 1
constexpr int kWaitMs = 30000;
const char* const kVersion = "V1.00";

// The program as the entry brings it up, on the bed's interface.
struct Program {
    Program()
    {
        QuilPrefs::instance().setValue(QuilPrefs::kMacAddr, QString::fromLatin1(qtest::NetnsBed::kLocalMac));
        ok = app.init() >= 0 && app.mainWindow() && app.core();
        GlobalTimer().startGlobalTimers();
        startBlinkTimer();
    }
    QuilObject& core() const { return *app.core(); }
    VSockObject sockets;
    QLApp app;
    bool ok = false;
};

struct Bed {
    qtest::NetnsBed* netns = nullptr;
    std::unique_ptr<qtest::TempDir> root;
    std::unique_ptr<qtest::UnitRack> units;
    std::unique_ptr<qtest::ChildProcess> links;
    std::unique_ptr<Program> program;
    std::string d2Package, d3Package;
    std::string error;
};
Bed* g_bed = nullptr;

// The BroxL-D2 package (one firmware file in "data") and the bare "Brox-D3"
// package (its version word stored byte-swapped), both V1.23a, newer than
// the units'; made by the independent container peer.
bool makePackages(Bed* bed)
{
    const std::string base = bed->root->path();
    const std::string firmware = base + "/fw.img";
    if (!qtest::writeFile(firmware, std::string(64 * 1024, 'F')))
        return false;
    const uint32_t v123a = uint32_t('V') << 24 | 1u << 16 | 23u << 8 | 1u;
    bed->d2Package = base + "/pkg/broxl-d2.bin";
    bed->d3Package = base + "/pkg/brox-d3.bin";
    const std::string list = bed->d2Package + "\t16\tQuilBroxL-D2\t" + benchprog::word(v123a)
        + "\tdata/\tdata/fw.BIN=" + firmware + "\n" + bed->d3Package + "\t16\tBrox-D3\t"
        + benchprog::word(__builtin_bswap32(v123a)) + "\tfw=" + firmware + "\n";
    const std::string listFile = base + "/packages.list";
    return qtest::writeFile(listFile, list)
        && qtest::runCommand("python3 '" + qtest::peerPath("mbdf_peer.py") + "' packages '" + listFile + "'") == 0;
}

qtest::UnitSpec unitSpec(int i)
{
    qtest::UnitSpec spec;
    spec.modelType = i < kD2Units ? MODEL_BROXL_D2 : MODEL_BROXL_D3;
    spec.host = 2 + i;
    spec.deviceName = "Rack " + std::to_string(i + 1);
    spec.unitId = "J00" + std::to_string(i + 1); // slot i holds device id i + 1
    return spec;
}

// Every unit is placed and its rack link connected (state 2), within a
// bounded wait.
bool allLinksUp()
{
    return qtest::waitUntil(
        [&] {
            for (int slot = 0; slot < kUnits; ++slot) {
                JLIB::JVariant state;
                if (g_bed->program->core().getValue(slot, QString::fromLatin1(kConnectionStatePath), &state) < 0
                    || state.toInteger() != 2)
                    return false;
            }
            return true;
        },
        kWaitMs);
}

bool startBed(Bed* bed)
{
    const benchprog::QuietStdout quiet;
    std::vector<qtest::UnitSpec> specs;
    std::vector<std::string> args = {"--work", bed->root->path()};
    for (int i = 0; i < kUnits; ++i) {
        const qtest::UnitSpec spec = unitSpec(i);
        specs.push_back(spec);
        const std::string protocols = i < kD2Units ? "xmodem-1k" : "tftp|xmodem-1k";
        args.insert(args.end(),
            {"--unit",
                qtest::unitAddress(spec.host) + ",name=" + qtest::unitModelName(spec.modelType) + ",version=" + kVersion
                    + ",protocols=" + protocols});
    }
    bed->units = std::make_unique<qtest::UnitRack>(*bed->netns);
    if (!bed->units->start(specs)) {
        bed->error = bed->units->error();
        return false;
    }
    bed->links = std::make_unique<qtest::ChildProcess>(bed->netns->inPeer(qtest::pythonPeer("mfu_unit.py", args)));
    std::string line;
    if (!bed->links->readLine(&line, 10000) || line != "READY") {
        bed->error = "mfu_unit.py: " + line;
        return false;
    }
    bed->program = std::make_unique<Program>();
    if (!bed->program->ok) {
        bed->error = "the program did not start";
        return false;
    }
    // The user's choice of each slot's device id: slot i takes unit i + 1.
    for (int slot = 0; slot < kUnits; ++slot) {
        bed->program->core().rackDevice(slot)->setDeviceId(slot + 1);
        bed->program->core().refreshMountDevice(static_cast<uint>(slot), slot + 1);
    }
    if (!allLinksUp()) {
        QMap<QString, DeviceEntry> found;
        bed->program->core().getFoundDevices(&found);
        bed->error = "not every unit was placed and connected; found " + std::to_string(found.size());
        for (int slot = 0; slot < kUnits; ++slot) {
            JLIB::JVariant state;
            bed->program->core().getValue(slot, QString::fromLatin1(kConnectionStatePath), &state);
            bed->error += " " + std::to_string(state.toInteger());
        }
        return false;
    }
    return true;
}

// Runs the event loop a while and the deferred deletes it left, so that
// what a cycle let go is gone before the heap is read.
void settle()
{
    qtest::waitUntil([] { return false; }, 300);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The heap in use: every arena's allocated chunks and the mmapped blocks.
int64_t heapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return static_cast<int64_t>(m.uordblks + m.hblkhd);
}

// The process's anonymous memory (heap, arenas, thread stacks touched), as
// an outside observer reads it; -1 when it cannot be read.
int64_t anonymousBytes()
{
    std::FILE* f = std::fopen("/proc/self/smaps_rollup", "r");
    if (!f)
        return -1;
    char line[256];
    long long kib = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "Anonymous: %lld kB", &kib) == 1)
            break;
    std::fclose(f);
    return kib < 0 ? -1 : kib * 1024;
}

int64_t objectsAlive()
{
    return QCoreApplication::instance()->children().size() + QApplication::allWidgets().size();
}

// The analysis in the open window: the package chosen, READY with `rows`
// analysed rows. False, with *why, on the first failure.
bool analyse(FirmUpdateUI& window, const std::string& package, size_t rows, std::string* why)
{
    if (FirmRunAccess::choosePackage(window, QString::fromStdString(package)) < 0) {
        *why = "the package was refused";
        return false;
    }
    if (!qtest::waitUntil([&] { return window.uiState() == FirmUpdateUI::UPDATE_UI_READY; }, kWaitMs)) {
        *why = "the window did not get ready";
        return false;
    }
    if (window.rows().size() != rows) {
        *why = std::to_string(window.rows().size()) + " rows listed";
        return false;
    }
    for (const auto& row : window.rows()) {
        if (row->modelState() != DeviceObject::Analyzed) {
            *why = "a unit was not analysed: " + row->deviceName().toStdString();
            return false;
        }
    }
    return true;
}

// One window cycle as the user makes it: the main window's "Firmware
// Update" runs the window modally; a timer inside that modal loop chooses
// the package, waits for the analysis and closes the window. Then the rack
// links are waited for.
bool windowCycle(const std::string& package, size_t rows, std::string* why, bool waitLinks = true)
{
    QAction* action = nullptr;
    for (QAction* a : g_bed->program->app.mainWindow()->findChildren<QAction*>())
        if (a->text() == QLatin1String("Firmware Update"))
            action = a;
    if (!action) {
        *why = "no Firmware Update action";
        return false;
    }
    bool ended = false;
    bool ok = false;
    QTimer drive;
    drive.setInterval(20);
    QObject::connect(&drive, &QTimer::timeout, [&] {
        auto* window = qobject_cast<FirmUpdateUI*>(QApplication::activeModalWidget());
        if (!window)
            return;
        drive.stop();
        ok = analyse(*window, package, rows, why);
        window->close();
    });
    drive.start();
    QTimer::singleShot(0, action, [&] {
        action->trigger();
        ended = true;
    });
    if (!qtest::waitUntil([&] { return ended; }, 2 * kWaitMs)) {
        *why = "the window did not end";
        return false;
    }
    if (!ok || !waitLinks)
        return ok;
    if (!allLinksUp()) {
        *why = "the rack links did not come back";
        return false;
    }
    return true;
}

// Two units killed and started again: the rack owner reports them lost,
// empties their slots, finds them again and places and connects them.
bool restartCycle(std::string* why)
{
    for (int i = 0; i < kRestarted; ++i)
        (*g_bed->units)[i].kill();
    const auto anyFound = [] {
        QMap<QString, DeviceEntry> found;
        g_bed->program->core().getFoundDevices(&found);
        for (int i = 0; i < kRestarted; ++i) {
            qtest::UnitProcess& unit = (*g_bed->units)[i];
            if (found.contains(QString::fromStdString(unit.unitId() + "-" + unit.mac())))
                return true;
        }
        return false;
    };
    if (!qtest::waitUntil([&] { return !anyFound(); }, kWaitMs)) {
        *why = "a killed unit was never reported lost";
        return false;
    }
    for (int i = 0; i < kRestarted; ++i) {
        if (!g_bed->units->restart(i)) {
            *why = g_bed->units->error();
            return false;
        }
    }
    if (!allLinksUp()) {
        *why = "a restarted unit's link did not come up";
        return false;
    }
    return true;
}

// Warms up, then measures the heap and the objects over the benchmark's
// cycles.
void measureCycles(
    benchmark::State& state, const std::function<bool(std::string*)>& cycle,
    const std::function<bool()>& settled = [] { return true; })
{
    if (!g_bed) {
        state.SkipWithError("no bed");
        return;
    }
    const benchprog::QuietStdout quiet;
    std::string why;
    for (int i = 0; i < benchbudget::amount(3, 0); ++i) {
        if (!cycle(&why)) {
            state.SkipWithError(("warm-up: " + why).c_str());
            return;
        }
    }
    if (!settled()) {
        state.SkipWithError("the rack links did not come back after the warm-up");
        return;
    }
    settle();
    const int64_t heapBefore = heapInUse();
    const int64_t objectsBefore = objectsAlive();
    const int64_t anonymousBefore = anonymousBytes();
    for (auto _ : state) {
        if (!cycle(&why)) {
            state.SkipWithError(why.c_str());
            return;
        }
    }
    if (!settled()) {
        state.SkipWithError("the rack links did not come back after the last cycle");
        return;
    }
    settle();
    const double cycles = static_cast<double>(state.iterations());
    state.counters["bytes_per_cycle"] = static_cast<double>(heapInUse() - heapBefore) / cycles;
    state.counters["anon_bytes_per_cycle"] = static_cast<double>(anonymousBytes() - anonymousBefore) / cycles;
    state.counters["objects_per_cycle"] = static_cast<double>(objectsAlive() - objectsBefore) / cycles;
    state.counters["heap_kib"] = static_cast<double>(heapInUse()) / 1024.0;
}

void BM_WindowCycle(benchmark::State& state)
{
    measureCycles(state, [](std::string* why) { return windowCycle(g_bed->d2Package, kD2Units, why); });
}

void BM_D3WindowCycle(benchmark::State& state)
{
    measureCycles(state, [](std::string* why) { return windowCycle(g_bed->d3Package, 1, why); });
}

// The units are slow to leave update mode (their "normal" comes after the
// window's wait), so the window's end is refused and asks again; the next
// window opens at once and takes over the links that end still asks for.
void BM_SlowUnitsReopen(benchmark::State& state)
{
    constexpr int kLateNormalMs = 4000;
    const auto slow = [](int ms) {
        for (int i = 0; i < kD2Units; ++i)
            if (!(*g_bed->units)[i].modeDelay(0, ms))
                return false;
        return true;
    };
    if (g_bed && !slow(kLateNormalMs)) {
        state.SkipWithError("the units did not take their delay");
        return;
    }
    // The last window's end is waited for before the heap is read.
    measureCycles(
        state, [](std::string* why) { return windowCycle(g_bed->d2Package, kD2Units, why, false); }, allLinksUp);
    if (g_bed && !slow(0))
        state.SkipWithError("the units' delay could not be taken back");
}

void BM_UnitRestart(benchmark::State& state)
{
    measureCycles(state, restartCycle);
}

BENCHMARK(BM_WindowCycle)->Iterations(benchbudget::rounds(20))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_D3WindowCycle)->Iterations(benchbudget::rounds(20))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SlowUnitsReopen)->Iterations(benchbudget::rounds(20))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnitRestart)->Iterations(benchbudget::rounds(20))->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    int exitCode = 0;
    const auto netns = benchNetnsBed("bench_fw_cycles", &exitCode);
    if (!netns)
        return exitCode;
    Bed bed;
    bed.netns = netns.get();
    if (!benchprog::makeSandbox(&bed.root) || !makePackages(&bed)) {
        std::printf("bench_fw_cycles: the packages could not be made\n");
        return 1;
    }
    qtest::TempDir logDir;
    appLogSetPath(logDir.file("app.log").c_str());
    ZLook::preferOffscreen();
    QApplication app(argc, argv);
    ZLook::applyPinnedLook();
    ZSkins::init();
    g_bed = &bed;
    if (!startBed(&bed)) {
        std::printf("bench_fw_cycles: %s\n", bed.error.c_str());
        bed.program.reset(); // the main window goes before the application
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Under a heap profiler: what the cycles left is still held here, so
    // its "leaked" line counts what a long-lived owner would free only at
    // the program's end (the units are children of the bed; they end when
    // it goes).
    if (const char* keep = std::getenv("QUILLON_BENCH_HEAP_AT_END"); keep && *keep == '1') {
        bed.units.reset();
        bed.links.reset();
        std::fflush(stdout);
        ::_exit(0);
    }
    g_bed = nullptr;
    const benchprog::QuietStdout quiet;
    bed.program.reset();
    bed.links.reset();
    bed.units.reset();
    appLogSetPath("");
    return 0;
}
