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
// included); "objects_per_cycle" counts the QObjects that the measured
// cycles but the last made and that still live after it (on any thread,
// parented or not) ÷ those cycles.
//
// Each row has a bound on all three (Bound): one object of any kind kept
// a cycle crosses it, and so does a few KiB of heap or a large block that
// the heap cannot place again. A row over its bound fails with its figures.
// The QUILLON_BENCH_CYCLES environment variable (1 to 1000) sets the
// measured cycles instead of 20, to see whether a growth levels off; a
// smoke run measures one cycle without warm-up and judges no bound.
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

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

// The table of hooks Qt keeps for tools (QtCore's qhooks_p.h): entries 3
// and 4 are called from every QObject's constructor and destructor.
extern quintptr qtHookData[];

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

// The QObjects made in all measured cycles but the last that still live
// after the last one, on any thread, parented or not: what the cycles kept,
// whatever of the objects made before goes meanwhile. An object a cycle
// replaces (the panel of a restarted unit, its link) goes in the next
// cycle, so only the last cycle's own are left out. Counted from the hooks
// Qt calls in every QObject's constructor and destructor.
using ObjectHook = void (*)(QObject*);
constexpr size_t kHookDataSize = 1; // the entries the table holds
constexpr size_t kHookAddObject = 3;
constexpr size_t kHookRemoveObject = 4;
ObjectHook g_nextAdd = nullptr;
ObjectHook g_nextRemove = nullptr;
std::mutex g_keptLock;
std::unordered_set<QObject*> g_keptTable; // under g_keptLock
// Under g_keptLock: new objects are recorded, and recorded ones that go are
// taken out while tracking.
bool g_recording = false;
bool g_tracking = false;
// The live QObjects (those made before the hooks count only when they go):
// a settled program's count stops changing.
std::atomic<int64_t> g_liveObjects{0};

int64_t objectsAlive()
{
    return g_liveObjects.load(std::memory_order_relaxed);
}

void objectAdded(QObject* object)
{
    g_liveObjects.fetch_add(1, std::memory_order_relaxed);
    {
        const std::lock_guard<std::mutex> lock(g_keptLock);
        if (g_recording)
            g_keptTable.insert(object);
    }
    if (g_nextAdd)
        g_nextAdd(object);
}

void objectRemoved(QObject* object)
{
    g_liveObjects.fetch_sub(1, std::memory_order_relaxed);
    {
        const std::lock_guard<std::mutex> lock(g_keptLock);
        if (g_tracking)
            g_keptTable.erase(object);
    }
    if (g_nextRemove)
        g_nextRemove(object);
}

// Hooks the count in; false when this Qt has no such hooks. A profiler's
// hooks already there are still called. The table of kept objects is sized
// here, first thing: a block of that size made later would land in the
// main heap and change how the program's own blocks fit there.
bool countObjects()
{
    if (qtHookData[kHookDataSize] <= kHookRemoveObject)
        return false;
    g_keptTable.reserve(1 << 16);
    g_nextAdd = reinterpret_cast<ObjectHook>(qtHookData[kHookAddObject]);
    g_nextRemove = reinterpret_cast<ObjectHook>(qtHookData[kHookRemoveObject]);
    qtHookData[kHookAddObject] = reinterpret_cast<quintptr>(&objectAdded);
    qtHookData[kHookRemoveObject] = reinterpret_cast<quintptr>(&objectRemoved);
    return true;
}

// Records from construction until stopRecording(), tracks until
// destruction.
class KeptObjects {
public:
    KeptObjects()
    {
        const std::lock_guard<std::mutex> lock(g_keptLock);
        g_keptTable.clear(); // its buckets stay
        g_recording = g_tracking = true;
    }
    ~KeptObjects()
    {
        const std::lock_guard<std::mutex> lock(g_keptLock);
        g_recording = g_tracking = false;
        g_keptTable.clear();
    }
    KeptObjects(const KeptObjects&) = delete;
    KeptObjects& operator=(const KeptObjects&) = delete;

    void stopRecording()
    {
        const std::lock_guard<std::mutex> lock(g_keptLock);
        g_recording = false;
    }
    int64_t count() const
    {
        const std::lock_guard<std::mutex> lock(g_keptLock);
        return static_cast<int64_t>(g_keptTable.size());
    }
};

// Runs the event loop and the deferred deletes it left until the live
// objects stop changing (a cycle's last objects may end on a timer of
// their own), at most ten rounds of 300 ms, so that what a cycle let go is
// gone before the heap is read.
void settle()
{
    int64_t last = objectsAlive();
    for (int round = 0; round < 10; ++round) {
        qtest::waitUntil([] { return false; }, 300);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const int64_t now = objectsAlive();
        if (now == last)
            return;
        last = now;
    }
}

