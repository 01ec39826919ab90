// The firmware update window with simulated units in the namespace bed: each
// unit answers its update-mode connection (quillon_simunit) and its command
// link (mfu_unit.py) on its own address; the rack owner is real and knows
// the units by the announcements the test feeds it; the Dante agent runs on
// fakes of the Dante services and its device list is scripted.
#include "app/app_log.h"
#include "app/app_quilobject.h"
#include "app/app_rackobject.h"
#include "tests/fwupdate/dfu/dfu_fixture.h"
#include "tests/fwupdate/package/fwpkg_fixture.h"
#include "tests/support/gui/gui_support.h"
#include "tests/support/gui/modal_driver.h"
#include "tests/support/netns.h"
#include "tests/support/rack_fixture.h"
#include "tests/support/unit_process.h"
#include "tests/ui/fwupdate_ui/dante_fakes.h"
#include "tests/ui/fwupdate_ui/units/firmwindow_bed.h"
#include "ui/fwupdate_ui/fw_firmanalysis.h"
#include "ui/fwupdate_ui/fw_firmmodeexit.h"
#include "ui/fwupdate_ui/fw_firmupdateui.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace Quil;
using fwpkgtest::Texts;
using fwpkgtest::word;

const uint32_t kV123a = fwpkgtest::version('V', 1, 23, 0);

std::string danteWord(int a, int b, int c)
{
    return word(uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8);
}

qtest::UnitSpec unitAt(int host, const std::string& name, const std::string& unitId)
{
    qtest::UnitSpec spec;
    spec.modelType = MODEL_BROXL_D2;
    spec.host = host;
    spec.deviceName = name;
    spec.unitId = unitId;
    return spec;
}

// A Dante device of this name on a Brooklyn-2 module.
DfaDeviceInfo danteDevice(const std::string& name, int major, int minor, int bugfix)
{
    DfaDeviceInfo d = dfutest::deviceNamed(name.c_str(), "Bklyn2");
    d.dante_fw_version.major = static_cast<uint8_t>(major);
    d.dante_fw_version.minor = static_cast<uint8_t>(minor);
    d.dante_fw_version.bugfix = static_cast<uint16_t>(bugfix);
    d.manf_sw_version.major = 4;
    d.manf_sw_version.minor = 2;
    d.manf_sw_version.bugfix = 1;
    return d;
}

class FirmWindowUnits : public fwwindowtest::FirmWindowBed {
protected:
    // Chooses the package through the real dialog; messages are answered
    // with OK and returned as "title|text".
    QStringList choose(FirmUpdateUI* window, const std::string& path, int messages = 0)
    {
        qtest::ModalDriver driver(kWaitMs);
        driver.typeFileName(QString::fromStdString(path));
        for (int i = 0; i < messages; ++i)
            driver.pressButton(QStringLiteral("OK"));
        QTest::mouseClick(window->form().m_btnFileSelect, Qt::LeftButton);
        EXPECT_TRUE(driver.waitAllAnswered(kWaitMs));
        return seenMessages(driver);
    }
    static QStringList seenMessages(const qtest::ModalDriver& driver)
    {
        QStringList texts;
        for (const auto& seen : driver.seen())
            if (seen.kind == QLatin1String("message"))
                texts << seen.title + "|" + seen.text;
        return texts;
    }
    // A BroxL-D2 package with a Brooklyn-2 Dante file of 4.2.7.
    std::string dantePackage()
    {
        EXPECT_TRUE(dfutest::makeDnt(src, "v3_wildcard", "b2.dnt"));
        return package("dante.bin", 16, "QuilBroxL-D2",
            word(kV123a) + danteWord(4, 2, 7) + word(0) + danteWord(4, 0, 0),
            {"data/", "data/fw.BIN=" + firmware, "data/b2.dnt=" + src + "/b2.dnt"});
    }
    // The window on the rack owner, shown, once the agent has set its Dante
    // interface.
    bool openWithAgent(FirmUpdateUI* window)
    {
        return window->init(&core()) == 0 && qtest::waitUntil([&] { return window->danteAgentResult() == 0; }, kWaitMs)
            && qtest::showAndWait(window);
    }
    // Every row waits for the Dante list.
    static bool waitListAsked(const FirmUpdateUI& window)
    {
        return qtest::waitUntil(
            [&] {
                return !window.rows().empty()
                    && std::all_of(window.rows().begin(), window.rows().end(),
                        [](const auto& r) { return r->danteState() == DeviceObject::Analyzing; });
            },
            kWaitMs);
    }
    // The agent's list: these devices, then the end of its window.
    static void answerList(std::initializer_list<const char*> names)
    {
        for (const char* name : names)
            dfutest::feed(DFA_ERR_NOERR, DFA_CBACK_INF_DEVICE, danteDevice(name, 4, 0, 0));
        dfutest::feed(DFA_ERR_DURATION_EXPIRE, DFA_CBACK_INF_DEVICE_LIST, dfutest::Empty{});
    }
    static bool waitReady(const FirmUpdateUI& window)
    {
        return qtest::waitUntil([&] { return window.uiState() == FirmUpdateUI::UPDATE_UI_READY; }, kWaitMs);
    }
    FirmWindowTimings timings() const
    {
        FirmWindowTimings t;
        t.rows.updateModeMs = 1500;
        return t;
    }
    uint64_t accepted(size_t unit) { return units[unit].stats()["accepted"]; }
    // A rack slot's link and the unit behind it, with the count of links
    // the unit had taken when the window went.
    struct LinkWatch {
        int slot;
        size_t unit;
        uint64_t acceptedBefore = 0;
        bool down = false;
    };
    LinkWatch watchLink(int slot, size_t unit) { return LinkWatch{slot, unit, accepted(unit), false}; }
    // Waits until each link has been seen down and then up, or is up on a
    // link its unit took after the window went: a link up only because the
    // window's close has not gone through yet proves nothing. False after
    // ms, with *why.
    bool linksComeBack(std::vector<LinkWatch> watch, int ms, std::string* why)
    {
        const auto state = [&](int slot) { return rack->value(slot, kConnectionStatePath); };
        const auto back = [&](LinkWatch& w) {
            if (state(w.slot) != 2) {
                w.down = true;
                return false;
            }
            return w.down || accepted(w.unit) > w.acceptedBefore;
        };
        QElapsedTimer clock;
        clock.start();
        const bool all = qtest::waitUntil(
            [&] {
                bool up = true;
                for (LinkWatch& w : watch)
                    up = back(w) && up;
                return up;
            },
            ms);
        *why = "after " + std::to_string(clock.elapsed()) + " ms:";
        for (const LinkWatch& w : watch)
            *why += " slot " + std::to_string(w.slot) + " " + std::to_string(state(w.slot))
                + (w.down ? " (was down)" : "");
        return all;
    }
};

} // namespace

