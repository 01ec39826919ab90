// A Mavik unit that another PC's workgroup holds: its heartbeat says it has
// a session (state 3) and carries that workgroup's id. The manager may start
// its update only on a management session of its own that the unit accepted.
// The simulated unit (tests/peers/workgroup_unit.py --held-by) beats from the
// bed's peer namespace and prints every start or id set it is sent outside
// such a session. Many rounds per form: when the start goes out depends on
// where the interception stands at the manager's tick.
#include "tests/fwupdate/workgroup/wg_fixture.h"
#include "tests/fwupdate/workgroup/wg_session_fixture.h"

#include "fwupdate/mavikmgr/mavik_manager.h"
#include "fwupdate/workgroup/wg_document.h"

#include "tests/support/netns.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

using namespace WG;

namespace {

constexpr char kHeldText[] = "J001-Valdor-Mavik-D-A1B2C3";
constexpr uint64_t kHeldDev = 0xa1b2c3d4e5f60000ull;
constexpr char kOtherWorkgroup[] = "251000000770000"; // another PC's id, hex
constexpr uint32_t kHeldRow = 1;
constexpr int kRounds = 20;

// The window's side: one row, every report counted.
class RowOwner : public MfuAppCallbackIF_Mavik {
public:
    int finished = 0;
    int failed = 0;
    void appCallback_devID(uint32_t kind, uint32_t) override
    {
        finished += kind == MAVIK_CB_FINISH;
        failed += kind == MAVIK_CB_ERROR;
    }
    void rowUnitText(uint32_t row, QString* text) override
    {
        if (row == kHeldRow)
            *text = kHeldText;
    }
    bool rowForUnitText(const QString& text, uint32_t* row) override
    {
        *row = kHeldRow;
        return text == kHeldText;
    }
};

class ManagerClock {
public:
    ManagerClock(int tickMs, int readyTicks)
    {
        mavikManagerTimes().tickMs = tickMs;
        mavikManagerTimes().readyTicks = readyTicks;
    }
    ~ManagerClock() { mavikManagerTimes() = MavikManagerTimes(); }
};

struct Round {
    int finished = 0;
    int failed = 0;
    int unmanagedStarts = 0;
    int unmanagedSets = 0;
    bool ended = false;
    bool unitFinished = false;
};

class MavikHeldUnit : public ::testing::Test {
protected:
    QTemporaryDir dir;
    RowOwner owner;
    std::unique_ptr<FirmwareUpdateManager_Mavik> manager;
    std::unique_ptr<qtest::ChildProcess> unit;
    std::vector<std::string> lines; // everything the unit printed

    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    void TearDown() override
    {
        if (unit)
            unit->writeLine("quit");
    }

    std::string makePackage()
    {
        const std::string src = dir.filePath("src").toStdString();
        const std::string zip = dir.filePath("MavikFW.zip").toStdString();
        QDir().mkpath(QString::fromStdString(src));
        qtest::writeFile(src + "/updater_contents.xml",
            "<MAVIK-D>\n<ATTRIBUTE><UPDATE_PACKAGE_VERSION VALUE=\"2.01\"/>"
            "<REBOOT_AFTER_UPDATE VALUE=\"1\"/></ATTRIBUTE>\n</MAVIK-D>\n");
        qtest::writeFile(src + "/main.bin", std::string(3000, '\x5a'));
        qtest::runCommand("cd '" + src
            + "' && /usr/bin/python3 -c 'import sys,zipfile; z=zipfile.ZipFile(sys.argv[1],\"w\");"
              " [z.write(n) for n in sys.argv[2:]]; z.close()' '"
            + zip + "' updater_contents.xml main.bin");
        return zip;
    }

    // The unit, held by the other workgroup, and a manager with the package.
    void start(const qtest::NetnsBed& bed, const char* interception)
    {
        const QString out = dir.filePath("unit");
        ASSERT_TRUE(QDir().mkpath(out));
        unit = std::make_unique<qtest::ChildProcess>(
            bed.inPeer({"/usr/bin/python3", "-u", qtest::peerPath("workgroup_unit.py"), "--ifname",
                qtest::NetnsBed::kPeerInterface, "--dev", wgtest::idText(kHeldDev), "--id", kHeldText, "--files",
                "main.bin", "--out", out.toStdString(), "--held-by", kOtherWorkgroup, "--interception", interception,
                "--seconds", "280"}),
            true);
        ASSERT_TRUE(unitSays("PORT ", 30000));
        const QByteArray tmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", dir.path().toUtf8());
        manager = std::make_unique<FirmwareUpdateManager_Mavik>();
        manager->setCallback(&owner);
        const bool loaded = manager->loadPackage(QString::fromStdString(makePackage()));
        qputenv("TMPDIR", tmp);
        ASSERT_TRUE(loaded);
        ASSERT_TRUE(wgtest::pumpUntil([&] { return manager->document() != nullptr; }));
    }

    // Reads what the unit printed so far; how many lines since `from`
    // begin with prefix.
    int count(size_t from, const std::string& prefix)
    {
        std::string line;
        while (unit->readLine(&line, 0))
            lines.push_back(line);
        int n = 0;
        for (size_t i = from; i < lines.size(); ++i)
            n += lines[i].rfind(prefix, 0) == 0;
        return n;
    }
    bool unitSays(const std::string& prefix, int ms)
    {
        const size_t from = lines.size();
        return wgtest::pumpUntil([&] { return count(from, prefix) > 0; }, ms);
    }
    std::string tail(size_t from)
    {
        std::string out;
        for (size_t i = from; i < lines.size(); ++i)
            out += lines[i] + "\n";
        return out;
    }