// What a row may keep a cycle. One object kept a cycle counts 1; a large
// block that the heap cannot place again in its earlier hole (a 1.6 MB
// panel background, a 1.8 MB window backing store) adds 80 KiB or more a
// cycle over 20 cycles. Today's tree keeps no object and up to 1.8 KiB of
// heap and 9 KiB of anonymous memory a cycle; the late units' window
// reopened starts threads whose malloc arenas add some 50 KiB a cycle.
struct Bound {
    double heapBytes;
    double anonBytes;
    double objects;
};
constexpr Bound kCycleBound{4096, 32768, 0.5};
constexpr Bound kReopenBound{4096, 131072, 0.5};

// The figures of a row over its bound, or "" when none is over.
std::string overBound(const Bound& bound, double heap, double anon, double objects)
{
    std::string over;
    const auto check = [&](double value, double limit, const char* what) {
        if (value > limit)
            over += (over.empty() ? "" : ", ") + std::to_string(static_cast<long long>(value)) + " " + what
                + " a cycle (bound " + std::to_string(static_cast<long long>(limit)) + ")";
    };
    check(heap, bound.heapBytes, "B of heap");
    check(anon, bound.anonBytes, "B of anonymous memory");
    if (objects > bound.objects) {
        char text[64];
        std::snprintf(text, sizeof text, "%.2f objects a cycle (bound %.2f)", objects, bound.objects);
        over += (over.empty() ? "" : ", ") + std::string(text);
    }
    return over.empty() ? over : "kept over its bound: " + over;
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
    benchmark::State& state, const Bound& bound, const std::function<bool(std::string*)>& cycle,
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
    KeptObjects kept;
    const int64_t heapBefore = heapInUse();
    const int64_t anonymousBefore = anonymousBytes();
    int64_t started = 0;
    for (auto _ : state) {
        if (++started == state.max_iterations)
            kept.stopRecording();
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
    const double heap = static_cast<double>(heapInUse() - heapBefore) / cycles;
    const double anon = static_cast<double>(anonymousBytes() - anonymousBefore) / cycles;
    const double objects = cycles > 1 ? static_cast<double>(kept.count()) / (cycles - 1) : 0.0;
    state.counters["bytes_per_cycle"] = heap;
    state.counters["anon_bytes_per_cycle"] = anon;
    state.counters["objects_per_cycle"] = objects;
    state.counters["heap_kib"] = static_cast<double>(heapInUse()) / 1024.0;
    if (anonymousBefore < 0) {
        state.SkipWithError("the anonymous memory could not be read");
        return;
    }
    const std::string over = benchbudget::smoke() ? std::string() : overBound(bound, heap, anon, objects);
    if (!over.empty())
        state.SkipWithError(over.c_str());
}

void BM_WindowCycle(benchmark::State& state)
{
    measureCycles(state, kCycleBound, [](std::string* why) { return windowCycle(g_bed->d2Package, kD2Units, why); });
}

void BM_D3WindowCycle(benchmark::State& state)
{
    measureCycles(state, kCycleBound, [](std::string* why) { return windowCycle(g_bed->d3Package, 1, why); });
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
        state, kReopenBound, [](std::string* why) { return windowCycle(g_bed->d2Package, kD2Units, why, false); },
        allLinksUp);
    if (g_bed && !slow(0))
        state.SkipWithError("the units' delay could not be taken back");
}

void BM_UnitRestart(benchmark::State& state)
{
    measureCycles(state, kCycleBound, restartCycle);
}

// The measured cycles of each row: 20, or QUILLON_BENCH_CYCLES.
int measuredCycles()
{
    const char* text = std::getenv("QUILLON_BENCH_CYCLES");
    const int cycles = text ? std::atoi(text) : 0;
    return benchbudget::rounds(cycles >= 1 && cycles <= 1000 ? cycles : 20);
}

BENCHMARK(BM_WindowCycle)->Iterations(measuredCycles())->Unit(benchmark::kMillisecond);
BENCHMARK(BM_D3WindowCycle)->Iterations(measuredCycles())->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SlowUnitsReopen)->Iterations(measuredCycles())->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnitRestart)->Iterations(measuredCycles())->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (!countObjects()) {
        std::printf("bench_fw_cycles: this Qt has no object hooks to count with\n");
        return 1;
    }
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