// A package with Dante files: the rows connect, the Dante list is asked
// once all have, each unit's Dante module is matched by its name and its
// versions shown, then the model sides are analysed through update mode and
// the command link. A unit the list lacks shows "Dante Network Setting
// Failed" and keeps only its model side.
TEST_F(FirmWindowUnits, DanteModeChainToReady)
{
    QTEST_IN_NETNS();
    ASSERT_TRUE(startUnits({unitAt(2, "Stage A", "J0A1"), unitAt(3, "Stage B", "J0A2")},
        {"name=BroxL-D2,version=V1.00,protocols=xmodem-1k"}))
        << error();
    const std::string package = dantePackage();

    FirmUpdateUI window(nullptr, {}, createModelFirmUpdater, timings());
    ASSERT_TRUE(openWithAgent(&window));
    EXPECT_TRUE(choose(&window, package).isEmpty());
    ASSERT_EQ(window.rows().size(), 2u);
    EXPECT_EQ(window.uiState(), FirmUpdateUI::UPDATE_UI_DEVICE_ANALYZING);
    // The list is asked once both rows have connected.
    ASSERT_TRUE(waitListAsked(window));
    EXPECT_EQ(window.uiState(), FirmUpdateUI::UPDATE_UI_DEVICE_ANALYZING);

    qtest::ModalDriver driver(kWaitMs);
    driver.pressButton(QStringLiteral("OK"));
    answerList({"Stage A"});
    ASSERT_TRUE(waitReady(window));
    EXPECT_TRUE(driver.waitAllAnswered(kWaitMs));
    const QStringList messages = seenMessages(driver);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0], "CAUTION|" + firmMessages().danteSettingFailed.body);

    const DeviceObject* a = window.rowByDeviceName(QStringLiteral("Stage A"));
    const DeviceObject* b = window.rowByDeviceName(QStringLiteral("Stage B"));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->danteVersion(), "4.0.0 ,  4.2.1");
    EXPECT_EQ(a->danteModule(), "Brooklyn-2");
    EXPECT_TRUE(a->danteChecked()) << "the file's 4.2.7 is newer";
    EXPECT_TRUE(b->danteVersion().isEmpty());
    EXPECT_FALSE(b->danteChecked());
    for (const DeviceObject* row : {a, b}) {
        EXPECT_EQ(row->modelState(), DeviceObject::Analyzed);
        EXPECT_EQ(row->modelVersion(), "V1.00");
        EXPECT_TRUE(row->modelChecked());
    }
    EXPECT_TRUE(window.form().m_btnUpdate->isEnabled());
}

// A model-only package: a unit already in update mode is switched off and
// on; a unit that never switches fails its model side after the wait; the
// window's end leaves every unit out of update mode.
TEST_F(FirmWindowUnits, UpdateModeOnAndOff)
{
    QTEST_IN_NETNS();
    qtest::UnitSpec inUpdate = unitAt(2, "Stage A", "J0B1");
    inUpdate.runmode = "update";
    ASSERT_TRUE(startUnits({inUpdate, unitAt(3, "Stage B", "J0B2"), unitAt(4, "Stage C", "J0B3")},
        {"name=BroxL-D2,version=V1.00,protocols=xmodem-1k"}))
        << error();
    ASSERT_TRUE(units[1].fwModeSilent(true));
    const std::string package = this->package("model.bin", 16, "QuilBroxL-D2", word(kV123a), firmwareEntries());
    log.clear();
    {
        FirmUpdateUI window(nullptr, {}, createModelFirmUpdater, timings());
        window.init(&core());
        ASSERT_TRUE(qtest::showAndWait(&window));
        EXPECT_TRUE(choose(&window, package).isEmpty());
        EXPECT_FALSE(window.danteMode());
        ASSERT_EQ(window.rows().size(), 3u);
        ASSERT_TRUE(waitReady(window));
        const DeviceObject* a = window.rowByDeviceName(QStringLiteral("Stage A"));
        const DeviceObject* b = window.rowByDeviceName(QStringLiteral("Stage B"));
        const DeviceObject* c = window.rowByDeviceName(QStringLiteral("Stage C"));
        ASSERT_TRUE(a && b && c);
        EXPECT_EQ(a->modelVersion(), "V1.00");
        EXPECT_TRUE(a->modelChecked());
        EXPECT_EQ(c->modelVersion(), "V1.00");
        EXPECT_TRUE(b->modelVersion().isEmpty()) << "the silent unit's model side failed";
        EXPECT_FALSE(b->modelChecked());
        EXPECT_EQ(units[0].runmode(), "update");
        EXPECT_EQ(units[2].runmode(), "update");
        EXPECT_TRUE(log.has("FirmUpdateUI : onReceiveUpdatemode : ON"));
        EXPECT_TRUE(log.has("FirmUpdateUI : onReceiveUpdatemode : OFF"));
        EXPECT_TRUE(log.has("!!! Timeout : receive updateMode On"));
        // Nothing of the Dante side ran.
        EXPECT_FALSE(log.has("All MFU are ready. Start DANTE search"));
    }
    // Each unit is switched on its own connection: one may still be on its
    // way when the other has switched.
    for (size_t unit : {0u, 2u})
        EXPECT_TRUE(qtest::waitUntil([&] { return units[unit].runmode() == "normal"; }, kWaitMs)) << unit;
}

