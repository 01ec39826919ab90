// The Mavik update manager: packages unpacked from real zip files, the
// workgroup document fed heartbeat records, sessions against the unit peer
// on [::1] and the PC adapter of the namespace bed.
#include "tests/fwupdate/mavik/mavik_fixture.h"
#include "tests/fwupdate/mavikmgr/mavik_beat.h"
#include "tests/fwupdate/workgroup/wg_fixture.h"
#include "tests/fwupdate/workgroup/wg_session_fixture.h"

#include "fwupdate/mavikmgr/mavik_manager.h"
#include "fwupdate/workgroup/wg_document.h"
#include "fwupdate/workgroup/wg_session.h"

#include "tests/support/netns.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <net/if.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace WG;

namespace {

constexpr char kUnitText[] = "J001-Valdor-Mavik-D-A1B2C3";
constexpr uint64_t kDev1 = 0xa1b2c3d4e5f60000ull;
constexpr uint64_t kDev2 = 0xa1b2c3d4e5f70000ull;

std::string description(const std::string& root, const std::string& version)
{
    std::string attr = version.empty() ? "" : "<UPDATE_PACKAGE_VERSION VALUE=\"" + version + "\"/>";
    return "<" + root + ">\n<ATTRIBUTE>" + attr + "<REBOOT_AFTER_UPDATE VALUE=\"1\"/></ATTRIBUTE>\n</" + root + ">\n";
}

// A zip made by python's zipfile from name -> bytes.
std::string makePackage(
    const QTemporaryDir& dir, const std::string& name, const std::vector<std::pair<std::string, std::string>>& files)
{
    const std::string src = dir.filePath(QString::fromStdString(name + ".src")).toStdString();
    const std::string zip = dir.filePath(QString::fromStdString(name + ".zip")).toStdString();
    QDir().mkpath(QString::fromStdString(src));
    std::string list;
    for (const auto& f : files) {
        qtest::writeFile(src + "/" + f.first, f.second);
        list += " '" + f.first + "'";
    }
    qtest::runCommand("cd '" + src
        + "' && /usr/bin/python3 -c 'import sys,zipfile; z=zipfile.ZipFile(sys.argv[1],\"w\");"
          " [z.write(n) for n in sys.argv[2:]]; z.close()' '"
        + zip + "'" + list);
    return zip;
}

std::string mavtestPattern(size_t size)
{
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>((i * 7 + 3) % 256);
    return out;
}

std::string readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("<missing>");
}

using Reports = std::vector<std::pair<uint32_t, uint32_t>>;

// n failure reports for row.
Reports errors(size_t n, uint32_t row)
{
    return Reports(n, {MAVIK_CB_ERROR, row});
}

// The owner: rows by unit text, every report recorded.
class Owner : public MfuAppCallbackIF_Mavik {
public:
    std::map<uint32_t, QString> rows;
    Reports reports;

    void appCallback_devID(uint32_t kind, uint32_t row) override { reports.emplace_back(kind, row); }
    void rowUnitText(uint32_t row, QString* text) override
    {
        auto it = rows.find(row);
        if (it != rows.end())
            *text = it->second;
    }
    bool rowForUnitText(const QString& text, uint32_t* row) override
    {
        for (const auto& r : rows)
            if (r.second == text) {
                *row = r.first;
                return true;
            }
        return false;
    }
    int count(uint32_t kind) const
    {
        int n = 0;
        for (const auto& r : reports)
            n += r.first == kind;
        return n;
    }
};

// Shortened clocks for one test.
class FastClock {
public:
    FastClock(int tickMs, int readyTicks)
    {
        mavikManagerTimes().tickMs = tickMs;
        mavikManagerTimes().readyTicks = readyTicks;
    }
    ~FastClock() { mavikManagerTimes() = MavikManagerTimes(); }
};

// Overrides an environment variable for the test.
class Env {
public:
    Env(const char* name, const std::string& value)
        : m_name(name)
        , m_old(qgetenv(name))
    {
        qputenv(name, QByteArray::fromStdString(value));
    }
    ~Env() { qputenv(m_name, m_old); }

private:
    const char* m_name;
    QByteArray m_old;
};

struct Beat {
    uint64_t dev = kDev1;
    uint16_t code = MAVIK_MODEL_CODE;
    uint64_t held = 0; // the workgroup id the unit holds
    uint16_t status = 1;
    uint16_t port = 0;
    uint32_t version = 0x02010000;
    uint32_t scope = 0;
    std::string id = kUnitText;
    HeartbeatInfo record() const
    {
        HeartbeatInfo r = maviktest::unitBeat(dev, QString::fromStdString(id), port, status, held, scope);
        r.modelCode = code;
        r.value28 = version;
        return r;
    }
};

const WorkgroupMember* find(const std::vector<WorkgroupMember>& members, uint64_t id)
{
    for (const WorkgroupMember& m : members)
        if (m.deviceId == id)
            return &m;
    return nullptr;
}

} // namespace

