// The Mavik model updater: the version relation, package loading through
// init, the report kinds on their way to the window, and rows updated
// through the real manager, document and sessions.
#include "ui/fwupdate_ui/fw_mavikupdater.h"

#include "tests/fwupdate/workgroup/wg_fixture.h"
#include "tests/fwupdate/workgroup/wg_session_fixture.h"

#include "app/app_log.h"
#include "device/layouts/dev_modeltypes.h"
#include "fwupdate/package/fwpkg_result.h"
#include "fwupdate/workgroup/wg_document.h"
#include "tests/fwupdate/mavikmgr/mavik_beat.h"
#include "tests/support/netns.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTextCodec>
#include <gtest/gtest.h>

#include <net/if.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace Quil;
using Calls = std::vector<std::pair<uint32_t, uint32_t>>;

QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "test_mavik_updater";
    // The argument count and vector are static because the application object keeps using them
    // after construction; the object is created once, never deleted, and shared by every test in
    // the process.
    static char* argv[] = {name, nullptr};
    // Qt's own event dispatcher in every thread: glib's hands data between
    // threads on locks the race detector cannot see.
    qputenv("QT_NO_GLIB", "1");
    // The variable is set before the first construction because the event dispatcher is chosen
    // when the application object is built; on later calls setting it again changes nothing.
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return *instance;
}

// Two units whose names differ only in their last character and whose device ids differ in one
// digit; the run test draws them as rows 0 and 1.
constexpr char kUnit1[] = "J001-Valdor-Mavik-D-A1B2C3";
constexpr char kUnit2[] = "J001-Valdor-Mavik-D-A1B2C4";
constexpr uint64_t kDev1 = 0xa1b2c3d4e5f60000ull;
constexpr uint64_t kDev2 = 0xa1b2c3d4e5f70000ull;

// The window: rows by device name, every callback recorded; a row answers
// its unit-id lookup only while it analyses.
class Window : public IModelUICallback {
public:
    // rows maps a row's unit id to its name for deviceName; analysing gates unitIdOf; calls keeps
    // every (kind, unit id) report in arrival order.
    std::map<uint32_t, std::string> rows;
    std::map<uint32_t, bool> analysing;
    Calls calls;

    void modelCallback(uint32_t kind, uint32_t unitId) override { calls.emplace_back(kind, unitId); }
    // Copies the name with its terminator, so the caller's buffer must hold size plus one bytes;
    // an unknown id returns a nonzero failure code and leaves the buffer untouched.
    int32_t deviceName(uint32_t unitId, char* name) override
    {
        auto it = rows.find(unitId);
        if (it == rows.end())
            return static_cast<int32_t>(0x80000000u);
        std::memcpy(name, it->second.c_str(), it->second.size() + 1);
        return 0;
    }
    // Scans rows in ascending id order and answers with the first row whose name matches and whose
    // analysing flag is set; operator[] adds a false flag for ids never marked.
    bool unitIdOf(const char* name, uint32_t* unitId) override
    {
        for (const auto& r : rows)
            if (r.second == name && analysing[r.first]) {
                *unitId = r.first;
                return true;
            }
        return false;
    }
    // Each exact pair match adds the comparison's bool as 0 or 1, so this is the number of times
    // that report reached that row.
    int count(uint32_t kind, uint32_t unitId) const
    {
        int n = 0;
        for (const auto& c : calls)
            n += c == std::make_pair(kind, unitId);
        return n;
    }
};

std::string description(const std::string& version)
{
    // An empty version leaves out the version attribute, which is what the "no version" case
    // relies on; "2.01" gives <UPDATE_PACKAGE_VERSION VALUE="2.01"/> ahead of the reboot
    // attribute.
    const std::string attr = version.empty() ? "" : "<UPDATE_PACKAGE_VERSION VALUE=\"" + version + "\"/>";
    return "<MAVIK-D>\n<ATTRIBUTE>" + attr + "<REBOOT_AFTER_UPDATE VALUE=\"1\"/></ATTRIBUTE>\n</MAVIK-D>\n";
}