// Rack links are found by unit number: the units of slots 1 and 4 (rows 0
// and 1) have their links closed before the analysis and asked for again
// when the window goes; slot 0, whose unit the package does not fit, stays
// up all along.
TEST_F(FirmWindowUnits, RackLinksOfListedUnitsAreClosedAndAskedForAgain)
{
    QTEST_IN_NETNS();
    qtest::UnitSpec other = unitAt(4, "Stage Other", "J001");
    other.modelType = MODEL_BROXL_D3;
    ASSERT_TRUE(startUnits({unitAt(2, "Stage A", "J002"), unitAt(3, "Stage B", "J005"), other},
        {"name=BroxL-D2,version=V1.00,protocols=xmodem-1k"}))
        << error();
    const auto state = [&](int slot) { return rack->value(slot, kConnectionStatePath); };
    ASSERT_TRUE(qtest::waitUntil([&] { return state(0) == 2 && state(1) == 2 && state(4) == 2; }, 20000))
        << state(0) << " " << state(1) << " " << state(4);
    const std::string package = this->package("model.bin", 16, "QuilBroxL-D2", word(kV123a), firmwareEntries());
    {
        FirmUpdateUI window(nullptr, {}, createModelFirmUpdater, timings());
        window.init(&core());
        ASSERT_TRUE(qtest::showAndWait(&window));
        EXPECT_TRUE(choose(&window, package).isEmpty());
        ASSERT_EQ(window.rows().size(), 2u);
        EXPECT_EQ(window.rows()[0]->unitNumber(), 2);
        EXPECT_EQ(window.rows()[1]->unitNumber(), 5);
        // Each link was down before its unit's row connected; the window
        // goes on while they close.
        EXPECT_TRUE(qtest::waitUntil([&] { return window.suspendedSlots().size() == 2; }, kWaitMs));
        EXPECT_EQ(window.suspendedSlots(), (QList<int>{1, 4}));
        EXPECT_EQ(state(1), 0);
        EXPECT_EQ(state(4), 0);
        EXPECT_TRUE(core().isConnected(0));
        ASSERT_TRUE(waitReady(window));
        for (const auto& row : window.rows()) {
            EXPECT_EQ(row->modelVersion(), "V1.00");
        }
        EXPECT_TRUE(core().isConnected(0));
    }
    EXPECT_TRUE(qtest::waitUntil([&] { return state(1) == 2 && state(4) == 2; }, 20000)) << state(1) << " " << state(4);
    EXPECT_TRUE(core().isConnected(0));
}

// A rack link still up when the window's bound for its close is over (a
// bound of 0 ms is over before the link thread can close it): the row is
// never connected beside it and goes, so with a package that carries Dante
// files the Dante search still starts and the window gets ready. The close
// asked of the link goes through later: the window's end gives it back.
TEST_F(FirmWindowUnits, RackLinkThatOutlastsTheWaitStillEndsTheAnalysis)
{
    QTEST_IN_NETNS();
    ASSERT_TRUE(startUnits({unitAt(2, "Stage A", "J002")}, {"name=BroxL-D2,version=V1.00,protocols=xmodem-1k"}))
        << error();
    const auto state = [&](int slot) { return rack->value(slot, kConnectionStatePath); };
    ASSERT_TRUE(qtest::waitUntil([&] { return state(1) == 2; }, 20000)) << state(1);
    const std::string package = dantePackage();
    FirmWindowTimings t = timings();
    t.linkCloseMs = 0;
    LinkWatch watch{};
    {
        FirmUpdateUI window(nullptr, {}, createModelFirmUpdater, t);
        ASSERT_TRUE(openWithAgent(&window));
        EXPECT_TRUE(choose(&window, package).isEmpty());
        ASSERT_TRUE(qtest::waitUntil([&] { return log.has("All MFU are ready. Start DANTE search"); }, 4 * kWaitMs));
        answerList({"Stage A"});
        ASSERT_TRUE(waitReady(window));
        EXPECT_EQ(window.suspendedSlots(), QList<int>{1});
        EXPECT_TRUE(window.rows().empty());
        EXPECT_TRUE(log.has("[ERROR] rack link of slot 1 still up"));
        watch = watchLink(1, 0);
    }
    // No Connect from the user: the link comes back by itself.
    std::string why;
    EXPECT_TRUE(linksComeBack({watch}, 4 * kWaitMs, &why)) << why;
}