TEST(MavikManagerFolder, NextFreeNameIsTakenPrivately)
{
    QTemporaryDir dir;
    for (const char* taken : {"pkg", "pkg1", "pkg2"})
        ASSERT_TRUE(QDir(dir.path()).mkdir(taken));
    const QString made = mavik_makeExtractionFolder(dir.path(), "pkg");
    EXPECT_EQ(made, dir.path() + "/pkg3/");
    struct stat st { };
    ASSERT_EQ(::stat(QFile::encodeName(made).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    qtest::writeFile(dir.filePath("file").toStdString(), "x");
    EXPECT_TRUE(mavik_makeExtractionFolder(dir.filePath("file"), "pkg").isEmpty()) << "a base that is no folder";
}

TEST(MavikManagerPackage, LoadUnpacksAndRewritesTheDescription)
{
    QTemporaryDir dir;
    Env tmp("TMPDIR", dir.path().toStdString());
    const std::string firmware = mavtestPattern(3000);
    const std::string zip = makePackage(
        dir, "MavikFW", {{"updater_contents.xml", description("mavik-d", "10.05")}, {"main.bin", firmware}});
    Owner owner;
    QString folder;
    {
        FirmwareUpdateManager_Mavik manager;
        manager.setCallback(&owner);
        ASSERT_TRUE(manager.loadPackage(QString::fromStdString(zip)));
        folder = manager.extractionFolder();
        EXPECT_EQ(folder, dir.path() + "/MavikFW/");
        EXPECT_EQ(readAll(folder + "main.bin"), firmware);
        EXPECT_NE(readAll(manager.descriptionPath()).find("REBOOT_AFTER_UPDATE VALUE=\"0\""), std::string::npos);
        QString version;
        manager.getPackageVersion(&version);
        EXPECT_EQ(version, "10.0");
        EXPECT_EQ(manager.packageVersion(), "10.05");

        // A second load replaces the first folder.
        ASSERT_TRUE(manager.loadPackage(QString::fromStdString(zip)));
        EXPECT_EQ(QDir(dir.path()).entryList({"MavikFW", "MavikFW1"}, QDir::Dirs).size(), 1);
        folder = manager.extractionFolder();
        EXPECT_FALSE(manager.loadPackage(QString()));
    }
    EXPECT_FALSE(QFileInfo::exists(folder)) << "no extraction folder survives the manager";
    EXPECT_TRUE(owner.reports.empty());
}

TEST(MavikManagerPackage, FailuresLeaveNoFolder)
{
    QTemporaryDir dir;
    QTemporaryDir home;
    qtest::writeFile(dir.filePath("blocker").toStdString(), "x");
    const std::string noVersion = makePackage(dir, "noversion", {{"updater_contents.xml", description("MAVIK-D", "")}});
    const std::string noDescription = makePackage(dir, "nodesc", {{"main.bin", "abc"}});
    const std::string good = makePackage(dir, "good", {{"updater_contents.xml", description("MAVIK-D", "2.01")}});
    qtest::writeFile(dir.filePath("broken.zip").toStdString(), "PK\x03\x04 not really");
    const std::string blocker = dir.filePath("blocker").toStdString();
    struct Case {
        const char* what;
        std::string zip;
        std::string tmp;
        std::string home;
        bool loads;
        bool reported; // appCallback_devID(4, 0)
    } cases[] = {
        {"no version", noVersion, "", "", false, false},
        {"no description", noDescription, "", "", false, true},
        {"not a zip", dir.filePath("broken.zip").toStdString(), "", "", false, true},
        {"temporary folder unusable: home", good, blocker + "/t", "", true, false},
        {"no folder at all", good, blocker + "/t", blocker + "/h", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir tmp;
        Env t("TMPDIR", c.tmp.empty() ? tmp.path().toStdString() : c.tmp);
        Env h("HOME", c.home.empty() ? home.path().toStdString() : c.home);
        Owner owner;
        FirmwareUpdateManager_Mavik manager;
        manager.setCallback(&owner);
        EXPECT_EQ(manager.loadPackage(QString::fromStdString(c.zip)), c.loads);
        EXPECT_EQ(owner.reports, errors(c.reported ? 1 : 0, 0));
        if (c.loads) {
            EXPECT_TRUE(manager.extractionFolder().startsWith(home.path() + "/"))
                << manager.extractionFolder().toStdString();
        } else {
            EXPECT_TRUE(manager.extractionFolder().isEmpty());
            EXPECT_TRUE(QDir(tmp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
        }
        manager.loadPackage(QString()); // waiting flag cleared, folder kept
    }
    EXPECT_TRUE(QDir(home.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty())
        << "the folder made in home went with its manager";
}

// Crafted packages on the load the window runs: each is refused, the owner
// is told unless only the version is missing, and nothing of the package
// stays in the temporary folder or lands beside its folder there.
TEST(MavikManagerPackage, CraftedPackagesAreRefusedAndLeaveNothing)
{
    QTemporaryDir dir;
    QTemporaryDir tmp;
    Env t("TMPDIR", tmp.path().toStdString());
    for (const std::string defect : {"bomb", "badcrc", "damaged", "sizelie", "truncated", "nodesc", "noversion", "slip",
             "longname", "reboot", "sjis2f"}) {
        SCOPED_TRACE(defect);
        const std::string zip = dir.filePath(QString::fromStdString(defect + ".zip")).toStdString();
        ASSERT_TRUE(mavtest::makeZip("bad", zip, {defect}));
        Owner owner;
        FirmwareUpdateManager_Mavik manager;
        manager.setCallback(&owner);
        EXPECT_FALSE(manager.loadPackage(QString::fromStdString(zip)));
        EXPECT_EQ(owner.reports, errors(defect == "noversion" ? 0 : 1, 0));
        EXPECT_TRUE(manager.extractionFolder().isEmpty());
        EXPECT_TRUE(manager.packageVersion().isEmpty());
        EXPECT_EQ(QDir(tmp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    }
}

// A failed load leaves nothing of the package before it: its folder is
// gone, so neither its version nor its description may be used any more.
TEST(MavikManagerPackage, AFailedLoadForgetsThePreviousPackage)
{
    QTemporaryDir dir;
    Env t("TMPDIR", dir.path().toStdString());
    const std::string good = makePackage(dir, "good", {{"updater_contents.xml", description("MAVIK-D", "2.01")}});
    const std::string noVersion = makePackage(dir, "nover", {{"updater_contents.xml", description("MAVIK-D", "")}});
    FirmwareUpdateManager_Mavik manager;
    ASSERT_TRUE(manager.loadPackage(QString::fromStdString(good)));
    EXPECT_EQ(manager.packageVersion(), "2.01");
    EXPECT_FALSE(manager.loadPackage(QString::fromStdString(noVersion)));
    QString version = "unchanged";
    manager.getPackageVersion(&version);
    EXPECT_EQ(version, "");
    EXPECT_TRUE(manager.descriptionPath().isEmpty());
    EXPECT_TRUE(manager.extractionFolder().isEmpty());
}

namespace {

constexpr uint32_t kRow = 2;

// A manager with a loaded package and its document up, inside the bed.
class MavikManagerRun : public ::testing::Test {
protected:
    FastClock clock{100, 50};
    wgtest::ShortWaits waits{300};
    QTemporaryDir dir;
    Owner owner;
    std::vector<Beat> beats;
    std::unique_ptr<FirmwareUpdateManager_Mavik> manager;

    void start(const std::string& root = "mavik-d")
    {
        Env tmp("TMPDIR", dir.path().toStdString());
        const std::string zip = makePackage(
            dir, "MavikFW", {{"updater_contents.xml", description(root, "2.01")}, {"main.bin", mavtestPattern(5000)}});
        owner.rows[kRow] = kUnitText;
        manager = std::make_unique<FirmwareUpdateManager_Mavik>();
        manager->setCallback(&owner);
        ASSERT_TRUE(manager->loadPackage(QString::fromStdString(zip)));
        ASSERT_TRUE(wgtest::pumpUntil([&] { return manager->document() != nullptr; }));
    }
    WorkgroupManagerDoc& doc() { return *manager->document(); }
    void beat()
    {
        for (const Beat& b : beats)
            doc().onHeartbeat(b.record());
    }
    // Runs events, the units announcing themselves, until pred holds.
    template <typename Pred> bool beating(Pred pred, int ms = 20000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!pred()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            beat();
            wgtest::pumpFor(20);
        }
        return true;
    }
    // Bounded well above what a sanitizer build on a loaded machine needs:
    // the bound costs time only when the message never comes.
    bool expect(wgtest::Unit& unit, const std::string& prefix)
    {
        return beating([&] { return unit.expect(prefix, 10); }, 20000);
    }
    // Units beating on the bed's adapter, then the row started: the
    // sessions opened and established.
    void bringUp(std::vector<wgtest::Unit*> units, uint32_t scope = 0, uint64_t firstDev = kDev1)
    {
        const uint64_t devs[] = {firstDev, kDev2};
        for (size_t i = 0; i < units.size(); ++i) {
            Beat b;
            b.dev = devs[i];
            b.port = static_cast<uint16_t>(units[i]->port);
            b.scope = scope ? scope : if_nametoindex(qtest::NetnsBed::kLocalInterface);
            beats.push_back(b);
        }
        beat();
        ASSERT_EQ(manager->startUpdate(kRow), 0);
        EXPECT_EQ(manager->runState(), FirmwareUpdateManager_Mavik::WaitingForSessions);
        for (Beat& b : beats)
            b.status = 0; // no session: the document opens one
        for (wgtest::Unit* u : units)
            ASSERT_TRUE(expect(*u, "MSG 1 1/15"));
        ASSERT_TRUE(beating([&] {
            for (const Beat& b : beats) {
                const auto members = doc().snapshot(false);
                const WorkgroupMember* m = find(members, b.dev);
                if (!m || !m->session)
                    return false;
            }
            return true;
        }));
        for (Beat& b : beats) {
            b.status = 3; // the session taken: the unit holds the PC's id
            b.held = doc().ownWorkgroupId();
        }
    }
    bool idle()
    {
        return beating([&] { return manager->runState() == FirmwareUpdateManager_Mavik::Idle; });
    }
};

} // namespace

TEST_F(MavikManagerRun, TwoUnitsUpdatedOnOneRow)
{
    QTEST_IN_NETNS();
    qtest::NetnsBed bed;
    ASSERT_TRUE(bed.ready()) << bed.error();
    start();
    sessionTimes().unansweredLimit = 1000; // the units say nothing while files are fetched
    wgtest::Unit u1({}, kDev1);
    wgtest::Unit u2({}, kDev2);
    {
        Beat b;
        beats.push_back(b);
        beat();
        beats.clear();
    }
    QString text = "unchanged";
    manager->getUnitVersion(kRow, &text, 16);
    EXPECT_EQ(text, "V201a");
    manager->getUnitVersion(kRow, &text, 3);
    EXPECT_EQ(text, "V20");
    text = "unchanged";
    manager->getUnitVersion(7, &text, 16);
    EXPECT_EQ(text, "unchanged") << "a row without a unit text matches no member";

    EXPECT_EQ(manager->setWaitingStart(), 0);
    EXPECT_EQ(manager->setWaitingStart(), MAVIK_E_FAIL);
    ASSERT_TRUE(beating([&] { return owner.count(MAVIK_CB_WAITING_START) > 0; }));
    EXPECT_EQ(owner.reports.back(), std::make_pair(uint32_t(MAVIK_CB_WAITING_START), kRow));
    manager->clearWaitingStart();
    owner.reports.clear();

    bringUp({&u1, &u2});
    ASSERT_TRUE(expect(u1, "MSG 1 3/0"));
    ASSERT_TRUE(expect(u2, "MSG 1 3/0"));
    EXPECT_NE(u1.lines.back().find("updater_contents.xml"), std::string::npos) << u1.lines.back();
    // The unit's fetch: its server hands out the unpacked package as it stands.
    const std::string start = u1.lines.back();
    const size_t at = start.find(" port=");
    ASSERT_NE(at, std::string::npos) << start;
    const std::string port = std::to_string(std::stoi(start.substr(at + 6)));
    const std::string fetched = dir.filePath("fetched").toStdString();
    for (const char* file : {"updater_contents.xml", "main.bin"}) {
        SCOPED_TRACE(file);
        // The server answers on the member's adapter only.
        const std::string server
            = std::string(qtest::NetnsBed::kLocalLinkLocal) + "%" + qtest::NetnsBed::kLocalInterface;
        qtest::ChildProcess tftp({"tftp", "-6", "-m", "binary", server, port, "-c", "get", file, fetched});
        int status = -1;
        ASSERT_TRUE(beating([&] { return (status = tftp.wait(5)) != -1; }));
        EXPECT_EQ(status, 0);
        EXPECT_EQ(qtest::readFile(fetched), readAll(manager->extractionFolder() + file));
    }
    EXPECT_EQ(qtest::readFile(fetched), mavtestPattern(5000));
    {
        SCOPED_TRACE("a request arriving on another interface (lo) gets no answer");
        const std::string other = dir.filePath("other").toStdString();
        qtest::ChildProcess tftp(
            {"timeout", "5", "tftp", "-6", "-m", "binary", "::1", port, "-c", "get", "main.bin", other});
        int status = -1;
        ASSERT_TRUE(beating([&] { return (status = tftp.wait(5)) != -1; }, 20000));
        EXPECT_NE(qtest::readFile(other), mavtestPattern(5000));
    }
    ASSERT_TRUE(beating([&] { return owner.count(MAVIK_CB_PROGRESS) == 2; }));
    EXPECT_EQ(manager->runState(), FirmwareUpdateManager_Mavik::Started);

    uint32_t progress = 0;
    u1.say("unit 3/1 b22=40");
    u2.say("unit 3/1 b22=80");
    ASSERT_TRUE(beating([&] { return manager->getProgress(&progress) == 0 && progress == 60; }));
    u1.say("unit 3/1 b22=20");
    beating([] { return false; }, 500);
    manager->getProgress(&progress);
    EXPECT_EQ(progress, 60u) << "progress never goes down";

    // The first member's end leaves the row's job running: the row hears of
    // it once, when its last member ended.
    u1.say("unit 3/3 result=0");
    ASSERT_TRUE(beating([&] { return doc().snapshot(false).size() == 1; }));
    EXPECT_EQ(owner.count(MAVIK_CB_FINISH), 0);
    EXPECT_EQ(manager->runState(), FirmwareUpdateManager_Mavik::Started);
    u2.say("unit 3/3 result=8");
    ASSERT_TRUE(idle());
    EXPECT_EQ(owner.count(MAVIK_CB_FINISH), 1);
    EXPECT_EQ(owner.count(MAVIK_CB_ERROR), 0) << "code 8 ends the session without a report";
    EXPECT_TRUE(doc().snapshot(false).empty());
    manager->getProgress(&progress);
    EXPECT_EQ(progress, 0u);
    for (const auto& r : owner.reports)
        EXPECT_EQ(r.second, kRow);
}

// A row of two units where one finishes and the other fails has failed,
// whichever ends first: the row hears of it once, as a failure.
TEST_F(MavikManagerRun, AFinishedAndAFailedMemberFailTheRow)
{
    QTEST_IN_NETNS();
    qtest::NetnsBed bed;
    ASSERT_TRUE(bed.ready()) << bed.error();
    sessionTimes().unansweredLimit = 1000; // only the units' replies end the job
    for (const bool failedFirst : {false, true}) {
        SCOPED_TRACE(failedFirst ? "the failure first" : "the finish first");
        owner.reports.clear();
        beats.clear();
        manager.reset();
        start();
        wgtest::Unit u1({}, kDev1);
        wgtest::Unit u2({}, kDev2);
        bringUp({&u1, &u2});
        ASSERT_TRUE(expect(u1, "MSG 1 3/0"));
        ASSERT_TRUE(expect(u2, "MSG 1 3/0"));
        (failedFirst ? u1 : u2).say("unit 3/3 result=1");
        ASSERT_TRUE(beating([&] { return doc().snapshot(false).size() == 1; }));
        (failedFirst ? u2 : u1).say("unit 3/3 result=0");
        ASSERT_TRUE(idle());
        EXPECT_EQ(owner.count(MAVIK_CB_ERROR), 1);
        EXPECT_EQ(owner.count(MAVIK_CB_FINISH), 0) << "a row with a failed unit never shows Finished";
    }
}

TEST_F(MavikManagerRun, NoMemberForTheRow)
{
    QTEST_IN_NETNS();
    start("OTHER-MODEL");
    Beat b;
    beats.push_back(b);
    beat();
    EXPECT_EQ(manager->startUpdate(kRow), MAVIK_E_FAIL) << "another package root finds no member";
    Env tmp("TMPDIR", dir.path().toStdString());
    const std::string zip = makePackage(dir, "again", {{"updater_contents.xml", description("MAVIK-D", "2.01")}});
    ASSERT_TRUE(manager->loadPackage(QString::fromStdString(zip)));
    owner.rows[kRow] = "J001-Valdor-Mavik-D-A1B2C4";
    EXPECT_EQ(manager->startUpdate(kRow), MAVIK_E_FAIL) << "another unit text";
    beats[0].code = 84;
    beats[0].dev = kDev2;
    beats[0].id = "J001-Valdor-Mavik-D-A1B2C5";
    owner.rows[kRow] = "J001-Valdor-Mavik-D-A1B2C5";
    beat();
    EXPECT_EQ(manager->startUpdate(kRow), MAVIK_E_FAIL) << "another model";
    // The refused start is the row's one failure: its caller reports it.
    EXPECT_EQ(owner.reports, Reports{});
    EXPECT_EQ(manager->runState(), FirmwareUpdateManager_Mavik::Idle);
}

// The members fail one per tick; the row hears of its job's failure once.
TEST_F(MavikManagerRun, SessionsNeverReadyFailOnePerTick)
{
    QTEST_IN_NETNS();
    mavikManagerTimes().readyTicks = 3;
    start();
    for (uint64_t dev : {kDev1, kDev2}) {
        Beat b;
        b.dev = dev;
        doc().onHeartbeat(b.record());
    }
    ASSERT_EQ(manager->startUpdate(kRow), 0);
    // No more heartbeats: no session ever opens.
    ASSERT_TRUE(wgtest::pumpUntil([&] { return manager->runState() == FirmwareUpdateManager_Mavik::Idle; }));
    EXPECT_EQ(owner.reports, errors(1, kRow));
    EXPECT_TRUE(doc().snapshot(false).empty());
}

TEST_F(MavikManagerRun, PreparationRefusedFailsTheRunOnce)
{
    QTEST_IN_NETNS();
    start();
    Beat b;
    doc().onHeartbeat(b.record());
    ASSERT_EQ(manager->startUpdate(kRow), 0);
    doc().removeMember(kDev1, 0); // nothing left to prepare: "No Device"
    ASSERT_TRUE(wgtest::pumpUntil([&] { return !owner.reports.empty(); }));
    wgtest::pumpFor(400);
    EXPECT_EQ(owner.reports, errors(1, kRow));
    EXPECT_EQ(manager->runState(), FirmwareUpdateManager_Mavik::Idle);
}

TEST_F(MavikManagerRun, RefusedFailedOrSilentUnitsReportOnce)
{
    QTEST_IN_NETNS();
    qtest::NetnsBed bed;
    ASSERT_TRUE(bed.ready()) << bed.error();
    start();
    {
        SCOPED_TRACE("a member on no adapter of the PC: the start is refused");
        wgtest::Unit unit({}, kDev1);
        bringUp({&unit}, 999);
        ASSERT_TRUE(idle());
        beating([] { return false; }, 400);
        EXPECT_EQ(owner.reports, errors(1, kRow));
        EXPECT_TRUE(doc().snapshot(false).empty());
    }
    owner.reports.clear();
    beats.clear();
    {
        SCOPED_TRACE("the unit reports a failed update");
        wgtest::Unit unit({}, kDev1);
        bringUp({&unit});
        ASSERT_TRUE(expect(unit, "MSG 1 3/0"))
            << unit.messages() << " reports " << owner.reports.size() << " state " << manager->runState();
        unit.say("unit 3/3 result=1");
        ASSERT_TRUE(idle());
        EXPECT_EQ(owner.count(MAVIK_CB_ERROR), 1);
        EXPECT_EQ(owner.count(MAVIK_CB_FINISH), 0);
    }
    owner.reports.clear();
    beats.clear();
    {
        SCOPED_TRACE("the unit falls silent after the start: its session gives up");
        wgtest::Unit unit({}, kDev2);
        bringUp({&unit}, 0, kDev2);
        ASSERT_TRUE(expect(unit, "MSG 1 3/0"));
        ASSERT_TRUE(idle());
        EXPECT_EQ(owner.count(MAVIK_CB_ERROR), 1);
        EXPECT_EQ(owner.count(MAVIK_CB_FINISH), 0);
    }
}

// The unit's hand-back: workgroup id 0, then the disconnect, both after
// the start of its update.
bool handedBack(const wgtest::Unit& unit)
{
    const auto& l = unit.lines;
    const auto start
        = std::find_if(l.begin(), l.end(), [](const std::string& x) { return x.rfind("MSG 1 3/0", 0) == 0; });
    const auto idZero = std::find_if(start, l.end(), [](const std::string& x) {
        return x.rfind("MSG 1 1/15", 0) == 0 && x.find("wg=0000000000000000") != std::string::npos;
    });
    const auto disconnect
        = std::find_if(idZero, l.end(), [](const std::string& x) { return x.rfind("MSG 1 1/2", 0) == 0; });
    return start != l.end() && idZero != l.end() && disconnect != l.end();
}

// Jobs that would otherwise never end: the last reply lost while the unit
// keeps reporting its status, a last reply with code 8, and the same lost
// reply cancelled: a unit that repeats its figure has stopped moving, and
// the cancel ends its job after the stuck bound, not the job's. Each ends
// with one failure report and the unit handed back.
TEST_F(MavikManagerRun, EveryJobEnds)
{
    QTEST_IN_NETNS();
    qtest::NetnsBed bed;
    ASSERT_TRUE(bed.ready()) << bed.error();
    const uint64_t devs[] = {kDev1, kDev2, kDev1};
    for (int job = 0; job < 3; ++job) {
        SCOPED_TRACE(job == 0 ? "last reply lost" : job == 1 ? "last reply with code 8" : "lost and cancelled");
        owner.reports.clear();
        beats.clear();
        manager.reset(); // what the last job left behind goes with it
        start();
        mavikManagerTimes().jobLimitMs = job == 0 ? 6000 : MAVIK_JOB_LIMIT_MS;
        mavikManagerTimes().stuckTicks = 10; // 1 s
        wgtest::Unit unit({}, devs[job]);
        bringUp({&unit}, 0, devs[job]);
        ASSERT_TRUE(expect(unit, "MSG 1 3/0"))
            << " state " << manager->runState() << " " << ::testing::PrintToString(owner.reports) << [&] {
                   std::string out;
                   for (const WorkgroupMember& m : doc().snapshot(false))
                       out += " member " + wgtest::idText(m.deviceId) + (m.session ? " session " : " none ")
                           + std::to_string(m.unitState());
                   return out;
               }();
        if (job == 1) {
            unit.say("unit 3/3 result=8");
        } else {
            unit.say("pulse 150 60 3/1 b22=10"); // 9 s of status, never the 3/3
            if (job == 2) {
                sessionTimes().unansweredLimit = 1000; // the cancel, not the quiet, ends it
                ASSERT_TRUE(beating([&] { return owner.count(MAVIK_CB_PROGRESS) >= 2; })) << "the figure of 10";
                EXPECT_EQ(manager->cancelUpdate(), 0);
            }
        }
        ASSERT_TRUE(beating([&] { return manager->runState() == FirmwareUpdateManager_Mavik::Idle; }, 20000));
        ASSERT_TRUE(beating([&] { return unit.expect("MSG 1 1/2", 10); }, 20000)) << unit.messages();
        EXPECT_TRUE(handedBack(unit)) << unit.messages();
        EXPECT_EQ(owner.count(MAVIK_CB_ERROR), 1);
        EXPECT_EQ(owner.count(MAVIK_CB_FINISH), 0);
        EXPECT_TRUE(doc().snapshot(false).empty());
    }
    owner.reports.clear();
    EXPECT_EQ(manager->cancelUpdate(), 0) << "nothing to cancel";
    EXPECT_TRUE(owner.reports.empty());
}

// A cancelled job's session reports its end only when it is torn down,
// which may be after the row was started again for the same unit. That
// reply and the old session's status belong to the old job: they neither
// end the new one, nor drop its file server, nor count in its progress.
TEST_F(MavikManagerRun, AnEarlierJobsLateReplyLeavesTheNewJob)
{
    QTEST_IN_NETNS();
    qtest::NetnsBed bed;
    ASSERT_TRUE(bed.ready()) << bed.error();
    start();
    sessionTimes().unansweredLimit = 1000; // only the unit's replies end a job
    mavikManagerTimes().stuckTicks = 0; // the cancel ends the job at once
    // Unanswered disconnects: the old session ends by its teardown alone.
    wgtest::Unit unit({"--mute", "1/2"}, kDev1);
    bringUp({&unit});
    ASSERT_TRUE(expect(unit, "MSG 1 3/0"));
    const std::vector<WorkgroupMember> first = doc().snapshot(false);
    ASSERT_NE(find(first, kDev1), nullptr);
    const uint64_t firstSession = find(first, kDev1)->updateSession;
    EXPECT_NE(firstSession, 0u);
    EXPECT_EQ(manager->cancelUpdate(), 0);
    EXPECT_EQ(owner.count(MAVIK_CB_ERROR), 1);

    // Started again before any event ran: the cancelled session's deletion
    // and its reply are still queued.
    beats[0].status = 1;
    beats[0].held = 0;
    beat();
    ASSERT_EQ(manager->startUpdate(kRow), 0);
    beats[0].status = 0;
    ASSERT_TRUE(beating([&] {
        const auto members = doc().snapshot(false);
        const WorkgroupMember* m = find(members, kDev1);
        return m && m->session;
    })) << "the new job ended: reports "
        << ::testing::PrintToString(owner.reports);
    beats[0].status = 3;
    beats[0].held = doc().ownWorkgroupId();
    // The update's start on either connection ("MSG <connection> 3/0").
    const auto starts = [&] {
        unit.drain();
        return std::count_if(unit.lines.begin(), unit.lines.end(),
            [](const std::string& l) { return l.rfind("MSG ", 0) == 0 && l.find(" 3/0 ") != std::string::npos; });
    };
    ASSERT_TRUE(beating([&] { return starts() == 2; }, 20000)) << "reports " << ::testing::PrintToString(owner.reports);
    EXPECT_EQ(manager->runState(), FirmwareUpdateManager_Mavik::Started);
    EXPECT_TRUE(doc().hasFileServer(kDev1));
    EXPECT_EQ(owner.count(MAVIK_CB_ERROR), 1);

    auto* late = new FirmUpdateStatusEvent;
    late->deviceId = kDev1;
    late->session = firstSession;
    late->byte22 = 90;
    QCoreApplication::postEvent(manager.get(), late);
    unit.say("unit 3/1 b22=40");
    uint32_t progress = 0;
    ASSERT_TRUE(beating([&] { return manager->getProgress(&progress) == 0 && progress == 40; }))
        << "progress " << progress;

    unit.say("unit 3/3 result=0");
    ASSERT_TRUE(idle());
    EXPECT_EQ(owner.count(MAVIK_CB_FINISH), 1);
    EXPECT_EQ(owner.count(MAVIK_CB_ERROR), 1);
}

// Sessions end as the update ends them, also when the update never starts
// (the prepared file is gone) or when the unit's heartbeats stop.
TEST_F(MavikManagerRun, SessionsEndWithTheUnitHandedBack)
{
    QTEST_IN_NETNS();
    qtest::NetnsBed bed;
    ASSERT_TRUE(bed.ready()) << bed.error();
    start();
    {
        SCOPED_TRACE("preparation refused with the session open");
        wgtest::Unit unit({}, kDev1);
        bringUp({&unit});
        ASSERT_TRUE(QFile::remove(manager->descriptionPath())); // "Invalid file"
        ASSERT_TRUE(beating([&] { return !owner.reports.empty(); }));
        // No heartbeat once the member is gone: the unit, listed again with
        // the row's unit text, would be a second member of the next job.
        ASSERT_TRUE(wgtest::pumpUntil([&] { return unit.expect("MSG 1 1/2", 10); }, 20000)) << unit.messages();
        EXPECT_NE(std::find_if(unit.lines.begin(), unit.lines.end(),
                      [](const std::string& x) {
                          return x.rfind("MSG 1 1/15", 0) == 0 && x.find("wg=0000000000000000") != std::string::npos;
                      }),
            unit.lines.end())
            << unit.messages();
        EXPECT_EQ(owner.reports, errors(1, kRow));
        EXPECT_EQ(manager->runState(), FirmwareUpdateManager_Mavik::Idle);
        EXPECT_TRUE(doc().snapshot(false).empty());
    }
    owner.reports.clear();
    beats.clear();
    Env tmp("TMPDIR", dir.path().toStdString());
    const std::string zip = makePackage(dir, "again", {{"updater_contents.xml", description("MAVIK-D", "2.01")}});
    ASSERT_TRUE(manager->loadPackage(QString::fromStdString(zip)));
    {
        SCOPED_TRACE("heartbeats lost mid-update");
        sessionTimes().unansweredLimit = 1000; // the loss, not the quiet, ends it
        wgtest::Unit unit({}, kDev2);
        bringUp({&unit}, 0, kDev2);
        ASSERT_TRUE(expect(unit, "MSG 1 3/0"));
        // No more heartbeats: the member ages out.
        ASSERT_TRUE(wgtest::pumpUntil([&] { return unit.expect("MSG 1 1/2", 10); }, 20000)) << unit.messages();
        EXPECT_TRUE(handedBack(unit)) << unit.messages();
        ASSERT_TRUE(wgtest::pumpUntil([&] { return manager->runState() == FirmwareUpdateManager_Mavik::Idle; }));
        EXPECT_EQ(owner.count(MAVIK_CB_ERROR), 1) << ::testing::PrintToString(owner.reports);
        EXPECT_EQ(owner.count(MAVIK_CB_FINISH), 0);
    }
}

// The whole road against a simulated unit in the bed's peer namespace: its
// heartbeats arrive by multicast, the document opens its session over the
// link-local addresses, and the unit fetches its files with tftp -6.
TEST_F(MavikManagerRun, SimulatedUnitUpdatedOverTheLink)
{
    QTEST_IN_NETNS();
    qtest::NetnsBed bed;
    ASSERT_TRUE(bed.ready()) << bed.error();
    start();
    const QString out = dir.filePath("unit");
    ASSERT_TRUE(QDir().mkpath(out));
    // The system python: a version manager's shim takes seconds to start.
    qtest::ChildProcess unit(
        bed.inPeer({"/usr/bin/python3", "-u", qtest::peerPath("workgroup_unit.py"), "--ifname",
            qtest::NetnsBed::kPeerInterface, "--dev", wgtest::idText(kDev1), "--id", kUnitText, "--files", "main.bin",
            "--out", out.toStdString(), "--hold", "300", "--seconds", "60"}),
        true);
    std::vector<std::string> lines;
    auto saw = [&](const std::string& prefix) {
        std::string line;
        while (unit.readLine(&line, 5))
            lines.push_back(line);
        for (const std::string& l : lines)
            if (l.rfind(prefix, 0) == 0)
                return true;
        return false;
    };
    auto unitSays = [&](const std::string& prefix) { return wgtest::pumpUntil([&] { return saw(prefix); }, 10000); };
    auto joined = [&] {
        std::string all;
        for (const std::string& l : lines)
            all += l + "\n";
        return all;
    };
    ASSERT_TRUE(unitSays("PORT ")) << joined();
    ASSERT_TRUE(wgtest::pumpUntil(
        [&] {
            const auto members = doc().snapshot(true);
            return find(members, kDev1) != nullptr;
        },
        5000))
        << "the unit's heartbeats never arrived";
    QString version;
    manager->getUnitVersion(kRow, &version, 16);
    EXPECT_EQ(version, "V201a");

    ASSERT_EQ(manager->startUpdate(kRow), 0);
    uint32_t highest = 0;
    ASSERT_TRUE(wgtest::pumpUntil(
        [&] {
            uint32_t progress = 0;
            if (manager->getProgress(&progress) == 0)
                highest = std::max(highest, progress);
            return saw("FINISHED 0");
        },
        10000))
        << joined();
    EXPECT_EQ(highest, 100u) << "the unit's two steps of 50";
    ASSERT_TRUE(idle()) << joined();
    EXPECT_TRUE(saw("MSG 1/0")) << joined();
    EXPECT_TRUE(saw("FETCHED updater_contents.xml")) << joined();
    EXPECT_FALSE(saw("FETCH-FAILED")) << joined();
    for (const char* file : {"updater_contents.xml", "main.bin"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(readAll(out + "/" + file), readAll(manager->extractionFolder() + file));
    }
    EXPECT_EQ(readAll(out + "/main.bin"), mavtestPattern(5000));
    EXPECT_GE(owner.count(MAVIK_CB_PROGRESS), 1);
    EXPECT_EQ(owner.count(MAVIK_CB_FINISH), 1);
    EXPECT_EQ(owner.count(MAVIK_CB_ERROR), 0);
    unit.writeLine("quit");
}

// A heartbeat the unit sent just before it took our release, at 300 ms
// heartbeats, reaches the PC after the release: it still carries our id
// and the session, and is no claim to clear, so the unit gets no
// interception that sets its id again. The test thread handles no event
// from the late heartbeat to the count: a session made for it would still
// be counted.
TEST_F(MavikManagerRun, AHeartbeatFromBeforeTheReleaseTakesNothingBack)
{
    QTEST_IN_NETNS();
    qtest::NetnsBed bed;
    ASSERT_TRUE(bed.ready()) << bed.error();
    start();
    const QString out = dir.filePath("unit");
    ASSERT_TRUE(QDir().mkpath(out));
    qtest::ChildProcess unit(bed.inPeer({"/usr/bin/python3", "-u", qtest::peerPath("workgroup_unit.py"), "--ifname",
                                 qtest::NetnsBed::kPeerInterface, "--dev", wgtest::idText(kDev1), "--id", kUnitText,
                                 "--out", out.toStdString(), "--rate", "3.33", "--late-beat", "--seconds", "60"}),
        true);
    std::vector<std::string> lines;
    const auto saw = [&](const std::string& prefix) {
        std::string line;
        while (unit.readLine(&line, 0))
            lines.push_back(line);
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    };
    const auto all = [&] {
        std::string text;
        for (const std::string& l : lines)
            text += l + "\n";
        return text;
    };
    ASSERT_TRUE(wgtest::pumpUntil([&] { return saw("PORT ") && find(doc().snapshot(true), kDev1); })) << all();
    ASSERT_EQ(manager->startUpdate(kRow), 0);
    // The job ends, the unit is released and its session let go.
    ASSERT_TRUE(wgtest::pumpUntil([&] {
        return saw("MSG 1/2") && manager->runState() == FirmwareUpdateManager_Mavik::Idle && doc().liveSessions() == 0;
    })) << all();
    EXPECT_EQ(owner.count(MAVIK_CB_FINISH), 1);

    unit.writeLine("late");
    // Without handling events, until the unit is listed again by a
    // heartbeat that still holds our id: the late one, or on a loaded
    // machine an earlier one that also arrived after the release. Neither
    // is a claim to clear.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!find(doc().snapshot(true), kDev1) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_NE(find(doc().snapshot(true), kDev1), nullptr) << all();
    EXPECT_EQ(doc().liveSessions(), 0) << "no interception to set the released unit's id";
    EXPECT_TRUE(wgtest::pumpUntil([&] { return saw("LATE-BEAT"); })) << all();
    // What a session made for it would have sent has arrived by now.
    wgtest::pumpFor(1000);
    EXPECT_FALSE(saw("MSG 1/4")) << all();
    unit.writeLine("quit");
}

namespace {

// Queued in a stream that is not read, well past what its buffers hold
// (a keep-alive is 28 bytes, both buffers a few kilobytes).
constexpr int kKeepAlives = 1000;
constexpr unsigned long kStuckBytes = 1024;

// The PC's TCP connections to a unit's port, from the namespace's table:
// how many the PC still holds open, and how many of those are established
// with bytes the unit has not taken yet.
struct Streams {
    int open = 0;
    int stuck = 0;
};

// How long this thread waited while it handled events: time neither on a
// processor nor queued for one (the kernel's schedstat), so what a loaded
// machine delays does not count, and a sleep, a join or a blocking lock does.
class ThreadWaits {
public:
    // One round of the event loop, measured.
    void pump()
    {
        const Sample before = sample();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const Sample after = sample();
        const int64_t waited = (after.wall - before.wall) - (after.run - before.run) - (after.queued - before.queued);
        m_longestNs = std::max(m_longestNs, waited);
        ++m_rounds;
    }
    template <typename Pred> bool pumpUntil(Pred pred, int ms)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!pred()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    long long longestMs() const { return m_longestNs / 1000000; }
    int rounds() const { return m_rounds; }
    bool available() const { return sample().wall != 0; }

private:
    struct Sample {
        int64_t wall = 0;
        int64_t run = 0;
        int64_t queued = 0;
    };
    static Sample sample()
    {
        Sample s;
        std::istringstream stat(qtest::readFile("/proc/thread-self/schedstat"));
        if (!(stat >> s.run >> s.queued))
            return Sample();
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        s.wall = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
        return s;
    }
    int64_t m_longestNs = 0;
    int m_rounds = 0;
};

Streams streamsTo(int port)
{
    Streams out;
    std::istringstream table(qtest::readFile("/proc/net/tcp6"));
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        std::istringstream f(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        f >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        const size_t colon = remote.rfind(':');
        if (colon == std::string::npos || std::stoi(remote.substr(colon + 1), nullptr, 16) != port)
            continue;
        // A socket the PC closed lingers without an inode while the kernel
        // still tries to send what was left in it.
        if (inode == "0")
            continue;
        ++out.open;
        const unsigned long unsent = std::stoul(queues.substr(0, queues.find(':')), nullptr, 16);
        out.stuck += state == "01" && unsent >= kStuckBytes;
    }
    return out;
}

} // namespace

// Eight units have stopped reading their streams: each session's send
// thread hangs in a send, and each session's teardown waits seconds for it.
// Whether the job is cancelled or the window closes, the sessions (and the
// engine) are let go while every stream is still open, the GUI thread never
// waits long in what it runs meanwhile, and every stream is closed in the
// end.
TEST_F(MavikManagerRun, StuckUnitsNeverBlockTheGuiThread)
{
    QTEST_IN_NETNS();
    qtest::NetnsBed bed;
    ASSERT_TRUE(bed.ready()) << bed.error();
    // Small socket buffers in the test's own namespace: a few hundred
    // queued keep-alives fill a stream that nobody reads.
    for (const char* knob : {"/proc/sys/net/ipv4/tcp_wmem", "/proc/sys/net/ipv4/tcp_rmem"})
        ASSERT_TRUE(qtest::writeFile(knob, "4096 4096 4096"));
    constexpr int kUnits = 8;
    for (const bool closing : {false, true}) {
        SCOPED_TRACE(closing ? "the window closes" : "the job is cancelled");
        beats.clear();
        start();
        sessionTimes().unansweredLimit = 1000; // the units say nothing after the start
        mavikManagerTimes().stuckTicks = 0; // units that read nothing are stuck: the cancel ends the job
        wgtest::Unit unit;
        for (int i = 0; i < kUnits; ++i) {
            Beat b;
            b.dev = kDev1 + (static_cast<uint64_t>(i + 1) << 16);
            b.port = static_cast<uint16_t>(unit.port);
            b.scope = if_nametoindex(qtest::NetnsBed::kLocalInterface);
            beats.push_back(b);
        }
        beat();
        ASSERT_EQ(manager->startUpdate(kRow), 0);
        const auto seen = [&](const std::string& what) {
            unit.drain();
            return std::count_if(unit.lines.begin(), unit.lines.end(), [&](const std::string& l) {
                return l.rfind("MSG ", 0) == 0 && l.find(" " + what + " ") != std::string::npos;
            });
        };
        for (Beat& b : beats)
            b.status = 0;
        ASSERT_TRUE(beating([&] { return seen("1/15") == kUnits; }, 30000)) << unit.messages();
        for (Beat& b : beats) {
            b.status = 3;
            b.held = doc().ownWorkgroupId();
        }
        ASSERT_TRUE(beating([&] { return seen("3/0") == kUnits; }, 30000)) << unit.messages();
        ASSERT_EQ(manager->runState(), FirmwareUpdateManager_Mavik::Started);

        unit.say("stopread");
        ASSERT_TRUE(unit.expect("DONE stopread"));
        // Every heartbeat queues a keep-alive on each session: far more than
        // the two buffers of a stream hold.
        for (int i = 0; i < kKeepAlives; ++i)
            beat();
        ASSERT_TRUE(wgtest::pumpUntil([&] { return streamsTo(unit.port).stuck == kUnits; }, 20000))
            << "stuck streams: " << streamsTo(unit.port).stuck;

        ThreadWaits gui;
        ASSERT_TRUE(gui.available()) << "no /proc/thread-self/schedstat";
        int openWhenGone = -1;
        // Inside an event, as the window does it.
        QTimer::singleShot(0, [&] {
            if (closing) {
                manager.reset();
                openWhenGone = streamsTo(unit.port).open;
            } else {
                EXPECT_EQ(manager->cancelUpdate(), 0);
            }
        });
        if (!closing) {
            // The document lets each session go on its own event.
            ASSERT_TRUE(gui.pumpUntil([&] { return doc().liveSessions() == 0; }, 60000));
            openWhenGone = streamsTo(unit.port).open;
        }
        ASSERT_TRUE(gui.pumpUntil([&] { return openWhenGone >= 0 && streamsTo(unit.port).open == 0; }, 60000))
            << "streams still open: " << streamsTo(unit.port).open;
        EXPECT_EQ(openWhenGone, kUnits) << "let go only once its streams were closed";
        std::printf("%s: the GUI thread waited at most %lld ms in one round of %d\n",
            closing ? "the window closes" : "the job is cancelled", gui.longestMs(), gui.rounds());
        // Waits on a short lock pass; a blocking teardown (seconds) or half
        // a second asleep does not.
        EXPECT_LT(gui.longestMs(), 250);
    }
}
