// The whole program with a full rack: the main window as the entry builds
// it, 24 simulated unit processes on 24 addresses in a namespace bed of the
// program's own (needs CAP_SYS_ADMIN), offscreen.
//
// The units run on the CPUs the program is not pinned to (taskset), as
// units on their own hardware would, or on the list QUILLON_BENCH_UNIT_CPUS
// gives.
//
//  - Idle CPU over 30 s with the BroxL-D3 panel
//    selected, no meter window, steady values: 24 connected units against
//    the same program with none (ratio: CPU with none ÷ CPU with 24); and
//    the same with the one-line meter window open.
//  - The floor of the idle figures: 24 bare threads doing only the links'
//    50 ms idle waits, before any program runs.
//  - The floor with the units' meter lines: 24 bare threads, each on a
//    plain TCP connection to one of the 24 units, subscribed to its three
//    meters as a link subscribes, that wait on the same 50 ms grid and
//    read every line the unit sends, over the same window; before the
//    program connects.
//  - The floor of association: a plain client (plain sockets and the line
//    format, none of our SCP code) that sends each unit the 359 "get"
//    requests of a Brox association one at a time and reads each reply,
//    one thread per unit, for one unit and for 24, with the process CPU per
//    unit over the same spans as the association row.
//  - Association: a setup file naming 24 units loaded into the rack, from
//    the placement to the last "connected" slot picture, against the same
//    for one unit (ratio: time for one ÷ time for 24), and the program's
//    CPU per associated unit over the same spans (cpu_ratio: per unit with
//    one ÷ per unit with 24), and the CPU each unit past the first adds
//    (cpu_marginal_ms).
//  - Idle with 24 units is measured once every link has subscribed to its
//    unit's meters, so that it reads the same lines as its floor.
//  - NOTIFY to repaint: from the unit's NOTIFY line leaving it to the
//    paintEvent of the bound gain knob, 1000 changes spread over the 24
//    units (each unit's panel selected in turn), p50 and p99, against the
//    NOTIFY-to-paramChanged latency of the device link alone, measured by
//    bench_e2e in the same run (ratio: floor p50 ÷ ours p50).
#include "app/app_prefs.h"
#include "bench/bench_bed.h"
#include "bench/bench_budget.h"
#include "device/link/dev_scpdevice.h"
#include "device/link/dev_vsockobject.h"
#include "device/memory/dev_globaltimers.h"
#include "tests/support/gui/modal_driver.h"
#include "tests/support/netns.h"
#include "tests/support/test_support.h"
#include "tests/support/unit_process.h"
#include "ui/main/qlapp.h"
#include "ui/panels/brox_mainchunit.h"
#include "ui/panels/brox_uimain.h"
#include "ui/panels/devlistframe.h"
#include "ui/skins/zlook.h"
#include "ui/skins/zskins.h"
#include "ui/widgets/blinktimer.h"
#include "ui/widgets/zdial.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRack = 24;
const int kIdleSeconds = benchbudget::amount(30);
const int kChanges = benchbudget::amount(1000, kRack);
// Brox models with a gain knob on input 1, in turn along the rack; slot 1
// holds the BroxL-D3 whose panel the idle figure keeps selected.
constexpr Quil::ModelType kModels[]
    = {Quil::MODEL_BROXL_D3, Quil::MODEL_BROXM_D3, Quil::MODEL_BROXL_D2, Quil::MODEL_BROXM_D2};

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The process's user + system CPU time in seconds, to the nanosecond (the
// clock ticks of /proc/self/stat are 10 ms, as much as one unit's whole
// association).
double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The calling thread's CPU time in seconds.
double threadCpuNow()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Runs the event loop for ms, idle between events.
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until pred holds, sleeping between events: a loop
// that polls would be counted as the program's own CPU time. The tick only
// bounds each sleep, so that the deadline is seen.
template <class Pred> bool spin(Pred pred, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    QTimer tick;
    tick.start(50);
    while (!pred()) {
        if (Clock::now() > deadline)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// The program as the entry brings it up, on the bed's interface.
struct Program {
    Program()
    {
        Quil::QuilPrefs::instance().setValue(
            Quil::QuilPrefs::kMacAddr, QString::fromLatin1(qtest::NetnsBed::kLocalMac));
        ok = app.init() >= 0 && app.mainWindow() && app.core();
        Quil::GlobalTimer().startGlobalTimers();
        Quil::startBlinkTimer();
    }
    QLMainWindow* window() const { return app.mainWindow(); }
    Quil::QuilObject* core() const { return app.core(); }
    int found() const
    {
        QMap<QString, Quil::DeviceEntry> devices;
        core()->getFoundDevices(&devices);
        return devices.size();
    }
    Quil::VSockObject sockets;
    Quil::QLApp app;
    bool ok = false;
};

struct Road {
    std::unique_ptr<qtest::NetnsBed> bed;
    std::unique_ptr<qtest::UnitRack> units;
    std::unique_ptr<Program> program;
    qtest::TempDir dir;
    std::string notReady = "the test bed was not set up"; // empty once the bed is up

    bool startUnits()
    {
        if (units)
            return true;
        units = std::make_unique<qtest::UnitRack>(*bed);
        std::vector<qtest::UnitSpec> specs;
        for (int i = 0; i < kRack; ++i) {
            qtest::UnitSpec spec;
            spec.modelType = kModels[i % 4];
            spec.host = 11 + i;
            char id[8];
            snprintf(id, sizeof id, "J0%02X", i + 1);
            spec.unitId = id;
            specs.push_back(spec);
        }
        // The simulated units stand for units on hardware of their own:
        // they start on the CPUs the program is not pinned to, when there
        // are any, so that its figures are not its contest with 24 unit
        // processes for its own CPUs. (A child inherits the mask of the
        // thread that starts it.)
        cpu_set_t program;
        CPU_ZERO(&program);
        sched_getaffinity(0, sizeof program, &program);
        cpu_set_t others;
        CPU_ZERO(&others);
        const long online = sysconf(_SC_NPROCESSORS_ONLN);
        // QUILLON_BENCH_UNIT_CPUS (a list such as "2,3") keeps the units off
        // CPUs that other work has been given on a shared machine.
        const char* unitCpus = getenv("QUILLON_BENCH_UNIT_CPUS");
        if (unitCpus && *unitCpus) {
            std::istringstream list(unitCpus);
            std::string cpu;
            while (std::getline(list, cpu, ','))
                if (!cpu.empty() && std::stoi(cpu) >= 0 && std::stoi(cpu) < CPU_SETSIZE)
                    CPU_SET(std::stoi(cpu), &others);
        } else {
            for (int cpu = 0; cpu < online && cpu < CPU_SETSIZE; ++cpu)
                if (!CPU_ISSET(cpu, &program))
                    CPU_SET(cpu, &others);
        }
        const bool moved = CPU_COUNT(&others) > 0 && sched_setaffinity(0, sizeof others, &others) == 0;
        const bool started = units->start(specs);
        if (moved)
            sched_setaffinity(0, sizeof program, &program);
        if (!started) {
            fprintf(stderr, "%s\n", units->error().c_str());
            return false;
        }
        return true;
    }
    // A fresh program that has heard every running unit.
    bool restart(int expected)
    {
        program.reset();
        program = std::make_unique<Program>();
        return program->ok && spin([&] { return program->found() == expected; }, 30000);
    }
};

Road& road()
{
    static Road r;
    return r;
}

// A setup file with the first n units on slots 1..n, written by the program.
QString setupFile(int n)
{
    Quil::QuilObject* core = road().program->core();
    const QString path = QString::fromStdString(road().dir.file("rack" + std::to_string(n) + ".quil"));
    for (int i = 0; i < n; ++i) {
        core->mountModel(i, kModels[i % 4]);
        core->rackDevice(i)->setDeviceId(i + 1);
    }
    QString error;
    if (core->saveProject(path, &error) < 0)
        return QString();
    for (int i = 0; i < n; ++i) {
        core->mountModel(i, Quil::MODEL_NONE);
        core->rackDevice(i)->setDeviceId(-1);
    }
    core->questions()->setDirty(false);
    return path;
}

// Answers every question with "No" while it lives.
class NoToQuestions {
public:
    NoToQuestions()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box && box->isVisible() && box->button(QMessageBox::No))
                box->button(QMessageBox::No)->click();
        });
        m_timer.start(10);
    }