// A "Brox-D3" package with the agent up: nothing reaches the Dante front,
// both third-generation models are listed and analysed as soon as they
// connect, and only the unit whose firmware is older is ticked.
TEST_F(FirmWindowUnits, ThirdGenerationPackageLeavesTheDanteSideAlone)
{
    QTEST_IN_NETNS();
    qtest::UnitSpec older = unitAt(2, "Stage A", "J0C1");
    older.modelType = MODEL_BROXL_D3;
    qtest::UnitSpec same = unitAt(3, "Stage B", "J0C2");
    same.modelType = MODEL_BROXM_D3;
    qtest::UnitSpec notFitting = unitAt(4, "Stage C", "J0C3");
    ASSERT_TRUE(startUnits({older, same, notFitting},
        {"name=BroxL-D3,version=V1.00,protocols=tftp|xmodem-1k",
            "name=BroxM-D3,version=V1.23b,protocols=tftp|xmodem-1k", "name=BroxL-D2,version=V1.00"}))
        << error();
    const std::string package = this->package(
        "d3.bin", 16, "Brox-D3", fwpkgtest::swappedWord(fwpkgtest::version('V', 1, 23, 1)), {"fw=" + firmware});

    FirmUpdateUI window(nullptr, {}, createModelFirmUpdater, timings());
    ASSERT_TRUE(openWithAgent(&window));
    log.clear();
    EXPECT_TRUE(choose(&window, package).isEmpty());
    EXPECT_TRUE(window.thirdGeneration());
    EXPECT_FALSE(window.danteMode());
    ASSERT_EQ(window.rows().size(), 2u);
    ASSERT_TRUE(waitReady(window));
    const DeviceObject* a = window.rowByDeviceName(QStringLiteral("Stage A"));
    const DeviceObject* b = window.rowByDeviceName(QStringLiteral("Stage B"));
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->modelChecked());
    EXPECT_EQ(b->modelState(), DeviceObject::Analyzed);
    EXPECT_FALSE(b->modelChecked()) << "the same version is not ticked";
    EXPECT_EQ(a->danteState(), DeviceObject::StateNone);
    EXPECT_TRUE(window.form().m_btnUpdate->isEnabled());
    EXPECT_FALSE(window.danteReady());
    EXPECT_FALSE(log.has("All MFU are ready. Start DANTE search"));
    EXPECT_FALSE(log.has("[DFU DEVICE LIST] clearDfuDeviceInfo")) << "no Dante list was asked for";
    EXPECT_EQ(window.danteFront()->deviceCount(), 0u);
}

// Which units a package lists: PellM-D lists PellM-D2, BroxL-D not BroxM-D;
// a package that fits no unit ends ready with an empty list.
TEST_F(FirmWindowUnits, FittingUnits)
{
    QTEST_IN_NETNS();
    const auto of = [](int type, int host, const char* id) {
        qtest::UnitSpec spec = unitAt(host, "Unit", id);
        spec.modelType = type;
        return spec;
    };
    ASSERT_TRUE(startUnits({of(MODEL_PELLM_D, 2, "J0D1"), of(MODEL_PELLM_D2, 3, "J0D2"), of(MODEL_BROXL_D, 4, "J0D3"),
                               of(MODEL_BROXM_D, 5, "J0D4")},
        {}))
        << error();
    const Texts paths = packages({
        {"pell.bin", 16, "QuilPellM-D", word(kV123a), firmwareEntries(), ""},
        {"brox.bin", 16, "QuilBroxL-D", word(kV123a), firmwareEntries(), ""},
        {"sorn.bin", 16, "QuilSorn-D", word(kV123a), firmwareEntries(), ""},
    });
    const struct {
        std::string path;
        std::vector<std::string> models;
    } rows[] = {
        {paths[0], {"PellM-D", "PellM-D2"}},
        {paths[1], {"BroxL-D"}},
        {paths[2], {}},
    };
    FirmUpdateUI window(nullptr, {}, createModelFirmUpdater, timings());
    window.init(&core());
    ASSERT_TRUE(qtest::showAndWait(&window));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_TRUE(choose(&window, row.path).isEmpty());
        // The rows come once the units of the package before left update
        // mode; the window goes on meanwhile.
        EXPECT_TRUE(waitReady(window));
        std::vector<std::string> models;
        for (const auto& r : window.rows())
            models.push_back(r->modelName().toStdString());
        EXPECT_EQ(models, row.models);
    }
    EXPECT_FALSE(window.form().m_btnUpdate->isEnabled());
}

// Units that come and go while the window analyses are handled once it is
// ready: a new fitting unit shows "NEW DEVICE FOUND" and is analysed (its
// Dante side; it has no command link), a name announced twice is handled
// once, a lost unit drops its link.
TEST_F(FirmWindowUnits, DiscoveryWhileBusy)
{
    QTEST_IN_NETNS();
    ASSERT_TRUE(startUnits({unitAt(2, "Stage A", "J0E1"), unitAt(3, "Stage B", "J0E2")},
        {"name=BroxL-D2,version=V1.00,protocols=xmodem-1k"}))
        << error();
    const std::string package = dantePackage();
    FirmUpdateUI window(nullptr, {}, createModelFirmUpdater, timings());
    ASSERT_TRUE(openWithAgent(&window));

    EXPECT_TRUE(choose(&window, package).isEmpty());
    ASSERT_TRUE(waitListAsked(window));
    // While the window waits for the list: a new unit, the same name twice
    // and a unit lost.
    qtest::UnitSpec late = unitAt(4, "Stage C", "J0E3");
    ASSERT_TRUE(units.add(late)) << units.error();
    ASSERT_TRUE(waitFound(3));
    const QString lateKey = keyOf(units[2]);
    const QString lostKey = keyOf(units[1]);
    window.onJsdpFoundDevice(lateKey);
    window.onJsdpLostDevice(lostKey);
    window.onJsdpLostDevice(lostKey);
    EXPECT_EQ(window.rows().size(), 2u) << "nothing is handled while busy";

    qtest::ModalDriver driver(kWaitMs);
    driver.pressButton(QStringLiteral("OK"));
    answerList({"Stage A", "Stage B", "Stage C"});
    ASSERT_TRUE(driver.waitAllAnswered(kWaitMs));
    QStringList messages = seenMessages(driver);
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_EQ(messages.back(), "NEW DEVICE FOUND|New updatable device found.");
    const auto lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                  "/////////////  try Ready foundDevice : " + lateKey.toStdString() + "  /////////////////"),
        1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Device Lost : " + lostKey.toStdString()), 1);
    ASSERT_EQ(window.rows().size(), 3u);
    EXPECT_FALSE(window.rowByServiceName(lostKey)->isAssociated()) << "the lost unit dropped its link";
    // The new unit's row connects and the list is asked again.
    ASSERT_TRUE(qtest::waitUntil(
        [&] { return window.rowByServiceName(lateKey)->danteState() == DeviceObject::Analyzing; }, kWaitMs));
    answerList({"Stage A", "Stage B", "Stage C"});
    ASSERT_TRUE(waitReady(window));
    EXPECT_EQ(window.rowByServiceName(lateKey)->danteVersion(), "4.0.0 ,  4.2.1");
}

