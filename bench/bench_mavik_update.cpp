// A Mavik update of one and of four units with a 16 MiB package, against the
// bare transfer: tftp -6 fetching the same files from in.tftpd, same run.
// The units are the workgroup session peer on [::1]; on the start they are
// sent, the bench fetches their files from the PC's server with tftp -6 and
// has them report success. Like real units they answer status requests
// while they fetch and keep beating while they are in the PC's workgroup.
// Each iteration runs the update and the bare fetches in turn. Every fetched
// file is checked against the served one (size and digest), on both sides:
// a unit reports success only for files that arrived whole, so a server
// that refuses a transfer fails the row. The ratio is what the workgroup
// sessions, the manager's 200 ms tick and the status handling add to the
// transfers. Rows of several units end with one more round, not timed, in
// which one unit says its update failed while the others update: the row
// must end Failed.
//
// The program runs in its own network namespace with the test bed (it
// needs root).
#include "bench/bench_bed.h"
#include "bench/bench_budget.h"
#include "bench/bench_fetch.h"
#include "bench/bench_netns.h"
#include "bench/bench_pair.h"
#include "tests/fwupdate/mavikmgr/mavik_beat.h"
#include "tests/fwupdate/workgroup/wg_session_fixture.h"
#include "tests/support/test_support.h"

#include "fwupdate/mavikmgr/mavik_manager.h"
#include "fwupdate/workgroup/wg_document.h"

#include <QCoreApplication>
#include <QDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <net/if.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uint16_t kPeerPort = 6969;
constexpr int64_t kFirmware = 16 << 20;
constexpr int kMaxUnits = 4;
constexpr char kUnitText[] = "J001-Valdor-Mavik-D-A1B2C3";
// A round of a starved machine may be slow; only a hung one reaches this.
constexpr auto kRunLimit = std::chrono::seconds(240);

struct Bed {
    std::unique_ptr<qtest::TempDir> dir; // under TMPDIR, gone at tear-down
    std::string folder;
    benchfetch::Digest description; // of updater_contents.xml
    benchfetch::Digest firmware; // of main.bin
    pid_t peer = -1;
    uint32_t scope = 0;
    std::string notReady = "the test bed was not set up"; // empty once it is
};

Bed& bed()
{
    static Bed b;
    return b;
}

QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "bench_mavik_update";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return *instance;
}