// A zip made by python's zipfile from name -> bytes.
QString makePackage(
    const QTemporaryDir& dir, const std::string& name, const std::vector<std::pair<std::string, std::string>>& files)
{
    // The files go into a sibling name.src folder and python runs inside it, so the zip entries
    // carry only the given relative names.
    const std::string src = dir.filePath(QString::fromStdString(name + ".src")).toStdString();
    const std::string zip = dir.filePath(QString::fromStdString(name + ".zip")).toStdString();
    QDir().mkpath(QString::fromStdString(src));
    std::string list;
    for (const auto& f : files) {
        qtest::writeFile(src + "/" + f.first, f.second);
        list += " '" + f.first + "'";
    }
    // zipfile's default stores entries uncompressed, so their text appears as-is in the zip bytes;
    // the bad-CRC case below depends on this.
    qtest::runCommand("cd '" + src
        + "' && /usr/bin/python3 -c 'import sys,zipfile; z=zipfile.ZipFile(sys.argv[1],\"w\");"
          " [z.write(n) for n in sys.argv[2:]]; z.close()' '"
        + zip + "'" + list);
    return QString::fromStdString(zip);
}

// Sets an environment variable for its own lifetime and puts back the earlier value when it goes
// out of scope.
class Env {
public:
    Env(const char* name, const QByteArray& value)
        : m_name(name)
        , m_old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~Env() { qputenv(m_name, m_old); }

private:
    const char* m_name;
    QByteArray m_old;
};

void pumpFor(int ms)
{
    // Makes sure the application exists before the shared fixture pumps its event loop.
    app();
    wgtest::pumpFor(ms);
}

} // namespace

TEST(MavikUpdaterRelation, UnitAgainstPackage)
{
    // relation is positive when the package is newer than the unit, zero when equal and negative
    // when older; an empty unit version counts as older and an empty package version as older than
    // the unit.
    struct Case {
        const char* unit;
        const char* package;
        int32_t relation;
    } cases[] = {
        {"V201a", "2.01", 0}, {"V201a", "2.1", 0}, // minors are numbers
        {"V201a", "10.05", 1}, // the whole major, not "10.0"
        {"V201a", "2.00", -1}, {"V1099a", "10.99", 0}, {"V1099a", "9.99", -1}, {"V005a", "0.06", 1}, {"", "1.00", 1},
        {"V201a", "", -1}, {"V99999999999999999999999a", "1.0", 1}, // too long to read: 0
    };
    for (const Case& c : cases)
        EXPECT_EQ(mavikVersionRelation(c.unit, c.package), c.relation) << c.unit << " / " << c.package;
}