// Rows keep unique unit ids when rows go: a row whose unit refuses its link
// is deleted (from its own signal), and the unit found next takes the
// lowest free id instead of the number of rows, which the remaining row
// holds.
TEST_F(FirmWindowUnits, UnitIdsStayUniqueAfterARowGoes)
{
    QTEST_IN_NETNS();
    ASSERT_TRUE(bed.ready()) << bed.error();
    // Announcements that live long, fed by the test: no unit announces here.
    DiscoveryOptions slowAgeing = bedDiscovery();
    slowAgeing.ageingTickMs = 10000;
    rack.reset();
    rack = std::make_unique<racktest::RackFixture>(100, slowAgeing);
    ASSERT_TRUE(rack->ready());
    core().setNetworkInterface(
        QString::fromLatin1(qtest::NetnsBed::kLocalMac), QString::fromLatin1(qtest::NetnsBed::kLocalAddress), false);
    // A unit that takes the link and never answers: a bare listener.
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(qtest::UnitProcess::kScpPort);
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(::listen(silent, 8), 0);
    const auto unit = [](const char* id, int n, const char* address) {
        return racktest::UnitAnnouncement{id, "02:53:00:00:01:0" + std::to_string(n), address, "BroxL-D2"};
    };
    // Sorted by key: the refusing unit's row comes first (id 0).
    rack->announce(unit("J0F1", 1, qtest::NetnsBed::kPeerAddress));
    rack->announce(unit("J0F2", 2, qtest::NetnsBed::kLocalAddress));
    ASSERT_TRUE(waitFound(2));
    const std::string package = this->package("model.bin", 16, "QuilBroxL-D2", word(kV123a), firmwareEntries());

    FirmWindowTimings t = timings();
    t.rows.connectionMs = 60000;
    FirmUpdateUI window(nullptr, {}, createModelFirmUpdater, t);
    window.init(&core());
    ASSERT_TRUE(qtest::showAndWait(&window));
    EXPECT_TRUE(choose(&window, package).isEmpty());
    ASSERT_EQ(window.rows().size(), 2u);
    ASSERT_TRUE(qtest::waitUntil([&] { return window.rows().size() == 1; }, kWaitMs));
    EXPECT_EQ(window.rows()[0]->id(), 1u);

    window.setUiState(FirmUpdateUI::UPDATE_UI_READY);
    qtest::ModalDriver driver(kWaitMs);
    driver.pressButton(QStringLiteral("OK"));
    // Discovery knows one unit per address: the next one has its own.
    ASSERT_EQ(qtest::runCommand("ip addr add 198.18.0.9/24 dev " + std::string(qtest::NetnsBed::kLocalInterface)), 0);
    rack->announce(unit("J0F3", 3, "198.18.0.9"));
    ASSERT_TRUE(driver.waitAllAnswered(kWaitMs));
    ASSERT_TRUE(qtest::waitUntil([&] { return window.rows().size() == 2; }, kWaitMs));
    EXPECT_EQ(window.rows()[1]->id(), 0u) << "the lowest free id";
    EXPECT_EQ(window.rowById(1), window.rows()[0].get());
    ::close(silent);
}

// After a run in which only a Dante job failed, the window analyses again in
// the analysing state: the list it asks for is taken, and the unit's Dante
// side is read anew.
TEST_F(FirmWindowUnits, OnlyDanteFailedAnalysesTheDanteSidesAgain)
{
    QTEST_IN_NETNS();
    // The unit's model firmware is the package's: only its Dante side is out
    // of date.
    ASSERT_TRUE(startUnits({unitAt(2, "Stage A", "J0A1")}, {"name=BroxL-D2,version=V1.23a,protocols=xmodem-1k"}))
        << error();
    const std::string package = dantePackage();
    // The module never reports on its upgrade: the Dante job fails soon.
    FirmWindowTimings t = timings();
    t.danteUpdateMs = 300;
    FirmUpdateUI window(nullptr, {}, createModelFirmUpdater, t);
    ASSERT_TRUE(openWithAgent(&window));
    EXPECT_TRUE(choose(&window, package).isEmpty());
    ASSERT_EQ(window.rows().size(), 1u);
    const DeviceObject* row = window.rows()[0].get();
    ASSERT_TRUE(waitListAsked(window));
    answerList({"Stage A"});
    ASSERT_TRUE(waitReady(window));
    ASSERT_TRUE(row->danteChecked());
    ASSERT_FALSE(row->modelChecked());

    log.clear();
    {
        qtest::ModalDriver driver(kWaitMs);
        driver.pressButton(QStringLiteral("OK"));
        QTest::mouseClick(window.form().m_btnUpdate, Qt::LeftButton);
        ASSERT_TRUE(driver.waitAllAnswered(kWaitMs));
    }
    ASSERT_TRUE(qtest::waitUntil([&] { return log.has("NO Model. So start from DANTE search"); }, kWaitMs));
    EXPECT_EQ(window.uiState(), FirmUpdateUI::UPDATE_UI_DEVICE_ANALYZING);
    answerList({"Stage A"});
    ASSERT_TRUE(waitReady(window));
    EXPECT_TRUE(log.has("got DfuCallback_DEVICE_LIST"));
    EXPECT_TRUE(log.has("setupDanteList 0 : Device Name is Stage A"));
    EXPECT_EQ(row->danteVersion(), "4.0.0 ,  4.2.1");
    EXPECT_TRUE(row->isDanteListed());
}