    // The unit as the PC sees it before a round: discovered, held by the
    // other workgroup, with its session there.
    bool heldAndDiscovered()
    {
        for (const WorkgroupMember& m : manager->document()->snapshot(true))
            if (m.deviceId == kHeldDev)
                return m.membership == MembershipForeign && m.unitState() == 3;
        return false;
    }

    // One update of the row, ended by its report and the run's end, or by
    // boundMs.
    Round round(int boundMs)
    {
        Round r;
        const size_t from = lines.size();
        EXPECT_TRUE(wgtest::pumpUntil([&] { return heldAndDiscovered(); }, 20000)) << tail(from);
        owner.finished = owner.failed = 0;
        EXPECT_EQ(manager->startUpdate(kHeldRow), 0);
        r.ended = wgtest::pumpUntil(
            [&] {
                count(from, "");
                return owner.finished + owner.failed > 0 && manager->runState() == FirmwareUpdateManager_Mavik::Idle;
            },
            boundMs);
        // Whatever was already on its way to the unit arrives.
        wgtest::pumpFor(300);
        r.finished = owner.finished;
        r.failed = owner.failed;
        r.unmanagedStarts = count(from, "UNMANAGED-START");
        r.unmanagedSets = count(from, "UNMANAGED-SET");
        // The unit prints its end after it sent its reply: a row that
        // finished waits for that line, not for a guess at its delay.
        r.unitFinished = wgtest::pumpUntil([&] { return count(from, "FINISHED 0") > 0; }, r.finished ? 10000 : 0);
        if (!r.ended || r.unmanagedStarts || r.unmanagedSets)
            ADD_FAILURE() << "round's unit lines:\n" << tail(from);
        // Back into the other workgroup for the next round.
        unit->writeLine(std::string("hold ") + kOtherWorkgroup);
        EXPECT_TRUE(unitSays("HELD", 10000));
        return r;
    }
};

} // namespace

// A unit that refuses to be taken over: no start ever reaches it, and its
// row fails once, within the manager's wait for the sessions, every time.
TEST_F(MavikHeldUnit, RefusedInterceptionFailsTheRowWithoutAStart)
{
    QTEST_IN_NETNS();
    qtest::NetnsBed bed;
    ASSERT_TRUE(bed.ready()) << bed.error();
    ManagerClock clock(100, 10); // the sessions get 1 s
    start(bed, "refuse");
    int rounds = 0, starts = 0, sets = 0, endless = 0;
    for (; rounds < kRounds; ++rounds) {
        SCOPED_TRACE("round " + std::to_string(rounds + 1));
        const Round r = round(15000);
        starts += r.unmanagedStarts > 0;
        sets += r.unmanagedSets > 0;
        EXPECT_TRUE(r.ended) << "the row's job never ended";
        EXPECT_EQ(r.failed, 1);
        EXPECT_EQ(r.finished, 0);
        if (!r.ended) {
            ++endless;
            ++rounds;
            break; // the rest of the rounds would wait out their bound too
        }
    }
    EXPECT_TRUE(wgtest::pumpUntil([&] { return count(0, "INTERCEPTION-REFUSED") >= rounds; }, 10000))
        << "every round tried to take the unit over";
    EXPECT_EQ(count(0, "REFUSED 1/0"), 0) << "no management request to a unit held elsewhere";
    EXPECT_EQ(starts + sets + endless, 0) << "rounds with a start outside our session: " << starts << " of " << rounds
                                          << ", with an id set outside it: " << sets << ", never ended: " << endless;
}

// A unit that lets itself be taken over: it leaves the other workgroup, is
// taken into a management session of ours and updated there, every time.
TEST_F(MavikHeldUnit, AcceptedInterceptionUpdatesInOurOwnSession)
{
    QTEST_IN_NETNS();
    qtest::NetnsBed bed;
    ASSERT_TRUE(bed.ready()) << bed.error();
    // Generous: the sessions' wait ends a round only when the take-over stalls.
    ManagerClock clock(100, 150);
    start(bed, "accept");
    int rounds = 0, starts = 0, notFinished = 0;
    for (; rounds < kRounds; ++rounds) {
        SCOPED_TRACE("round " + std::to_string(rounds + 1));
        const Round r = round(40000);
        starts += r.unmanagedStarts > 0;
        notFinished += r.finished != 1;
        EXPECT_TRUE(r.ended) << "the row's job never ended";
        EXPECT_EQ(r.finished, 1);
        EXPECT_EQ(r.failed, 0);
        EXPECT_TRUE(r.unitFinished) << "the unit fetched its files and reported them";
        if (!r.ended) {
            ++rounds;
            break;
        }
    }
    EXPECT_GE(count(0, "LEFT-WORKGROUP"), rounds);
    EXPECT_EQ(starts, 0) << "rounds with a start outside our session: " << starts << " of " << rounds;
    EXPECT_EQ(notFinished, 0) << "rounds not finished: " << notFinished << " of " << rounds;
}
