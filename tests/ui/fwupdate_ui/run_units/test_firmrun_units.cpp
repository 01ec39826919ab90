// The update run with the real model updater and its MFU task against
// simulated command-link units (mfu_unit.py) on loopback addresses of the
// test's own network namespace: the jobs' order, cancel, a unit refusing the
// version, a silent Dante module and a run in which everything succeeds;
// and once the whole way, from units the rack owner found in the namespace
// bed (quillon_simunit with its update-mode answers) through the window's
// own analysis to the end of the run.
#include "pbd/vsock/vsock.h"
#include "tests/fwupdate/mfu/mfu_driver.h"
#include "tests/support/netns.h"
#include "tests/support/rack_fixture.h"
#include "tests/support/unit_process.h"
#include "tests/ui/fwupdate_ui/run/firmrun_fixture.h"
#include "ui/fwupdate_ui/fw_updaterfactory.h"

namespace {

using namespace Quil;

// One simulated unit: the row's name, its loopback address, knob text added to its spec, and
// whether its row has a Dante side.
struct UnitPlan {
    const char* name;
    const char* address;
    std::string knobs;
    bool dante;
};

// Adds the command-link units and the temporary directory to RunBed; the network set-up runs only
// inside the test namespace.
class FirmRunUnits : public firmrun::RunBed {
protected:
    void SetUp() override
    {
        firmrun::RunBed::SetUp();
        // Outside the namespace SetUp stops after the base, leaving loopback and vsock untouched;
        // each test calls QTEST_IN_NETNS before anything else.
        if (!qtest::insideTestNetns())
            return;
        ASSERT_EQ(qtest::runCommand("ip link set lo up"), 0);
        ASSERT_EQ(vsock_init(), VSOCK_OK);
    }
    void TearDown() override
    {
        // The window goes before the peer so the window's links close while the units still
        // answer; vsock_term runs under the same condition as vsock_init.
        window.reset();
        peer.reset();
        firmrun::RunBed::TearDown();
        if (qtest::insideTestNetns())
            vsock_term();
    }

    // Starts the units, makes the window for a package of `type` and runs
    // the model analysis through the real updater until the window is ready.
    void analyse(const std::vector<UnitPlan>& units, int32_t type = MODEL_BROXL_D2, int danteMs = 90000)
    {
        packageFile = QString::fromStdString(work.file("package.bin"));
        // 40000 bytes of the pattern i*7 + (i>>8) with only the low byte kept; for example, i =
        // 300 gives 2100 + 1 = 2101, stored as 53.
        std::string content(40000, '\0');
        for (size_t i = 0; i < content.size(); ++i)
            content[i] = static_cast<char>(i * 7 + (i >> 8));
        ASSERT_TRUE(qtest::writeFile(packageFile.toStdString(), content));
        std::vector<std::string> specs;
        // Each spec is the address, version V1.00, xmodem-1k, the plan's knobs and expect= the
        // package path; empty knobs leave an empty field between two commas.
        for (const UnitPlan& u : units)
            specs.push_back(std::string(u.address) + ",version=V1.00,protocols=xmodem-1k," + u.knobs
                + ",expect=" + packageFile.toStdString());
        peer = std::make_unique<mfutest::UnitPeer>(work.path(), specs);
        // The peer must report ready before any window is made against it.
        ASSERT_TRUE(peer->ready());
        // The factory and package version are set before makeWindow uses them; danteMs is handed
        // through (400 in the silent-Dante test, 90000 otherwise).
        factory = createModelFirmUpdater;
        packageVersion = QStringLiteral("V2.00a");
        makeWindow(type, true, danteMs);
        for (const UnitPlan& u : units) {
            DeviceObject* row = FirmRunAccess::addRow(
                *window, QString::fromLatin1(u.name), true, u.dante, QString::fromLatin1(u.address), false);
            ASSERT_NE(row, nullptr);
            // The Dante version flag is 1 only for rows with a Dante side; each row also gets a
            // DFU device of the same name.
            row->setDanteVersion(QStringLiteral("4.1.2"), u.dante ? 1 : 0);
            row->danteAnalyzed(true);
            front()->addDfuDevice(dfutest::deviceNamed(u.name));
        }
        // Setup runs the real updater's analysis; every row must end model-checked, or the test
        // stops and names the row.
        FirmRunAccess::requestSetup(*window);
        ASSERT_TRUE(qtest::waitUntil([&] { return window->uiState() == FirmUpdateUI::UPDATE_UI_READY; }, 20000));
        for (const auto& row : window->rows())
            ASSERT_TRUE(row->modelChecked()) << row->deviceName().toStdString();
    }