long msSince(std::chrono::steady_clock::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

class Owner : public MfuAppCallbackIF_Mavik {
public:
    int finished = 0;
    int failed = 0;
    std::chrono::steady_clock::time_point start;
    std::string ends; // the reports that end a member, with their time
    void appCallback_devID(uint32_t kind, uint32_t) override
    {
        finished += kind == MAVIK_CB_FINISH;
        failed += kind == MAVIK_CB_ERROR;
        if (kind == MAVIK_CB_FINISH || kind == MAVIK_CB_ERROR)
            ends += (kind == MAVIK_CB_FINISH ? " finish@" : " error@") + std::to_string(msSince(start)) + "ms";
    }
    void rowUnitText(uint32_t, QString* text) override { *text = kUnitText; }
    bool rowForUnitText(const QString&, uint32_t*) override { return false; }
};

WG::HeartbeatInfo heartbeat(uint64_t dev, uint16_t port, uint16_t status, uint64_t held)
{
    return maviktest::unitBeat(dev, kUnitText, port, status, held, bed().scope);
}

// Empty when the package is written and in.tftpd serves its files, else
// why not.
std::string setUp()
{
    Bed& b = bed();
    const std::string missing = benchbed::missingPrograms({"in.tftpd", "tftp", "python3"});
    if (!missing.empty())
        return missing;
    b.scope = if_nametoindex(qtest::NetnsBed::kLocalInterface);
    b.dir = std::make_unique<qtest::TempDir>();
    if (b.dir->path().empty())
        return "no temporary folder";
    b.folder = b.dir->path();
    const std::string src = b.folder + "/src";
    std::filesystem::create_directory(src);
    std::filesystem::create_directory(b.folder + "/got");
    if (!benchfetch::writeServedFile(src + "/main.bin", kFirmware)
        || !qtest::writeFile(src + "/updater_contents.xml",
            "<MAVIK-D><ATTRIBUTE><UPDATE_PACKAGE_VERSION VALUE=\"2.02\"/><REBOOT_AFTER_UPDATE VALUE=\"0\"/>"
            "</ATTRIBUTE></MAVIK-D>\n")
        || !benchfetch::digestOf(src + "/main.bin", &b.firmware)
        || !benchfetch::digestOf(src + "/updater_contents.xml", &b.description))
        return "the package's files could not be written";
    if (qtest::runCommand("cd '" + src
            + "' && /usr/bin/python3 -c 'import zipfile; z=zipfile.ZipFile(\"../package.zip\",\"w\");"
              " [z.write(n) for n in (\"updater_contents.xml\",\"main.bin\")]; z.close()'")
        != 0)
        return "the package could not be zipped";
    b.peer = fork();
    if (b.peer == 0) {
        const std::string address = "[::1]:" + std::to_string(kPeerPort);
        execlp("in.tftpd", "in.tftpd", "-6", "-L", "-a", address.c_str(), "-u", "root", "-s", src.c_str(),
            static_cast<char*>(nullptr));
        _exit(127);
    }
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
    // After the peer: it serves from the folder.
    b.dir.reset();
}

// What a unit fetches, the description, then the firmware, each checked
// against the served file; empty when both arrived whole.
std::string fetchUnitFiles(const std::string& host, uint16_t port, const std::string& into)
{
    const benchfetch::Server server{host, port};
    std::string why = benchfetch::fetchAndVerify(server, "updater_contents.xml", into + ".xml", bed().description);
    if (why.empty())
        why = benchfetch::fetchAndVerify(server, "main.bin", into + ".bin", bed().firmware);
    ::unlink((into + ".xml").c_str());
    ::unlink((into + ".bin").c_str());
    return why;
}

// A fetch on a thread of its own: the server it talks to may be on ours.
class Fetch {
public:
    Fetch(const std::string& host, uint16_t port)
        : m_into(bed().folder + "/got/" + std::to_string(port) + "." + std::to_string(next()))
        , m_thread([this, host, port] {
            m_why = fetchUnitFiles(host, port, m_into);
            m_done = true;
        })
    {
    }
    ~Fetch() { m_thread.join(); }
    bool done() const { return m_done; }
    bool ok() const { return m_done && m_why.empty(); }
    // Once done: what went wrong, empty when nothing did.
    std::string why() const { return m_done ? m_why : "not done"; }

private:
    static int next()
    {
        static std::atomic<int> n{0};
        return n++;
    }
    const std::string m_into;
    std::string m_why;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

// One unit's side of a run: session, start, fetch, report.
struct UnitRun {
    std::unique_ptr<wgtest::Unit> peer;
    uint64_t dev = 0;
    bool started = false;
    std::unique_ptr<Fetch> fetch;
    bool holdsId = false; // the PC set its workgroup id on the session
    bool reported = false;
    bool reportedOk = false; // what the unit said of its own update
    bool toldToFail = false; // the unit says its update failed, whatever it fetched
    long reportedMs = -1;
    size_t linesSeen = 0;
};

// What the unit was sent, keep-alives left out.
std::string sentToUnit(const wgtest::Unit& unit)
{
    std::string out;
    for (const std::string& l : unit.lines)
        if (l.rfind("MSG", 0) == 0 && l.find(" 0/1 ") == std::string::npos)
            out += l.substr(0, l.find(" total")) + "; ";
    return out;
}

void printFailedRound(const std::vector<UnitRun>& runs, const Owner& owner, int runState)
{
    std::fprintf(stderr, "failed round: finished %d failed %d, manager state %d, reports:%s\n", owner.finished,
        owner.failed, runState, owner.ends.c_str());
    for (const UnitRun& r : runs)
        std::fprintf(stderr, "  unit %llx%s: started %d, fetch \"%s\", reported %d at %ldms; sent: %s\n",
            static_cast<unsigned long long>(r.dev), r.toldToFail ? " (told to fail)" : "", r.started,
            r.fetch ? r.fetch->why().c_str() : "none", r.reported, r.reportedMs, sentToUnit(*r.peer).c_str());
}

void BM_MavikUpdateVsInTftpd(benchmark::State& state)
{
    if (benchbed::refuse(state, bed().notReady))
        return;
    app();
    const int units = static_cast<int>(state.range(0));
    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QByteArray::fromStdString(bed().folder));
    Owner owner;
    FirmwareUpdateManager_Mavik manager;
    manager.setCallback(&owner);
    if (!manager.loadPackage(QString::fromStdString(bed().folder + "/package.zip"))) {
        state.SkipWithError("package not loaded");
        return;
    }
    const auto until = [&](auto pred, const std::function<void()>& each) {
        const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
        auto next = std::chrono::steady_clock::now();
        while (!pred() && std::chrono::steady_clock::now() < deadline) {
            // The server answers on this thread: the loop never sleeps, and
            // the units' side is looked at every few milliseconds.
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            if (std::chrono::steady_clock::now() >= next) {
                each();
                next = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
            }
        }
        return pred();
    };
    until([&] { return manager.document() != nullptr; }, [] {});
    WG::WorkgroupManagerDoc& doc = *manager.document();
    std::vector<UnitRun> runs(static_cast<size_t>(units));
    bool failedRound = false;
    uint64_t nextDev = 0xa1b2c3d4e5f00000ull;
    // One update of the row; the unit at failing (if any) says its update
    // failed once it fetched its files.
    const auto round = [&](int failing, std::string* error) -> double {
        // Fresh units each time: a unit just released by the document is
        // not taken again at once.
        owner.finished = owner.failed = 0;
        owner.ends.clear();
        for (UnitRun& r : runs) {
            r.started = r.holdsId = r.reported = r.reportedOk = false;
            r.toldToFail = &r - runs.data() == failing;
            r.reportedMs = -1;
            r.linesSeen = 0;
            r.fetch.reset();
            r.dev = (nextDev += 1ull << 16);
            r.peer = std::make_unique<wgtest::Unit>(std::vector<std::string>{}, r.dev);
            doc.onHeartbeat(heartbeat(r.dev, static_cast<uint16_t>(r.peer->port), 1, 0));
        }
        owner.start = std::chrono::steady_clock::now();
        if (manager.startUpdate(0) != 0) {
            *error = "no member";
            failedRound = true;
            return -1;
        }
        const auto beatAndServe = [&] {
            const auto joined = doc.snapshot(false);
            for (UnitRun& r : runs) {
                bool hasSession = false;
                for (const WG::WorkgroupMember& m : joined)
                    hasSession = hasSession || (m.deviceId == r.dev && m.session);
                const uint16_t port = static_cast<uint16_t>(r.peer->port);
                // Every pass: the peer logs each keep-alive and stops
                // answering once that log fills its pipe.
                r.peer->drain();
                for (; r.linesSeen < r.peer->lines.size(); ++r.linesSeen) {
                    const std::string& line = r.peer->lines[r.linesSeen];
                    const size_t at = line.find(" port=");
                    const size_t addr = line.find(" addr=");
                    if (line.rfind("MSG 1 1/15", 0) == 0) {
                        r.holdsId = true; // the session is up: the unit is the PC's
                    } else if (!r.started && line.rfind("MSG 1 3/0", 0) == 0 && at != std::string::npos
                        && addr != std::string::npos) {
                        // As a unit does: from the address the start names,
                        // the PC's own on the unit's link (the server answers
                        // there only).
                        const std::string host = line.substr(addr + 6, line.find(' ', addr + 6) - addr - 6);
                        r.fetch = std::make_unique<Fetch>(host + "%" + qtest::NetnsBed::kLocalInterface,
                            static_cast<uint16_t>(std::atoi(line.c_str() + at + 6)));
                        r.started = true;
                    } else if (!r.reported && line.rfind("MSG 1 3/2", 0) == 0) {
                        r.peer->say("unit 3/1 status=0 b22=0"); // still fetching
                    }
                }
                // A unit says it is in the PC's session only once it got it;
                // one that reported keeps beating as long as that session
                // lasts: a silent one is taken for gone.
                const bool inSession = hasSession && r.holdsId;
                if (!r.reported || inSession)
                    doc.onHeartbeat(
                        inSession ? heartbeat(r.dev, port, 3, doc.ownWorkgroupId()) : heartbeat(r.dev, port, 0, 0));
                if (r.fetch && !r.reported && r.fetch->done()) {
                    // Success only for files that arrived whole.
                    r.reportedOk = r.fetch->ok() && !r.toldToFail;
                    r.peer->say(r.reportedOk ? "unit 3/3 result=0" : "unit 3/3 result=1");
                    r.reported = true;
                    r.reportedMs = msSince(owner.start);
                }
            }
        };
        // The row hears of its job's end once, when its last unit ended.
        const bool ended = until([&] { return owner.finished + owner.failed > 0; }, beatAndServe);
        const double seconds = benchpair::secondsSince(owner.start);
        if (ended) {
            until([&] { return manager.runState() == FirmwareUpdateManager_Mavik::Idle; }, [] {});
            // Sessions closed: the units announce themselves afresh next
            // time, and a second end report of the row would be in.
            until([&] { return doc.liveSessions() == 0; }, [] {});
        }
        // The row ends Finished, once, only when every unit said it
        // updated, and Failed, once, when any unit said it did not: a row
        // that shows Finished over a failed unit is a fault of ours, not
        // a fast round. A unit that failed untold fails the round as well.
        const bool anyFailed
            = std::any_of(runs.begin(), runs.end(), [](const UnitRun& r) { return !r.reported || !r.reportedOk; });
        const bool untoldFailed = std::any_of(
            runs.begin(), runs.end(), [](const UnitRun& r) { return !r.toldToFail && (!r.reported || !r.reportedOk); });
        const bool rowRight
            = anyFailed ? owner.failed == 1 && owner.finished == 0 : owner.finished == 1 && owner.failed == 0;
        if (!ended || !rowRight || untoldFailed) {
            printFailedRound(runs, owner, manager.runState());
            if (!ended)
                *error = "the update did not finish in time";
            else if (rowRight)
                *error = "a unit's update failed";
            else if (!anyFailed)
                *error = "the row did not end Finished once";
            else if (owner.finished > 0)
                *error = "the row ended Finished over a failed unit";
            else
                *error = "the row did not end Failed once";
            failedRound = true;
            return -1;
        }
        return seconds;
    };
    const auto oursOnce = [&](std::string* error) { return round(-1, error); };
    // The bare transfers: one client per unit, all at once, from in.tftpd.
    const auto peerOnce = [&](std::string* error) -> double {
        const auto start = benchpair::Clock::now();
        std::vector<std::unique_ptr<Fetch>> fetches;
        for (int i = 0; i < units; ++i)
            fetches.push_back(std::make_unique<Fetch>("::1", kPeerPort));
        for (auto& f : fetches)
            while (!f->done())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double seconds = benchpair::secondsSince(start);
        for (auto& f : fetches)
            if (!f->ok()) {
                *error = f->why();
                return -1;
            }
        return seconds;
    };
    benchpair::run(state, static_cast<double>(units * kFirmware), oursOnce, peerOnce);
    // Beside the measured rounds, one where a unit of several fails while
    // the others update: the row must end Failed. Not timed.
    if (!failedRound && units > 1) {
        std::string error;
        if (round(0, &error) < 0)
            state.SkipWithError(("a round with one unit failing: " + error).c_str());
    }
    if (failedRound) {
        // Nothing of the round outlives it: the fetches end (the server
        // they talk to answers on this thread), the sessions close, the
        // units go, all before the manager.
        until(
            [&] {
                return std::all_of(
                    runs.begin(), runs.end(), [](const UnitRun& r) { return !r.fetch || r.fetch->done(); });
            },
            [] {});
        doc.removeAll();
        until([&] { return doc.liveSessions() == 0; }, [] {});
        runs.clear();
    }
    qputenv("TMPDIR", oldTmp);
    if (!failedRound)
        state.SetBytesProcessed(state.iterations() * units * kFirmware);
}

BENCHMARK(BM_MavikUpdateVsInTftpd)
    ->Arg(1)
    ->Arg(4)
    ->Iterations(benchbudget::rounds(3))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The bed gives the PC its adapter and so its own workgroup id.
    int exitCode = 0;
    const auto netns = benchNetnsBed("bench_mavik_update", &exitCode);
    if (!netns)
        return exitCode;
    bed().notReady = setUp();
    if (!bed().notReady.empty())
        std::fprintf(stderr, "Mavik update bench: %s\n", bed().notReady.c_str());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    tearDown();
    return 0;
}