private:
    QTimer m_timer;
};

bool allConnected(int n)
{
    DevListFrame* strip = road().program->window()->slotStrip();
    for (int i = 0; i < n; ++i)
        if (strip->button(i)->indicator() != SLOT_CONNECTED)
            return false;
    return true;
}

// CPU seconds per thread name, from /proc/self/task.
std::map<std::string, double> threadCpuSeconds()
{
    std::map<std::string, double> out;
    QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        std::ifstream in(("/proc/self/task/" + tid + "/stat").toStdString());
        std::string line;
        std::getline(in, line);
        const size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::istringstream fields(line.substr(close + 2));
        std::string field;
        double ticks = 0;
        for (int i = 3; fields >> field && i <= 15; ++i)
            if (i >= 14)
                ticks += std::stod(field);
        out[line.substr(open + 1, close - open - 1)] += ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    return out;
}

// The file naming n units loaded into the rack (no file dialog, no
// question); seconds from the placement to the last connected slot, and the
// program's CPU seconds over the same span in cpu.
double openAndConnect(int n, double* cpu)
{
    if (!road().restart(kRack))
        return -1;
    const QString path = setupFile(n);
    if (path.isEmpty())
        return -1;
    // What writing the file left behind (the panels of the units mounted
    // for it, deleted later) is done before the span starts.
    runFor(200);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    NoToQuestions answers;
    QString error;
    const auto threadsBefore = threadCpuSeconds();
    const double cpu0 = cpuSeconds();
    const auto t0 = Clock::now();
    if (road().program->core()->loadProject(path, &error) < 0) {
        fprintf(stderr, "load: %s\n", qPrintable(error));
        return -1;
    }
    if (!spin([&] { return allConnected(n); }, 60000))
        return -1;
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    *cpu = cpuSeconds() - cpu0;
    // Where it went, per thread (clock ticks: 10 ms steps).
    fprintf(stderr, "  association of %d unit(s): %.0f ms, CPU %.1f ms:", n, wall * 1e3, *cpu * 1e3);
    for (const auto& [name, seconds] : threadCpuSeconds()) {
        const auto was = threadsBefore.find(name);
        const double spent = seconds - (was == threadsBefore.end() ? 0.0 : was->second);
        if (spent > 0)
            fprintf(stderr, " %s %.0f ms", name.c_str(), spent * 1e3);
    }
    fprintf(stderr, "\n");
    return wall;
}