    // Runs until the end: model jobs by their units, Dante jobs through
    // their status (unless `silentDante`); bounded.
    void runToEnd(bool silentDante = false)
    {
        // At most 3000 steps; idle steps wait 10 ms each, and the loop leaves as soon as the
        // window stops updating.
        for (int step = 0; step < 3000 && window->uiState() == FirmUpdateUI::UPDATE_UI_UPDATING; ++step) {
            DeviceObject* row = runningRow();
            // On the Dante side the test plays the module's status to finish the job; with
            // silentDante it only waits, so the job has to time out.
            if (row && window->runningSide() == FirmUpdateUI::RunSide::Dante && !silentDante) {
                ASSERT_TRUE(finishDanteJob(row));
                continue;
            }
            QTest::qWait(10);
        }
        // Still updating after the bound means the run hung.
        ASSERT_NE(window->uiState(), FirmUpdateUI::UPDATE_UI_UPDATING);
    }

    bool stored(const char* address)
    {
        return peer->waitLine(
            [&](const std::string& l) {
                return l.rfind(std::string("STORED ") + address + " ", 0) == 0 && l.find(" ok") != std::string::npos;
            },
            3000);
    }

    // Holds the package file and the peer's working files.
    qtest::TempDir work;
    std::unique_ptr<mfutest::UnitPeer> peer;
};

// One model job and then one Dante job per unit, unit 0 before unit 1, then the end line.
const std::vector<std::string> kFullOrder
    = {"======= updateStarted Model 0 ======", "======= updateStarted Dante 0 ======",
        "======= updateStarted Model 1 ======", "======= updateStarted Dante 1 ======", "======= updateEnd All ======"};

TEST_F(FirmRunUnits, EveryJobSucceedsInOrderAndTheSidesAreDone)
{
    QTEST_IN_NETNS();
    analyse({{"unitA", "127.0.0.2", "", true}, {"unitB", "127.0.0.3", "split=3", true}});
    // Cleared after the analysis, so runLines holds only the run's lines.
    log.clear();
    // The driver is armed before the run starts, so the end message box is answered whenever it
    // appears.
    qtest::ModalDriver driver(30000);
    driver.pressButton(QStringLiteral("OK"));
    start();
    runToEnd();
    ASSERT_TRUE(driver.waitAllAnswered());
    EXPECT_EQ(runLines(), kFullOrder);
    EXPECT_EQ(messagesOf(driver), "UPDATE COMPLETED|Firmware update successfully completed.\n");
    EXPECT_TRUE(stored("127.0.0.2"));
    EXPECT_TRUE(stored("127.0.0.3"));
    for (const auto& row : window->rows()) {
        EXPECT_EQ(row->modelState(), DeviceObject::Done);
        EXPECT_EQ(row->danteState(), DeviceObject::Done);
    }
}

// Cancel during A's model job: the rest is cancelled, A's job completes and
// only its result decides the end message.
TEST_F(FirmRunUnits, CancelDuringTheFirstModelJob)
{
    QTEST_IN_NETNS();
    // With a clean unit A the run ends completed; with fault=close_mid it ends with the network
    // caution, because only A's model job ran.
    const struct {
        const char* knobs;
        const char* end;
    } rows[] = {
        {"", "UPDATE COMPLETED|Firmware update successfully completed.\n"},
        {"fault=close_mid",
            "CAUTION|Firmware Update failed for device(s) .\nCheck network connection and try again.\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.knobs);
        analyse({{"unitA", "127.0.0.2", row.knobs, true}, {"unitB", "127.0.0.3", "", true}});
        log.clear();
        start();
        // Cancel is pressed while A's model job, the first job, runs.
        ASSERT_EQ(window->runningSide(), FirmUpdateUI::RunSide::Model);
        {
            // This driver only answers Yes to the cancel question; it leaves scope before the end
            // driver is made.
            qtest::ModalDriver cancel;
            cancel.pressButton(QStringLiteral("Yes"));
            QTest::mouseClick(window->form().m_btnCancel, Qt::LeftButton);
            ASSERT_TRUE(cancel.waitAllAnswered());
        }
        DeviceObject* a = window->rows()[0].get();
        DeviceObject* b = window->rows()[1].get();
        // The jobs not started are cancelled at once; A's model job is left running and is not
        // checked here.
        EXPECT_EQ(a->danteUpdateState(), DeviceObject::Cancelled);
        EXPECT_EQ(b->modelUpdateState(), DeviceObject::Cancelled);
        EXPECT_EQ(b->danteUpdateState(), DeviceObject::Cancelled);
        qtest::ModalDriver driver(30000);
        driver.pressButton(QStringLiteral("OK"));
        runToEnd();
        ASSERT_TRUE(driver.waitAllAnswered());
        EXPECT_EQ(messagesOf(driver), row.end);
        // Only A's model start and the end line appear.
        EXPECT_EQ(runLines(), (std::vector<std::string>{kFullOrder.front(), kFullOrder.back()}));
        // Both are reset for each row, so the next analyse starts fresh units on the same
        // addresses.
        window.reset();
        peer.reset();
    }
}

// A unit that refuses the version: "See Note.", and the note by package type.
TEST_F(FirmRunUnits, RefusedVersionEndsSeeNoteWithTheNote)
{
    QTEST_IN_NETNS();
    // The end text differs by package type: plain lines for PellM-D, HTML with a red note for
    // BroxL-D2.
    const struct {
        int32_t type;
        const char* name;
        const char* end;
    } rows[] = {
        {MODEL_PELLM_D, "name=PellM-D",
            "CAUTION|Firmware Update failed for device(s) .\nNote:  It(They) cannot be updated to this version.\n"},
        {MODEL_BROXL_D2, "name=BroxL-D2",
            "CAUTION|Firmware Update failed for device(s) .<br>It(They) cannot be updated to this version.<br><br>"
            "<font color=red>Note: Please refer to message of the device.</font>\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.type);
        // Only unit A gets fault=erase_version; neither row has a Dante side.
        analyse({{"unitA", "127.0.0.2", std::string(row.name) + ",fault=erase_version", false},
                    {"unitB", "127.0.0.3", row.name, false}},
            row.type);
        qtest::ModalDriver driver(30000);
        driver.pressButton(QStringLiteral("OK"));
        start();
        runToEnd();
        ASSERT_TRUE(driver.waitAllAnswered());
        EXPECT_EQ(messagesOf(driver), row.end);
        // A's refusal does not stop B, which finishes and stores its package.
        EXPECT_EQ(window->rows()[0]->modelUpdateState(), DeviceObject::SeeNote);
        EXPECT_EQ(window->rows()[1]->modelUpdateState(), DeviceObject::Finished);
        EXPECT_TRUE(stored("127.0.0.3"));
        window.reset();
        peer.reset();
    }
}

// A Dante job whose status stops after a Writing report fails after the
// time-out, and the next unit's model job runs.
TEST_F(FirmRunUnits, SilentDanteModuleTimesOutAndTheRunGoesOn)
{
    QTEST_IN_NETNS();
    // A 400 ms Dante time-out lets the silent job fail quickly; unit B has no Dante side, so no
    // Dante 1 line follows.
    analyse({{"unitA", "127.0.0.2", "", true}, {"unitB", "127.0.0.3", "", false}}, MODEL_BROXL_D2, 400);
    log.clear();
    qtest::ModalDriver driver(30000);
    driver.pressButton(QStringLiteral("OK"));
    start();
    DeviceObject* a = window->rows()[0].get();
    // After the Dante side starts, one flash status at 20 moves A to Writing; no status follows
    // it.
    ASSERT_TRUE(qtest::waitUntil([&] { return window->runningSide() == FirmUpdateUI::RunSide::Dante; }, 20000));
    QTest::qWait(30);
    feedStatus(a, DFA_PHASE_FLASH, 20);
    ASSERT_TRUE(qtest::waitUntil([&] { return a->danteUpdateState() == DeviceObject::Writing; }, 3000));
    runToEnd(true);
    ASSERT_TRUE(driver.waitAllAnswered());
    EXPECT_EQ(a->danteUpdateState(), DeviceObject::Failed);
    // Model 0, Dante 0, Model 1, then the end line; the run goes on past the failed Dante job.
    EXPECT_EQ(runLines(), (std::vector<std::string>{kFullOrder[0], kFullOrder[1], kFullOrder[2], kFullOrder.back()}));
    EXPECT_TRUE(stored("127.0.0.3"));
    EXPECT_EQ(messagesOf(driver),
        "CAUTION|Firmware Update failed for device(s) .\nCheck network connection and try again.\n");
}

// The whole way: two units the rack owner found, a package with Dante files
// chosen through the dialog, update mode, the command link and the Dante
// list analysed by the window itself; then the run updates both units.
TEST_F(FirmRunUnits, RunAfterTheWindowsOwnAnalysis)
{
    QTEST_IN_NETNS();
    qtest::NetnsBed bed;
    ASSERT_TRUE(bed.ready()) << bed.error();
    qtest::UnitRack units(bed);
    std::vector<qtest::UnitSpec> specs(2);
    const char* names[] = {"Stage A", "Stage B"};
    // Two BroxL-D2 units at hosts 2 and 3, named Stage A and Stage B, with ids J001 and J002.
    for (int i = 0; i < 2; ++i) {
        specs[i].modelType = MODEL_BROXL_D2;
        specs[i].host = 2 + i;
        specs[i].deviceName = names[i];
        specs[i].unitId = "J00" + std::to_string(i + 1);
    }
    ASSERT_TRUE(units.start(specs)) << units.error();
    std::vector<std::string> args = {"--work", work.path()};
    // One --unit argument per unit, at that unit's bed address, with firmware as its expect value.
    for (size_t i = 0; i < units.size(); ++i)
        args.insert(args.end(),
            {"--unit", units[i].address() + ",name=BroxL-D2,version=V1.00,protocols=xmodem-1k,expect=" + firmware});
    qtest::ChildProcess links(bed.inPeer(qtest::pythonPeer("mfu_unit.py", args)));
    std::string line;
    // The script's first line must be READY within 10 s.
    ASSERT_TRUE(links.readLine(&line, 10000) && line == "READY") << line;
    racktest::RackFixture rack;
    ASSERT_TRUE(rack.ready());
    // The rack owner is put on the bed's local interface and finds the units by their
    // announcements.
    rack.rack().setNetworkInterface(
        QString::fromLatin1(qtest::NetnsBed::kLocalMac), QString::fromLatin1(qtest::NetnsBed::kLocalAddress), false);
    for (size_t i = 0; i < units.size(); ++i)
        rack.announce({units[i].unitId(), units[i].mac(), units[i].address(), units[i].model()});
    QMap<QString, DeviceEntry> found;
    ASSERT_TRUE(qtest::waitUntil(
        [&] {
            rack.rack().getFoundDevices(&found);
            return found.size() == 2;
        },
        15000));

    // The agent's interface is the bed's.
    const QStringList mac = QString::fromLatin1(qtest::NetnsBed::kLocalMac).split(':');
    // The colon-separated hex MAC is parsed into the six bytes of the first glue interface.
    for (int i = 0; i < 6; ++i)
        m_glue.interfaces[0].mac[i] = static_cast<uint8_t>(mac[i].toUInt(nullptr, 16));
    ASSERT_TRUE(dfutest::makeDnt(src, "v3_wildcard", "b2.dnt"));
    const auto danteWord
        = [](int a, int b, int c) { return fwpkgtest::word(uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8); };
    const std::string path = package("dante.bin", 16, "QuilBroxL-D2",
        fwpkgtest::word(fwpkgtest::version('V', 1, 23, 0)) + danteWord(4, 2, 7) + fwpkgtest::word(0)
            + danteWord(4, 0, 0),
        {"data/", "data/fw.BIN=" + firmware, "data/b2.dnt=" + src + "/b2.dnt"});

    FirmWindowTimings timings;
    // The rows get 1500 ms for update mode.
    timings.rows.updateModeMs = 1500;
    window = std::make_unique<FirmUpdateUI>(nullptr, Qt::WindowFlags(), createModelFirmUpdater, timings);
    // The window goes before the rack owner it was given.
    const std::shared_ptr<void> closeFirst(nullptr, [&](void*) { window.reset(); });
    ASSERT_EQ(window->init(&rack.rack()), 0);
    // The Dante agent must have started before the window is shown.
    ASSERT_TRUE(qtest::waitUntil([&] { return window->danteAgentResult() == 0; }, 15000));
    ASSERT_TRUE(qtest::showAndWait(window.get()));
    {
        qtest::ModalDriver choose(15000);
        // The file dialog opened by Select is answered with the package path.
        choose.typeFileName(QString::fromStdString(path));
        QTest::mouseClick(window->form().m_btnFileSelect, Qt::LeftButton);
        ASSERT_TRUE(choose.waitAllAnswered(15000));
    }
    ASSERT_EQ(window->rows().size(), 2u);
    // The device reports are fed only once both rows' Dante state is Analyzing.
    ASSERT_TRUE(qtest::waitUntil(
        [&] {
            return std::all_of(window->rows().begin(), window->rows().end(),
                [](const auto& r) { return r->danteState() == DeviceObject::Analyzing; });
        },
        15000));
    // Each named device reports Dante and manufacturer major version 4; the expired-duration list
    // callback then ends the device list.
    for (const char* name : names) {
        DfaDeviceInfo device = dfutest::deviceNamed(name, "Bklyn2");
        device.dante_fw_version.major = 4;
        device.manf_sw_version.major = 4;
        dfutest::feed(DFA_ERR_NOERR, DFA_CBACK_INF_DEVICE, device);
    }
    dfutest::feed(DFA_ERR_DURATION_EXPIRE, DFA_CBACK_INF_DEVICE_LIST, dfutest::Empty{});
    ASSERT_TRUE(qtest::waitUntil([&] { return window->uiState() == FirmUpdateUI::UPDATE_UI_READY; }, 15000));
    for (const auto& row : window->rows()) {
        ASSERT_TRUE(row->modelChecked()) << row->deviceName().toStdString();
        ASSERT_TRUE(row->danteChecked()) << row->deviceName().toStdString();
    }

    log.clear();
    qtest::ModalDriver driver(30000);
    driver.pressButton(QStringLiteral("OK"));
    // Here the run is started from the Update button, not from start().
    QTest::mouseClick(window->form().m_btnUpdate, Qt::LeftButton);
    runToEnd();
    ASSERT_TRUE(driver.waitAllAnswered());
    EXPECT_EQ(runLines(), kFullOrder);
    EXPECT_EQ(messagesOf(driver), "UPDATE COMPLETED|Firmware update successfully completed.\n");
    for (const auto& row : window->rows()) {
        EXPECT_EQ(row->modelState(), DeviceObject::Done);
        EXPECT_EQ(row->danteState(), DeviceObject::Done);
    }
    // Each unit received the package's firmware whole.
    std::vector<std::string> stores;
    // Reads up to two STORED lines, each within 10 s, and skips every other line.
    for (std::string l; stores.size() < 2 && links.readLine(&l, 10000);)
        if (l.rfind("STORED ", 0) == 0)
            stores.push_back(l);
    ASSERT_EQ(stores.size(), 2u);
    for (const std::string& l : stores)
        EXPECT_NE(l.find(" ok"), std::string::npos) << l;
}

} // namespace