// The agent reports that the Dante list failed: the window does not wait for
// a list that will never come; the Dante sides fail and the model sides are
// analysed, so the window gets ready.
TEST_F(FirmWindowUnits, FailedDanteListStillAnalysesTheModelSides)
{
    QTEST_IN_NETNS();
    ASSERT_TRUE(startUnits({unitAt(2, "Stage A", "J0A1")}, {"name=BroxL-D2,version=V1.00,protocols=xmodem-1k"}))
        << error();
    const std::string package = dantePackage();
    FirmUpdateUI window(nullptr, {}, createModelFirmUpdater, timings());
    ASSERT_TRUE(openWithAgent(&window));
    EXPECT_TRUE(choose(&window, package).isEmpty());
    ASSERT_EQ(window.rows().size(), 1u);
    const DeviceObject* row = window.rows()[0].get();
    ASSERT_TRUE(waitListAsked(window));

    dfutest::feed(DFA_ERR_CONMON_ABSENT, DFA_CBACK_INF_DEVICE_LIST, dfutest::Empty{});
    ASSERT_TRUE(waitReady(window));
    EXPECT_TRUE(log.has("[ERROR] DfuAppErrorCallback : DEVICE_LIST"));
    EXPECT_EQ(row->modelVersion(), "V1.00");
    EXPECT_TRUE(row->modelChecked());
    EXPECT_TRUE(row->danteVersion().isEmpty());
    EXPECT_FALSE(row->danteChecked());
    EXPECT_TRUE(window.form().m_btnUpdate->isEnabled());
}

namespace {

// When the window is closed.
enum class CloseAt {
    LinksClosing, // the package just chosen: the rack links still close
    Switching, // a unit was just asked into update mode
    SwitchAcknowledged, // a unit took the switch but has not reported "update"
    Ready, // every unit in update mode
    Reload, // the package chosen again: the units leave update mode
    SecondReload, // chosen once more while the first exit still waits
    LateNormal, // a unit reports "normal" only after the window's wait
    LateLinkRelease, // a unit of one link lets the update-mode link go late
};

const char* closeAtName(CloseAt at)
{
    switch (at) {
    case CloseAt::LinksClosing:
        return "LinksClosing";
    case CloseAt::Switching:
        return "Switching";
    case CloseAt::SwitchAcknowledged:
        return "SwitchAcknowledged";
    case CloseAt::Ready:
        return "Ready";
    case CloseAt::Reload:
        return "Reload";
    case CloseAt::SecondReload:
        return "SecondReload";
    case CloseAt::LateNormal:
        return "LateNormal";
    case CloseAt::LateLinkRelease:
        return "LateLinkRelease";
    }
    return "?";
}

class FirmWindowClose : public FirmWindowUnits, public ::testing::WithParamInterface<CloseAt> {
protected:
    // Long enough to choose a package while the units hold their requests,
    // well inside the window's wait for them.
    static constexpr int kStallMs = 4000;
    // Longer than the test: a unit holds its switch (into update mode or
    // out of it) until the test lets it go.
    static constexpr int kHoldMs = 600000;
    // The longest a unit of one link was seen to hold a link the PC closed.
    static constexpr int kLateReleaseMs = 2500;

    static bool slowUnit(CloseAt at) { return at == CloseAt::LateNormal || at == CloseAt::LateLinkRelease; }
    // The slow units meet the window's default wait; the others a wait long
    // enough for the units' stalls.
    FirmWindowTimings closeTimings(CloseAt at) const
    {
        FirmWindowTimings t = timings();
        if (!slowUnit(at))
            t.leaveUpdateModeMs = 4 * kStallMs;
        if (at == CloseAt::SwitchAcknowledged)
            t.rows.updateModeMs = 4 * kWaitMs; // outlasts the steps before the close
        return t;
    }
    // The units hold every request (the rows' and the rack's) for a while:
    // a unit slow to switch. What a closed connection held is lost.
    bool stallUnits()
    {
        for (size_t i = 0; i < units.size(); ++i) {
            if (!units[i].stall(kStallMs))
                return false;
        }
        return true;
    }
    uint64_t modeSets(size_t unit) { return units[unit].stats()["set"]; }
    // "Select" with the package, the dialog answered; returns once the
    // window has taken it, without running the event loop further.
    static void chooseNow(FirmUpdateUI* window, const std::string& path)
    {
        qtest::ModalDriver driver(kWaitMs);
        driver.typeFileName(QString::fromStdString(path));
        QTest::mouseClick(window->form().m_btnFileSelect, Qt::LeftButton);
        EXPECT_EQ(driver.pendingAnswers(), 0u);
    }
    // The window's end asked a slot's link again after the unit refused it.
    int linksAskedAgain()
    {
        const auto lines = log.lines();
        return static_cast<int>(std::count_if(lines.begin(), lines.end(),
            [](const std::string& line) { return line.find("refused: asked again") != std::string::npos; }));
    }
};

} // namespace