// A refused package goes back to the caller as the package reader's code,
// for the window's package box; nothing is reported to a row.
TEST(MavikUpdaterInit, RefusedPackagesAreReturnedToTheCaller)
{
    // TMPDIR points at a fresh folder so any extraction folder an updater leaves behind shows up
    // as an entry there.
    app();
    QTemporaryDir dir;
    QTemporaryDir tmp;
    Env t("TMPDIR", tmp.path().toLocal8Bit());
    // blocker is a regular file, so blocker/x can never become a folder; pointing TMPDIR and HOME
    // at it leaves the updater no place to unpack.
    qtest::writeFile(dir.filePath("blocker").toStdString(), "x");
    const QByteArray blocked = dir.filePath("blocker/x").toLocal8Bit();
    const QString good = makePackage(dir, "good", {{"updater_contents.xml", description("2.01")}, {"main.bin", "fw"}});
    const std::string goodBytes = qtest::readFile(good.toStdString());
    // Crafted from the good one: bytes cut, a stored byte changed (its CRC
    // no longer holds), garbage, and names that leave the folder.
    const auto crafted = [&](const char* name, const std::string& bytes) {
        const std::string path = dir.filePath(name).toStdString();
        qtest::writeFile(path, bytes);
        return QString::fromStdString(path);
    };
    std::string badCrc = goodBytes;
    // Because the entry is stored uncompressed, the version attribute's name is found in the raw
    // bytes, and changing its first byte breaks only that entry's CRC.
    const size_t at = badCrc.find("UPDATE_PACKAGE_VERSION");
    if (at != std::string::npos)
        badCrc[at] = 'X';
    const auto pythonZip = [&](const char* name, const std::string& entries) {
        const std::string zip = dir.filePath(name).toStdString();
        qtest::runCommand("/usr/bin/python3 -c 'import sys,zipfile; z=zipfile.ZipFile(sys.argv[1],\"w\"); " + entries
            + "; z.close()' '" + zip + "'");
        return QString::fromStdString(zip);
    };
    const std::string xml = description("2.01");
    const int32_t invalid = FWPKG_E_INVALID;
    struct Case {
        const char* what;
        QString zip;
        bool blockFolders;
        int32_t result;
    } cases[] = {
        {"good", good, false, 0},
        {"no version", makePackage(dir, "nover", {{"updater_contents.xml", description("")}}), false, invalid},
        {"no description", makePackage(dir, "nodesc", {{"main.bin", "fw"}}), false, invalid},
        {"missing file", dir.filePath("missing.zip"), false, invalid},
        {"garbage", crafted("garbage.zip", std::string(4096, '\x5c')), false, invalid},
        {"truncated", crafted("cut.zip", goodBytes.substr(0, goodBytes.size() / 2)), false, invalid},
        {"bad crc", crafted("crc.zip", badCrc), false, invalid},
        {"zip slip", pythonZip("slip.zip", "z.writestr(\"../updater_contents.xml\", \"" + std::string("x") + "\")"),
            false, invalid},
        {"no writable folder", makePackage(dir, "nofolder", {{"updater_contents.xml", xml}}), true, FWPKG_E_UNPACK},
    };
    // The search result is checked only after the case table has been built, which already used
    // badCrc.
    ASSERT_NE(at, std::string::npos);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both variables change per case, so only the "no writable folder" case sees the blocked
        // path.
        Env t2("TMPDIR", c.blockFolders ? blocked : tmp.path().toLocal8Bit());
        Env h("HOME", c.blockFolders ? blocked : tmp.path().toLocal8Bit());
        Window window;
        ModelFirmUpdater_Mavik updater;
        EXPECT_EQ(updater.init(&window, "198.18.0.1", c.zip, 6, "2.01"), c.result);
        pumpFor(100);
        // init runs before any row exists, so no case, not even a refused one, may report to the
        // window.
        EXPECT_EQ(window.calls, Calls{}) << "no row exists yet";
        if (c.result != 0) {
            // A refused package must leave nothing in TMPDIR right after init returns.
            EXPECT_TRUE(QDir(tmp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
        }
    }
    // Checked after every updater has been destroyed, so even the good package's extraction folder
    // must be gone.
    EXPECT_TRUE(QDir(tmp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty())
        << "no extraction folder survives its updater";
}

// The window's names are UTF-8: a unit name outside ASCII reaches the
// engine and comes back unchanged whatever the locale's encoding.
TEST(MavikUpdaterNames, UnitNamesAreUtf8UnderAnyLocale)
{
    app();
    QTextCodec* const previous = QTextCodec::codecForLocale();
    // A Latin-1 locale would mangle multi-byte UTF-8 if any step converted through the local 8-bit
    // encoding; the previous codec is restored before the checks.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
    // The name holds multi-byte UTF-8 sequences, so a conversion in either direction that is not
    // UTF-8 changes it.
    const std::string name = "B\xc3\xbchne-Mavik \xe2\x80\x93 Stage";
    Window window;
    window.rows = {{2, name}};
    window.analysing = {{2, true}};
    ModelFirmUpdater_Mavik updater;
    // Empty address and package; only the row-name lookups are under test, so init's result is not
    // checked.
    updater.init(&window, "", QString(), 6, "");
    QString text;
    updater.rowUnitText(2, &text);
    // A value no row uses, so the check shows that the lookup really wrote the row.
    uint32_t row = 99;
    const bool found = updater.rowForUnitText(QString::fromUtf8(name.c_str()), &row);
    QTextCodec::setCodecForLocale(previous);
    EXPECT_EQ(text, QString::fromUtf8(name.c_str()));
    EXPECT_TRUE(found);
    EXPECT_EQ(row, 2u);
}

TEST(MavikUpdaterCallbacks, KindsReachTheWindowMappedAndLogged)
{
    app();
    QTemporaryDir dir;
    Env t("TMPDIR", dir.path().toLocal8Bit());
    const QString log = dir.filePath("quillon.log");
    // Log lines are checked in this file, so the log must be open before init.
    ASSERT_EQ(appLogSetPath(log.toLocal8Bit().constData()), APPLOG_OK);
    Window window;
    ModelFirmUpdater_Mavik updater;
    ASSERT_EQ(
        updater.init(&window, "", makePackage(dir, "p", {{"updater_contents.xml", description("2.01")}}), 6, ""), 0);
    // Six kinds are raised for row 3, but only four reports are expected, so two of them reach
    // neither the window nor the expected list.
    for (uint32_t kind = 0; kind <= 5; ++kind)
        updater.appCallback_devID(kind, 3);
    // Reports are queued and arrive only when the event loop runs.
    EXPECT_TRUE(window.calls.empty()) << "reports reach the window through the event loop";
    pumpFor(50);
    EXPECT_EQ(window.calls,
        (Calls{
            {MODEL_CB_WAITING_START, 3}, {MODEL_CB_WRITING_PROGRESS, 3}, {MODEL_CB_FINISHED, 3}, {MODEL_CB_ERROR, 3}}));
    const std::string text = qtest::readFile(log.toStdString());
    for (const char* line : {"Mavik MFU_CALLBACK_WAITING_START : index 3", "Mavik MFU_CALLBACK_PROGRESS : index 3",
             "Mavik MFU_CALLBACK_FINISH : index 3", "Mavik MFU_CALLBACK_ERROR : index 3"})
        EXPECT_NE(text.find(line), std::string::npos) << line;

    // One waiting-start flag serves every row.
    EXPECT_EQ(updater.prepare(0, ""), 0);
    EXPECT_EQ(updater.prepare(1, ""), 0);
    // After two prepares the engine refuses to set waiting-start until setupFinished has run.
    EXPECT_EQ(updater.engine()->setWaitingStart(), MAVIK_E_FAIL);
    updater.setupFinished();
    EXPECT_EQ(updater.engine()->setWaitingStart(), 0);
    int32_t value = -1;
    // Before any job a row's transfer percent reads 0.
    EXPECT_EQ(updater.transferPercent(0, &value), 0);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(updater.versionError(0), 0);
    // After the engine is released, prepare returns a failure code and the relation falls back to
    // -1.
    updater.releaseEngine();
    EXPECT_EQ(updater.prepare(0, ""), static_cast<int32_t>(0x80000000u));
    EXPECT_EQ(updater.versionRelation(0), -1);
}

namespace {

// The heartbeat a unit sends; the test fills in port and scope. held and status change during the
// run to show the unit as updating under this workgroup.
struct Beat {
    uint64_t dev = kDev1;
    uint64_t held = 0;
    uint16_t status = 1;
    uint16_t port = 0;
    uint32_t scope = 0;
    std::string id = kUnit1;
    WG::HeartbeatInfo record() const
    {
        return maviktest::unitBeat(dev, QString::fromStdString(id), port, status, held, scope);
    }
};

} // namespace

TEST(MavikUpdaterRun, TwoRowsWaitThenOneIsUpdated)
{
    QTEST_IN_NETNS();
    qtest::NetnsBed bed;
    ASSERT_TRUE(bed.ready()) << bed.error();
    app();
    mavikManagerTimes().tickMs = 50;
    wgtest::ShortWaits waits(300);
    QTemporaryDir dir;
    Env t("TMPDIR", dir.path().toLocal8Bit());
    Window window;
    window.rows = {{0, kUnit1}, {1, kUnit2}};
    ModelFirmUpdater_Mavik updater;
    ASSERT_EQ(updater.init(&window, "198.18.0.1",
                  makePackage(dir, "fw", {{"updater_contents.xml", description("10.05")}, {"main.bin", "firmware"}}),
                  MODEL_MAVIK_D, "10.05"),
        0);
    // The engine's workgroup document appears after init returns, so the test pumps until it
    // exists.
    ASSERT_TRUE(wgtest::pumpUntil([&] { return updater.engine()->document() != nullptr; }));
    WG::WorkgroupManagerDoc& doc = *updater.engine()->document();
    wgtest::Unit unit1({}, kDev1);
    wgtest::Unit unit2({}, kDev2);
    // Heartbeats carry the bed's local interface index as their scope.
    const uint32_t scope = if_nametoindex(qtest::NetnsBed::kLocalInterface);
    std::vector<Beat> beats(2);
    beats[0].port = static_cast<uint16_t>(unit1.port);
    // Fields in declaration order: device id, held id, status, port, scope and unit name.
    beats[1] = {kDev2, 0, 1, static_cast<uint16_t>(unit2.port), scope, kUnit2};
    beats[0].scope = scope;
    // Checks pred first, then resends every beat and pumps 20 ms, until pred holds or ms runs out;
    // false means the deadline passed.
    const auto beating = [&](auto pred, int ms = 5000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!pred()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            for (const Beat& b : beats)
                doc.onHeartbeat(b.record());
            wgtest::pumpFor(20);
        }
        return true;
    };
    // The predicate is never true, so this is 100 ms of beats that make both units known before
    // any prepare.
    beating([] { return false; }, 100);

    // Both rows analyse: each gets its waiting-start and its version.
    window.analysing = {{0, true}, {1, true}};
    EXPECT_EQ(updater.prepare(0, ""), 0);
    EXPECT_EQ(updater.prepare(1, ""), 0);
    ASSERT_TRUE(beating(
        [&] { return window.count(MODEL_CB_WAITING_START, 0) > 0 && window.count(MODEL_CB_WAITING_START, 1) > 0; }));
    for (uint32_t row : {0u, 1u}) {
        // Both units report V201a, which relates to package 10.05 as 1, as in the relation table.
        EXPECT_EQ(updater.unitFirmwareVersion(row), "V201a");
        EXPECT_EQ(updater.versionRelation(row), 1) << "10.05 is newer than 2.01";
    }
    updater.setupFinished();
    // With analysing cleared, name lookups stop resolving; calls is then cleared so that only the
    // update's reports are counted.
    window.analysing.clear();
    beating([] { return false; }, 100);
    window.calls.clear();

    // Row 1 is updated; row 0's unit is left alone.
    ASSERT_EQ(updater.startUpdate(1), 0);
    // After the start, unit 2 beats with status 0 until the engine's first message reaches it.
    beats[1].status = 0;
    ASSERT_TRUE(beating([&] { return unit2.expect("MSG 1 1/15", 10); }));
    ASSERT_TRUE(beating([&] {
        for (const WG::WorkgroupMember& m : doc.snapshot(false))
            if (m.session)
                return true;
        return false;
    }));
    beats[1].status = 3;
    // Status 3 held by the document's own workgroup id shows unit 2 as taken by this workgroup.
    beats[1].held = doc.ownWorkgroupId();
    ASSERT_TRUE(beating([&] { return unit2.expect("MSG 1 3/0", 10); }));
    unit2.say("unit 3/1 b22=50");
    int32_t progress = 0;
    // The unit's reported b22=50 must come back as overall progress 50.
    ASSERT_TRUE(beating([&] { return updater.overallProgress(&progress) == 0 && progress == 50; }));
    unit2.say("unit 3/3 result=0");
    ASSERT_TRUE(beating([&] { return window.count(MODEL_CB_FINISHED, 1) == 1; }));
    // Another 300 ms of beats so a duplicate finished report would be counted.
    beating([] { return false; }, 300);
    EXPECT_EQ(window.count(MODEL_CB_FINISHED, 1), 1);
    EXPECT_EQ(window.count(MODEL_CB_ERROR, 1), 0);
    for (const auto& c : window.calls)
        EXPECT_EQ(c.second, 1u) << "reports carry the updated row";
    // Row 0's unit must not have received a single message during row 1's update.
    EXPECT_EQ(unit1.count("MSG", 100), 0) << unit1.messages();
    mavikManagerTimes() = MavikManagerTimes();
}

TEST(MavikUpdaterCancel, CancelWithoutAJobChangesNothing)
{
    app();
    ModelFirmUpdater_Mavik updater;
    // Before init there is no engine, and cancelling still returns 0.
    EXPECT_EQ(updater.cancelUpdate(0), 0) << "no engine";
    QTemporaryDir dir;
    Env t("TMPDIR", dir.path().toLocal8Bit());
    Window window;
    ASSERT_EQ(
        updater.init(&window, "", makePackage(dir, "p", {{"updater_contents.xml", description("2.01")}}), 6, ""), 0);
    // With an engine but no job, cancel returns 0 and nothing is reported to the window.
    EXPECT_EQ(updater.cancelUpdate(0), 0);
    pumpFor(50);
    EXPECT_TRUE(window.calls.empty());
}