// Percent of one core the program uses over kIdleSeconds of its event loop,
// after two seconds to settle; where it went, per thread, on standard error.
double idleCpuPercent()
{
    runFor(2000);
    const auto threadsBefore = threadCpuSeconds();
    const double before = cpuSeconds();
    runFor(kIdleSeconds * 1000);
    const double used = cpuSeconds() - before;
    for (const auto& [name, seconds] : threadCpuSeconds()) {
        const auto was = threadsBefore.find(name);
        const double spent = seconds - (was == threadsBefore.end() ? 0.0 : was->second);
        if (spent > 0)
            fprintf(stderr, "  %-16s %5.2f %% of a core\n", name.c_str(), 100.0 * spent / kIdleSeconds);
    }
    return 100.0 * used / kIdleSeconds;
}

// The floor of the idle rack: 24 bare threads that do nothing but the
// links' idle wait, a poll of a wake-up descriptor that times out on the
// same 50 ms grid, over the same window; the CPU of those threads alone.
// It is what the waits cost on this machine before any work: a goal below
// it cannot be met by making the work cheaper.
double idleWaitFloorPercent(int threads)
{
    const Quil::DevCommTimings timings;
    const auto period = std::chrono::milliseconds(timings.waitMs);
    std::vector<double> spent(static_cast<size_t>(threads), 0.0);
    std::vector<std::thread> pool;
    const auto start = Clock::now() + std::chrono::seconds(2);
    const auto end = start + std::chrono::seconds(kIdleSeconds);
    for (int i = 0; i < threads; ++i) {
        pool.emplace_back([&, i] {
            const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
            double begun = -1;
            for (;;) {
                const Clock::time_point now = Clock::now();
                if (begun < 0 && now >= start)
                    begun = threadCpuNow();
                if (now >= end)
                    break;
                const auto since = now.time_since_epoch();
                const auto left = period - since % period;
                pollfd p{fd, POLLIN, 0};
                poll(&p, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
            }
            spent[static_cast<size_t>(i)] = threadCpuNow() - begun;
            close(fd);
        });
    }
    for (std::thread& t : pool)
        t.join();
    double total = 0;
    for (const double s : spent)
        total += s;
    return 100.0 * total / kIdleSeconds;
}

// Before any program runs, so that nothing else shares its cores.
void BM_IdleWaitFloor(benchmark::State& state)
{
    for (auto _ : state) {
        state.counters["cpu_pct"] = idleWaitFloorPercent(kRack);
        state.SetIterationTime(kIdleSeconds);
    }
}

void BM_IdleCpuNoUnits(benchmark::State& state)
{
    if (benchbed::refuse(state, road().notReady))
        return;
    for (auto _ : state) {
        if (!road().restart(0)) {
            state.SkipWithError("the program did not start");
            return;
        }
        state.counters["cpu_pct"] = idleCpuPercent();
        state.SetIterationTime(kIdleSeconds);
    }
}

// The floors' plain client: plain sockets and the units' line format, none
// of our SCP or link code.

constexpr int kReplyMs = 5000;
// Longest input held without a line end: a unit that sends more is broken.
constexpr size_t kMaxPending = 64 * 1024;

// The meters a link subscribes to on a Brox unit, and the interval it asks.
constexpr const char* kBroxMeters[]
    = {"IO:Current/Dev/InputLevel", "IO:Current/Dev/OutputLevel", "IO:Current/Dev/PhonesLevel"};
constexpr int kMeterInterval = 40;

// A Brox association as the unit sees it: per parameter, in the order the
// link reads them, its address and how many elements it reads, each by
// "get <address> <element> 0".
struct GetBlock {
    const char* address;
    int elements;
};
constexpr GetBlock kBroxGets[] = {
    {"IO:Current/InCh/48VOn", 32},
    {"IO:Current/InCh/HPFOn", 32},
    {"IO:Current/InCh/GainCompOn", 32},
    {"IO:Current/InCh/HPFFreq", 32},
    {"IO:Current/InCh/HAGain", 32},
    {"IO:Current/InCh/CompGain", 32},
    {"IO:Current/OutCh/DelayOn", 24},
    {"IO:Current/OutCh/DelayTime", 24},
    {"IO:Current/OutCh/Polarity", 24},
    {"IO:Current/OutCh/GainLevel", 24},
    {"IO:Current/OutCh/AES/DelayOn", 8},
    {"IO:Current/OutCh/AES/DelayTime", 8},
    {"IO:Current/OutCh/AES/Polarity", 8},
    {"IO:Current/OutCh/AES/GainLevel", 8},
    {"IO:Current/Headphone/Mono", 2},
    {"IO:Current/Headphone/Assign", 2},
    {"IO:Current/Dev/48VMasterOn", 1},
    {"IO:Current/Dev/48VLeaderOn", 1},
    {"IO:Current/Dev/48VActiveOn", 1},
    {"IO:Current/Dev/MuteOn", 1},
    {"IO:Current/Dev/Wordclock/Fs", 1},
    {"IO:Current/Dev/OutputImpedance", 1},
    {"IO:Current/Dev/IPSelectMode", 1},
    {"IO:Current/Dev/IPAddress", 4},
    {"IO:Current/Dev/SubnetMask", 4},
    {"IO:Current/Dev/DefaultGateway", 4},
    {"IO:NextBoot/Dev/IPSelectMode", 1},
    {"IO:NextBoot/Dev/IPAddress", 4},
    {"IO:NextBoot/Dev/SubnetMask", 4},
    {"IO:NextBoot/Dev/DefaultGateway", 4},
    {"IO:Current/Dev/ExecMode", 1},
    {"IO:Current/Dev/SystemStatus", 1},
    {"IO:Current/Dev/SyncStatus", 1},
};

int associationGets()
{
    int n = 0;
    for (const GetBlock& block : kBroxGets)
        n += block.elements;
    return n;
}

// True when line is the unit's "OK" to request: the reply word, the
// request's own words and, withValue, the value read after them.
bool answers(const std::string& line, const std::string& request, bool withValue)
{
    const std::string head = "OK " + request;
    if (line.size() < head.size() || strncasecmp(line.c_str(), head.c_str(), head.size()) != 0)
        return false;
    if (line.size() == head.size())
        return !withValue;
    return line[head.size()] == ' ' && (!withValue || line.size() > head.size() + 1);
}

// One plain TCP connection to a unit's SCP port.
class PlainLink {
public:
    PlainLink() = default;
    ~PlainLink()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    PlainLink(const PlainLink&) = delete;
    PlainLink& operator=(const PlainLink&) = delete;

    bool open(const std::string& address)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(qtest::UnitProcess::kScpPort);
        // The send time-out also bounds the connect.
        const timeval bound{kReplyMs / 1000, 0};
        const int on = 1;
        return m_fd >= 0 && inet_pton(AF_INET, address.c_str(), &sa.sin_addr) == 1
            && setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound) == 0
            && setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0
            && ::connect(m_fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
    }
    int fd() const { return m_fd; }

    bool send(const std::string& request)
    {
        const std::string bytes = request + "\n";
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // The next line that is not a notification, without its line end;
    // false when none came within kReplyMs or the unit closed.
    bool reply(std::string* line)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(kReplyMs);
        for (;;) {
            const size_t end = m_input.find('\n');
            if (end != std::string::npos) {
                line->assign(m_input, 0, end);
                m_input.erase(0, end + 1);
                if (!line->empty() && line->back() == '\r')
                    line->pop_back();
                if (line->empty() || strncasecmp(line->c_str(), "NOTIFY ", 7) == 0)
                    continue;
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd p{m_fd, POLLIN, 0};
            if (left <= 0 || m_input.size() > kMaxPending || ::poll(&p, 1, static_cast<int>(left)) <= 0)
                return false;
            char buffer[4096];
            const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                return false;
            m_input.append(buffer, static_cast<size_t>(got));
        }
    }

private:
    int m_fd = -1;
    std::string m_input;
};

std::vector<std::string> unitAddresses(int n)
{
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.push_back((*road().units)[static_cast<size_t>(i)].address());
    return out;
}

// The floors use the rack's units before any program connects to them.
bool floorUnits(benchmark::State& state)
{
    if (benchbed::refuse(state, road().notReady))
        return false;
    road().program.reset();
    if (!road().startUnits()) {
        state.SkipWithError("no units");
        return false;
    }
    return true;
}

// What one meter-line reader did inside the window.
struct MeterReader {
    double cpu = 0;
    uint64_t lines = 0;
    uint64_t wakes = 0;
    uint64_t reads = 0;
    std::string error;
};

// Subscribes to the unit's meters as a link does: every request answered,
// at least one taken (the simulated unit holds one subscription a
// connection and refuses the others, yet sends every meter; the links get
// the same answers). Empty, or what failed. Spoilt (the self-check), it
// asks for a meter the unit does not have.
std::string subscribeMeters(PlainLink& link, const std::string& address)
{
    std::string line, refused;
    int taken = 0;
    for (const char* meter : kBroxMeters) {
        const std::string request = std::string("mtrstart ")
            + (benchbudget::broken() ? "IO:Current/Dev/NoSuchLevel" : meter) + " " + std::to_string(kMeterInterval);
        if (!link.send(request) || !link.reply(&line))
            return address + ": no reply to " + request;
        if (answers(line, request, false))
            ++taken;
        else if (strncasecmp(line.c_str(), ("ERROR " + request).c_str(), request.size() + 6) == 0)
            refused = line;
        else
            return address + ": " + request + " answered " + line;
    }
    return taken > 0 ? std::string() : address + ": every meter refused (" + refused + ")";
}

// The floor of the idle rack with its meter lines: per unit a bare thread
// on a plain connection, subscribed at an offset of its own within the wait
// period (the links do not subscribe in step), then the links' idle wait on
// the same 50 ms grid and one read of what arrived on each wake, over the
// same window as the idle row; each thread's own CPU.
std::vector<MeterReader> readMeterLines(const std::vector<std::string>& addresses)
{
    const Quil::DevCommTimings timings;
    const auto period = std::chrono::milliseconds(timings.waitMs);
    const size_t n = addresses.size();
    std::vector<MeterReader> readers(n);
    std::vector<std::thread> pool;
    const auto begin = Clock::now();
    const auto start = begin + std::chrono::seconds(2);
    const auto end = start + std::chrono::seconds(kIdleSeconds);
    for (size_t i = 0; i < n; ++i) {
        pool.emplace_back([&, i] {
            MeterReader& r = readers[i];
            PlainLink link;
            if (!link.open(addresses[i])) {
                r.error = "no connection to " + addresses[i];
                return;
            }
            std::this_thread::sleep_until(begin + std::chrono::microseconds(timings.waitMs * 1000 * i / n));
            r.error = subscribeMeters(link, addresses[i]);
            if (!r.error.empty())
                return;
            char buffer[4096];
            double begun = -1;
            for (;;) {
                const Clock::time_point now = Clock::now();
                if (begun < 0 && now >= start)
                    begun = threadCpuNow();
                if (now >= end)
                    break;
                const auto left = period - now.time_since_epoch() % period;
                pollfd p{link.fd(), POLLIN, 0};
                const int ready
                    = poll(&p, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
                r.wakes += begun >= 0;
                if (ready <= 0)
                    continue;
                const ssize_t got = ::recv(link.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                    r.error = addresses[i] + " closed the connection";
                    return;
                }
                if (begun < 0 || got < 0)
                    continue;
                ++r.reads;
                for (const char* c = buffer; (c = static_cast<const char*>(memchr(c, '\n', buffer + got - c))); ++c)
                    ++r.lines;
            }
            r.cpu = threadCpuNow() - begun;
        });
    }
    for (std::thread& t : pool)
        t.join();
    return readers;
}

// Before the program connects to the units, so that each unit serves the
// floor alone.
void BM_IdleMeterLinesFloor(benchmark::State& state)
{
    if (!floorUnits(state))
        return;
    for (auto _ : state) {
        double cpu = 0;
        uint64_t lines = 0, wakes = 0, reads = 0;
        for (const MeterReader& r : readMeterLines(unitAddresses(kRack))) {
            if (!r.error.empty()) {
                state.SkipWithError(r.error.c_str());
                return;
            }
            if (r.lines == 0) {
                state.SkipWithError("a unit's meter lines were not read");
                return;
            }
            cpu += r.cpu;
            lines += r.lines;
            wakes += r.wakes;
            reads += r.reads;
        }
        const double perUnitSecond = 1.0 / (kRack * kIdleSeconds);
        state.counters["cpu_pct"] = 100.0 * cpu / kIdleSeconds;
        state.counters["lines_per_s"] = static_cast<double>(lines) * perUnitSecond;
        state.counters["wakes_per_s"] = static_cast<double>(wakes) * perUnitSecond;
        state.counters["reads_per_s"] = static_cast<double>(reads) * perUnitSecond;
        state.SetIterationTime(kIdleSeconds);
    }
}

// One unit's association by the plain client: every get in turn, each
// reply read before the next; empty when each was answered with its value,
// else what went wrong. Spoilt (the self-check), it asks for a parameter
// the unit does not have.
std::string plainAssociation(const std::string& address)
{
    PlainLink link;
    if (!link.open(address))
        return "no connection to " + address;
    std::string line;
    for (const GetBlock& block : kBroxGets) {
        for (int x = 0; x < block.elements; ++x) {
            const std::string request = std::string("get ")
                + (benchbudget::broken() ? "IO:Current/NoSuch/Param" : block.address) + " " + std::to_string(x) + " 0";
            if (!link.send(request) || !link.reply(&line))
                return address + ": no reply to " + request;
            if (!answers(line, request, true))
                return address + ": " + request + " answered " + line;
        }
    }
    return {};
}

// The process's CPU seconds while the plain client associates with the
// first n units, one thread each as the links have; the wall time in
// *wall. Negative, with *why, when a unit's association failed.
double plainAssociationCpu(int n, double* wall, std::string* why)
{
    const std::vector<std::string> addresses = unitAddresses(n);
    std::vector<std::string> errors(static_cast<size_t>(n));
    std::vector<std::thread> pool;
    const auto threadsBefore = threadCpuSeconds();
    const double cpu0 = cpuSeconds();
    const auto t0 = Clock::now();
    for (size_t i = 0; i < addresses.size(); ++i)
        pool.emplace_back([&, i] { errors[i] = plainAssociation(addresses[i]); });
    for (std::thread& t : pool)
        t.join();
    *wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = cpuSeconds() - cpu0;
    // The clients' threads have ended; what the threads still running took
    // of the same span (clock ticks: 10 ms steps).
    fprintf(
        stderr, "  plain association of %d unit(s): %.0f ms, CPU %.1f ms; other threads:", n, *wall * 1e3, cpu * 1e3);
    for (const auto& [name, seconds] : threadCpuSeconds()) {
        const auto was = threadsBefore.find(name);
        const double spent = seconds - (was == threadsBefore.end() ? 0.0 : was->second);
        if (spent > 0)
            fprintf(stderr, " %s %.0f ms", name.c_str(), spent * 1e3);
    }
    fprintf(stderr, "\n");
    for (const std::string& error : errors) {
        if (!error.empty()) {
            *why = error;
            return -1;
        }
    }
    return cpu;
}

// The same counters as the association row, from the same spans.
// The association rows' sums over their rounds: the wall and CPU time of
// one unit and of the whole rack, reported as means.
struct AssociationRounds {
    double one = 0, rack = 0, oneCpu = 0, rackCpu = 0;
    int rounds = 0;

    void add(benchmark::State& state, double roundOne, double roundRack, double roundOneCpu, double roundRackCpu)
    {
        state.SetIterationTime(roundRack);
        one += roundOne;
        rack += roundRack;
        oneCpu += roundOneCpu;
        rackCpu += roundRackCpu;
        ++rounds;
    }

    void report(benchmark::State& state) const
    {
        const double n = rounds;
        state.counters["one_ms"] = one / n * 1e3;
        state.counters["rack24_ms"] = rack / n * 1e3;
        // Program CPU per associated unit: the goal is the rack's within 1.1
        // times one unit's.
        state.counters["cpu_per_unit1_ms"] = oneCpu / n * 1e3;
        state.counters["cpu_per_unit24_ms"] = rackCpu / n / kRack * 1e3;
        // What each unit past the first adds: the rack's CPU less one
        // unit's, over the 23 more units (the fixed cost of a placement
        // drops out).
        state.counters["cpu_marginal_ms"] = (rackCpu - oneCpu) / n / (kRack - 1) * 1e3;
    }
};

void BM_AssociationGetsFloor(benchmark::State& state)
{
    if (!floorUnits(state))
        return;
    AssociationRounds sums;
    for (auto _ : state) {
        double roundOne = 0, roundRack = 0;
        std::string why;
        const double roundOneCpu = plainAssociationCpu(1, &roundOne, &why);
        const double roundRackCpu = roundOneCpu < 0 ? -1 : plainAssociationCpu(kRack, &roundRack, &why);
        if (roundRackCpu < 0) {
            state.SkipWithError(why.c_str());
            return;
        }
        sums.add(state, roundOne, roundRack, roundOneCpu, roundRackCpu);
    }
    sums.report(state);
    state.counters["gets_per_unit"] = associationGets();
}

void BM_Association(benchmark::State& state)
{
    if (benchbed::refuse(state, road().notReady))
        return;
    if (!road().startUnits()) {
        state.SkipWithError("no units");
        return;
    }
    AssociationRounds sums;
    for (auto _ : state) {
        double roundOneCpu = 0, roundRackCpu = 0;
        const double roundOne = openAndConnect(1, &roundOneCpu);
        const double roundRack = openAndConnect(kRack, &roundRackCpu);
        if (roundOne < 0 || roundRack < 0) {
            state.SkipWithError("the rack did not connect");
            return;
        }
        sums.add(state, roundOne, roundRack, roundOneCpu, roundRackCpu);
    }
    sums.report(state);
    state.counters["ratio"] = sums.one / sums.rack;
    state.counters["cpu_ratio"] = sums.oneCpu / (sums.rackCpu / kRack);
}

// Runs the event loop until every unit has taken one more round of meter
// subscriptions than it had: the links subscribe on their meter timer's
// ticks, the first one up to a renewal period after connecting, and until
// then their units send no meter lines. Bounded by one and a half periods.
bool metersSubscribed()
{
    std::vector<uint64_t> before;
    for (size_t i = 0; i < road().units->size(); ++i)
        before.push_back((*road().units)[i].stats()["mtrstart"]);
    const Quil::DevCommTimings timings;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timings.meterRenewalMs * 3 / 2);
    std::vector<bool> done(before.size(), false);
    size_t left = before.size();
    while (left > 0 && Clock::now() < deadline) {
        runFor(250);
        for (size_t i = 0; i < before.size(); ++i) {
            if (!done[i] && (*road().units)[i].stats()["mtrstart"] >= before[i] + std::size(kBroxMeters)) {
                done[i] = true;
                --left;
            }
        }
    }
    return left == 0;
}

// Leaves the program from the last association with 24 connected units.
void BM_IdleCpuFullRack(benchmark::State& state)
{
    Program* program = road().program.get();
    if (!program || !allConnected(kRack)) {
        state.SkipWithError("no connected rack");
        return;
    }
    for (auto _ : state) {
        program->window()->setSelectId(0);
        if (!metersSubscribed()) {
            state.SkipWithError("the links did not subscribe to their units' meters");
            return;
        }
        state.counters["cpu_pct"] = idleCpuPercent();
        state.SetIterationTime(kIdleSeconds);
    }
}

// The same idle rack with the one-line meter window open: every unit's
// meters drawn.
void BM_IdleCpuMeterWindow(benchmark::State& state)
{
    Program* program = road().program.get();
    if (!program || !allConnected(kRack)) {
        state.SkipWithError("no connected rack");
        return;
    }
    for (auto _ : state) {
        program->window()->setSelectId(0);
        if (program->window()->showMeterWindow(1) < 0) {
            state.SkipWithError("the meter window did not open");
            return;
        }
        state.counters["cpu_pct"] = idleCpuPercent();
        state.SetIterationTime(kIdleSeconds);
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->inherits("MeterAll"))
                top->close();
        }
        runFor(100);
    }
}