// Closing the window at any moment gives every rack link it took back
// without the user's Connect, once the units have left update mode: a Brox
// unit's link refuses a unit still in update mode. The units hold their
// requests meanwhile, so a row let go too early loses its unit's switch. A
// unit slow to leave update mode, or to let its one link go, is asked again
// until its link is up; an ordinary unit is asked once.
TEST_P(FirmWindowClose, EveryRackLinkComesBack)
{
    QTEST_IN_NETNS();
    const CloseAt at = GetParam();
    // The Brox link's run mode check is the same for every Brox model; the
    // late unit is the first-generation model it was seen with.
    const bool firstGeneration = at == CloseAt::LateNormal;
    qtest::UnitSpec a = unitAt(2, "Stage A", "J002");
    qtest::UnitSpec b = unitAt(3, "Stage B", "J005");
    a.modelType = b.modelType = firstGeneration ? MODEL_BROXM_D : MODEL_BROXL_D2;
    ASSERT_TRUE(startUnits({a, b},
        {firstGeneration ? "name=BroxM-D,version=V1.00,protocols=xmodem-1k"
                         : "name=BroxL-D2,version=V1.00,protocols=xmodem-1k"}))
        << error();
    const auto state = [&](int slot) { return rack->value(slot, kConnectionStatePath); };
    const auto online = [&] { return state(1) == 2 && state(4) == 2; };
    ASSERT_TRUE(qtest::waitUntil(online, 20000)) << state(1) << " " << state(4);
    const std::string package = this->package(
        "model.bin", 16, firstGeneration ? "QuilBroxM-D" : "QuilBroxL-D2", word(kV123a), firmwareEntries());
    log.clear();
    std::vector<LinkWatch> watch;
    {
        auto window
            = std::make_unique<FirmUpdateUI>(nullptr, Qt::WindowFlags(), createModelFirmUpdater, closeTimings(at));
        window->init(&core());
        ASSERT_TRUE(qtest::showAndWait(window.get()));
        if (at == CloseAt::LinksClosing) {
            chooseNow(window.get(), package);
            ASSERT_EQ(window->rows().size(), 2u);
            for (const auto& row : window->rows())
                EXPECT_TRUE(window->analysis()->isClosingLink(row->id()));
        } else if (at == CloseAt::Switching) {
            EXPECT_TRUE(choose(window.get(), package).isEmpty());
            ASSERT_TRUE(qtest::waitUntil([&] { return log.has("FirmUpdateUI : onReceiveUpdatemode : OFF"); }, kWaitMs));
            ASSERT_TRUE(stallUnits());
        } else if (at == CloseAt::SwitchAcknowledged) {
            const uint64_t setsBefore[2] = {modeSets(0), modeSets(1)};
            for (size_t i = 0; i < units.size(); ++i)
                ASSERT_TRUE(units[i].modeDelay(kHoldMs, 0));
            EXPECT_TRUE(choose(window.get(), package).isEmpty());
            // Each unit has taken (and answered) its switch into update mode.
            ASSERT_TRUE(
                qtest::waitUntil([&] { return modeSets(0) > setsBefore[0] && modeSets(1) > setsBefore[1]; }, kWaitMs));
            for (size_t i = 0; i < units.size(); ++i)
                ASSERT_EQ(units[i].runmode(), "normal") << i << ": the unit reported its switch before the close";
        } else {
            EXPECT_TRUE(choose(window.get(), package).isEmpty());
            ASSERT_TRUE(waitReady(*window));
            for (size_t i = 0; i < units.size(); ++i)
                ASSERT_EQ(units[i].runmode(), "update") << i;
            if (at == CloseAt::LateNormal) {
                for (size_t i = 0; i < units.size(); ++i)
                    ASSERT_TRUE(units[i].modeDelay(0, kHoldMs));
            } else if (at == CloseAt::LateLinkRelease) {
                // Only the rows' links are open now: the window took the
                // rack's.
                for (size_t i = 0; i < units.size(); ++i)
                    ASSERT_TRUE(units[i].oneLink(true, kLateReleaseMs));
            } else {
                ASSERT_TRUE(stallUnits());
            }
            if (at == CloseAt::Reload || at == CloseAt::SecondReload) {
                EXPECT_TRUE(choose(window.get(), package).isEmpty());
                if (at == CloseAt::SecondReload) {
                    EXPECT_TRUE(choose(window.get(), package).isEmpty());
                }
                EXPECT_TRUE(window->rows().empty());
                EXPECT_EQ(window->modeExit()->state(), FirmModeExit::State::Waiting);
            }
        }
        watch = {watchLink(1, 0), watchLink(4, 1)};
        window->close();
    }
    // The held switches go through once the window is gone; the late
    // normal only once the window's end was refused (its wait is over).
    if (at == CloseAt::LateNormal) {
        ASSERT_TRUE(qtest::waitUntil([&] { return linksAskedAgain() > 0; }, 4 * kWaitMs));
    }
    if (at == CloseAt::SwitchAcknowledged || at == CloseAt::LateNormal) {
        for (size_t i = 0; i < units.size(); ++i)
            ASSERT_TRUE(units[i].releaseModeSwitches());
    }
    // Nothing asks for the links but the window's end.
    std::string why;
    EXPECT_TRUE(linksComeBack(watch, 4 * kWaitMs, &why)) << closeAtName(at) << " " << why;
    // Back to stay: the unit's link is not dropped again.
    qtest::waitUntil([] { return false; }, 300);
    EXPECT_TRUE(online()) << state(1) << " " << state(4);
    for (size_t i = 0; i < units.size(); ++i)
        EXPECT_EQ(units[i].runmode(), "normal") << i;
    if (slowUnit(at))
        EXPECT_GT(linksAskedAgain(), 0) << "the unit was not slow enough to be refused";
    else
        EXPECT_EQ(linksAskedAgain(), 0) << "a link was asked for while it could not be taken";
}