// Notes when a widget last painted.
class PaintClock : public QObject {
public:
    int64_t lastNs = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            lastNs = nowNs();
        return false;
    }
};

// The floor of the same run: the device link alone (bench_e2e), in a child.
bool linkNotifyFloor(double* p50, double* p99)
{
    QProcess child;
    child.start(QStringLiteral(BENCH_E2E_PROGRAM),
        {QStringLiteral("--benchmark_filter=BM_NotifyToParamChanged"), QStringLiteral("--benchmark_format=json")});
    if (!child.waitForFinished(120000))
        return false;
    const QJsonArray runs = QJsonDocument::fromJson(child.readAllStandardOutput()).object()["benchmarks"].toArray();
    if (runs.isEmpty())
        return false;
    *p50 = runs[0].toObject()["notify_p50_us"].toDouble();
    *p99 = runs[0].toObject()["notify_p99_us"].toDouble();
    return *p50 > 0;
}

void BM_NotifyToRepaint(benchmark::State& state)
{
    Program* program = road().program.get();
    if (!program || !allConnected(kRack)) {
        state.SkipWithError("no connected rack");
        return;
    }
    std::vector<double> latencies;
    for (auto _ : state) {
        const int perUnit = kChanges / kRack + 1;
        for (int unit = 0; unit < kRack && static_cast<int>(latencies.size()) < kChanges; ++unit) {
            // Guarded: the old panel is deleted at once, and the new one may
            // take its address.
            const QPointer<QWidget> previous = program->window()->mainPanel();
            const bool shownAlready = program->window()->selectedSlot() == static_cast<uint32_t>(unit);
            program->window()->setSelectId(static_cast<uint>(unit));
            Brox::UIMain* panel = nullptr;
            // The panel is replaced through the event loop.
            if (!spin(
                    [&] {
                        QWidget* shown = program->window()->mainPanel();
                        panel
                            = (shown != previous.data() || shownAlready) ? qobject_cast<Brox::UIMain*>(shown) : nullptr;
                        return panel && panel->isVisible();
                    },
                    5000)) {
                state.SkipWithError("no panel");
                return;
            }
            ZDial* knob = panel->inputColumns()[0]->gainKnob();
            PaintClock clock;
            knob->installEventFilter(&clock);
            runFor(100);
            qtest::UnitProcess& process = (*road().units)[static_cast<size_t>(unit)];
            for (int k = 0; k < perUnit && static_cast<int>(latencies.size()) < kChanges; ++k) {
                const int value = (k % 2) ? 10 : 20;
                clock.lastNs = 0;
                if (!process.set("Current/InCh/HAGain", 0, 0, std::to_string(value))
                    || !spin([&] { return knob->value() == value && clock.lastNs != 0; }, 5000)) {
                    state.SkipWithError("the change did not arrive");
                    return;
                }
                const int64_t sent = static_cast<int64_t>(process.stats()["last_notify_ns"]);
                latencies.push_back(static_cast<double>(clock.lastNs - sent) / 1000.0);
            }
            knob->removeEventFilter(&clock);
        }
        state.SetIterationTime(percentile(latencies, 0.5) / 1e6);
    }
    double floor50 = 0, floor99 = 0;
    if (!linkNotifyFloor(&floor50, &floor99)) {
        state.SkipWithError("bench_e2e did not run");
        return;
    }
    const double ours50 = percentile(latencies, 0.5);
    state.counters["repaint_p50_us"] = ours50;
    state.counters["repaint_p99_us"] = percentile(latencies, 0.99);
    state.counters["link_p50_us"] = floor50;
    state.counters["link_p99_us"] = floor99;
    state.counters["ratio"] = floor50 / ours50;
}

BENCHMARK(BM_IdleWaitFloor)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_IdleCpuNoUnits)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_IdleMeterLinesFloor)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_AssociationGetsFloor)->UseManualTime()->Iterations(benchbudget::rounds(3))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Association)->UseManualTime()->Iterations(benchbudget::rounds(3))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleCpuFullRack)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_IdleCpuMeterWindow)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_NotifyToRepaint)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // Settings land in a folder of our own, never the user's.
    const qtest::TempDir home;
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() + "/config").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    benchmark::Initialize(&argc, argv);
    QApplication app(argc, argv);
    ZLook::applyPinnedLook();
    ZSkins::init();
    // Without root the rows read as a missing bed; a bed of ours that fails
    // fails them.
    road().notReady = benchbed::ownNamespace();
    if (road().notReady.empty()) {
        setenv("QUILLON_IN_TEST_NETNS", "1", 1);
        road().bed = std::make_unique<qtest::NetnsBed>();
        if (!road().bed->ready())
            road().notReady = "the namespace bed did not come up: " + road().bed->error();
    }
    if (!road().notReady.empty())
        fprintf(stderr, "bench_main_road: %s\n", road().notReady.c_str());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    road().program.reset();
    road().units.reset();
    return 0;
}