namespace {

class FirmWindowReopen : public FirmWindowClose {
protected:
    // What touched a watched slot's rack link while the open window holds
    // its unit: the link up or on its way, a connect asked, or the unit
    // taking a link it was not given before; empty when nothing did.
    std::string rackLinkTouched(const std::vector<LinkWatch>& watch)
    {
        for (const LinkWatch& w : watch) {
            const std::string slot = "slot " + std::to_string(w.slot) + ": ";
            const int32_t state = rack->value(w.slot, kConnectionStatePath);
            if (state != stateValue(ConnectionState::Disconnected))
                return slot + "rack link in state " + std::to_string(state);
            if (rack->value(w.slot, kConnectReqPath) == 1)
                return slot + "rack link asked for";
            const uint64_t now = accepted(w.unit);
            if (now != w.acceptedBefore)
                return slot + "the unit took " + std::to_string(now - w.acceptedBefore) + " more link(s)";
        }
        return {};
    }
};

} // namespace

// A window opened while the end of the last one still asks for a slow
// unit's rack link takes that link over: from the moment the new window's
// rows hold the units until it closes, no rack link is up, coming up or
// asked for (checked on every pass of the event loop), and the new
// window's end gives each link back.
TEST_F(FirmWindowReopen, NewWindowTakesOverTheLinksAnEarlierEndStillAsksFor)
{
    QTEST_IN_NETNS();
    qtest::UnitSpec a = unitAt(2, "Stage A", "J002");
    qtest::UnitSpec b = unitAt(3, "Stage B", "J005");
    a.modelType = b.modelType = MODEL_BROXM_D;
    ASSERT_TRUE(startUnits({a, b}, {"name=BroxM-D,version=V1.00,protocols=xmodem-1k"})) << error();
    const auto state = [&](int slot) { return rack->value(slot, kConnectionStatePath); };
    ASSERT_TRUE(qtest::waitUntil([&] { return state(1) == 2 && state(4) == 2; }, 20000)) << state(1) << " " << state(4);
    const std::string package = this->package("model.bin", 16, "QuilBroxM-D", word(kV123a), firmwareEntries());
    const auto open = [&] {
        return std::make_unique<FirmUpdateUI>(
            nullptr, Qt::WindowFlags(), createModelFirmUpdater, closeTimings(CloseAt::LateNormal));
    };
    log.clear();
    auto first = open();
    first->init(&core());
    ASSERT_TRUE(qtest::showAndWait(first.get()));
    EXPECT_TRUE(choose(first.get(), package).isEmpty());
    ASSERT_TRUE(waitReady(*first));
    for (size_t i = 0; i < units.size(); ++i)
        ASSERT_TRUE(units[i].modeDelay(0, kHoldMs));
    first->close();
    first.reset();
    // The first end asks, and is refused, while the units still report
    // "update".
    ASSERT_TRUE(qtest::waitUntil([&] { return linksAskedAgain() > 0; }, 4 * kWaitMs));
    auto second = open();
    second->init(&core());
    ASSERT_TRUE(qtest::showAndWait(second.get()));
    EXPECT_TRUE(choose(second.get(), package).isEmpty());
    // A row connects only once its slot's rack link is down.
    ASSERT_TRUE(qtest::waitUntil(
        [&] {
            return second->rows().size() == units.size()
                && std::all_of(
                    second->rows().begin(), second->rows().end(), [](const auto& row) { return row->isAssociated(); });
        },
        kWaitMs));
    std::vector<LinkWatch> held = {watchLink(1, 0), watchLink(4, 1)};
    std::string touched;
    const auto watchHeld = [&] {
        touched = rackLinkTouched(held);
        return !touched.empty();
    };
    // The units leave update mode and are switched in again by the new
    // window; a link the earlier end still asked for would now be taken.
    for (size_t i = 0; i < units.size(); ++i)
        ASSERT_TRUE(units[i].releaseModeSwitches());
    // Through the units' switch into update mode, then longer than the
    // earlier end's longest pause between two asks.
    EXPECT_TRUE(qtest::waitUntil(
        [&] { return watchHeld() || second->uiState() == FirmUpdateUI::UPDATE_UI_READY; }, 4 * kWaitMs));
    ASSERT_EQ(touched, "") << "while the open window holds the unit";
    ASSERT_EQ(second->uiState(), FirmUpdateUI::UPDATE_UI_READY);
    for (size_t i = 0; i < units.size(); ++i)
        ASSERT_TRUE(qtest::waitUntil([&] { return units[i].runmode() == "update"; }, kWaitMs)) << i;
    EXPECT_FALSE(qtest::waitUntil(watchHeld, 3000)) << touched << " while the open window holds the unit";
    const std::vector<LinkWatch> watch = {watchLink(1, 0), watchLink(4, 1)};
    second->close();
    second.reset();
    std::string why;
    EXPECT_TRUE(linksComeBack(watch, 4 * kWaitMs, &why)) << why;
    for (size_t i = 0; i < units.size(); ++i)
        EXPECT_EQ(units[i].runmode(), "normal") << i;
}

INSTANTIATE_TEST_SUITE_P(Moments, FirmWindowClose,
    ::testing::Values(CloseAt::LinksClosing, CloseAt::Switching, CloseAt::SwitchAcknowledged, CloseAt::Ready,
        CloseAt::Reload, CloseAt::SecondReload, CloseAt::LateNormal, CloseAt::LateLinkRelease),
    [](const ::testing::TestParamInfo<CloseAt>& info) { return std::string(closeAtName(info.param)); });
