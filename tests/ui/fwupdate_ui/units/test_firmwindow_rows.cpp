// The firmware update window's rows against simulated units in the
// namespace bed, through the real window and the real rack owner: a model
// whose analysis never uses update mode, and row units that go away while
// the window holds them.
#include "app/app_log.h"
#include "app/app_quilobject.h"
#include "app/app_rackobject.h"
#include "device/layouts/dev_devstate.h"
#include "tests/fwupdate/dfu/dfu_fixture.h"
#include "tests/fwupdate/package/fwpkg_fixture.h"
#include "tests/support/gui/gui_support.h"
#include "tests/support/gui/modal_driver.h"
#include "tests/support/netns.h"
#include "tests/support/rack_fixture.h"
#include "tests/support/unit_process.h"
#include "tests/ui/fwupdate_ui/dante_fakes.h"
#include "tests/ui/fwupdate_ui/units/firmwindow_bed.h"
#include "ui/fwupdate_ui/fw_firmupdateui.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace Quil;
using fwpkgtest::word;

qtest::UnitSpec unitAt(int host, int modelType, const std::string& name, const std::string& unitId)
{
    qtest::UnitSpec spec;
    spec.modelType = modelType;
    spec.host = host;
    spec.deviceName = name;
    spec.unitId = unitId;
    return spec;
}

class FirmWindowRows : public fwwindowtest::FirmWindowBed {
protected:
    // Chooses the package through the real dialog.
    static void choose(FirmUpdateUI* window, const std::string& path)
    {
        qtest::ModalDriver driver(kWaitMs);
        driver.typeFileName(QString::fromStdString(path));
        QTest::mouseClick(window->form().m_btnFileSelect, Qt::LeftButton);
        EXPECT_TRUE(driver.waitAllAnswered(kWaitMs));
    }
    static bool waitReady(const FirmUpdateUI& window)
    {
        return qtest::waitUntil([&] { return window.uiState() == FirmUpdateUI::UPDATE_UI_READY; }, 4 * kWaitMs);
    }
    uint64_t stat(size_t unit, const char* name) { return units[unit].stats()[name]; }
    // The row of the bed's unit, looked up each time: a row may go.
    static DeviceObject* rowOf(const FirmUpdateUI& window, qtest::UnitProcess& unit)
    {
        return window.rowByServiceName(keyOf(unit));
    }
    // The command links said a line that starts with head (read while the
    // event loop runs).
    bool linkSaid(const std::string& head, int ms)
    {
        return qtest::waitUntil(
            [&] {
                for (std::string line; links->readLine(&line, 0);)
                    if (line.rfind(head, 0) == 0)
                        return true;
                return false;
            },
            ms);
    }
    // A BroxL-D2 model package of V1.23.
    std::string modelPackage()
    {
        return package("model.bin", 16, "QuilBroxL-D2", word(fwpkgtest::version('V', 1, 23, 0)), firmwareEntries());
    }
    // Two BroxL-D2 units at V1.00, Stage A (unit 0) and Stage B, with the
    // command links their knobs say.
    bool startStages(const std::vector<std::string>& linkKnobs)
    {
        return startUnits(
            {unitAt(2, MODEL_BROXL_D2, "Stage A", "J002"), unitAt(3, MODEL_BROXL_D2, "Stage B", "J003")}, linkKnobs);
    }
    // The two stages and the window on the rack owner with the model
    // package, analysed and ready.
    void openReady(FirmUpdateUI* window, const std::vector<std::string>& linkKnobs)
    {
        ASSERT_TRUE(startStages(linkKnobs)) << error();
        const std::string package = modelPackage();
        window->init(&core());
        ASSERT_TRUE(qtest::showAndWait(window));
        choose(window, package);
        ASSERT_TRUE(waitReady(*window));
        ASSERT_EQ(window->rows().size(), 2u);
        for (const auto& row : window->rows())
            ASSERT_TRUE(row->modelChecked()) << row->deviceName().toStdString();
    }
    // A log line that starts with head.
    bool logged(const std::string& head) const
    {
        const auto lines = log.lines();
        return std::any_of(
            lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(head, 0) == 0; });
    }
};

} // namespace

// A third-generation unit is set up without update mode. A run-mode report
// that reaches the row being analysed (the answer to an earlier row's mode
// set, or another client's) never switches the unit into update mode, at
// the first analysis and after package reloads (the old row's unit was
// asked to leave update mode). The unit sends its report once the row is
// connected; its command link never names the unit, so the analysis waits
// through the engine's four asks, a second apart, when the report comes.
TEST_F(FirmWindowRows, ModelWithoutUpdateModeIsNeverSwitchedIntoIt)
{
    QTEST_IN_NETNS();
    ASSERT_TRUE(startUnits({unitAt(2, MODEL_BROXL_D3, "Stage A", "J002")},
        {"name=BroxL-D3,version=V1.00,protocols=tftp|xmodem-1k,fault=silent_name"}))
        << error();
    // The rack link is up before the window takes it, so it stays with the
    // window across reloads and a new row connects at once.
    const auto state = [&](int slot) { return rack->value(slot, kConnectionStatePath); };
    ASSERT_TRUE(qtest::waitUntil([&] { return state(1) == 2; }, 20000)) << state(1);
    const std::string package = this->package(
        "d3.bin", 16, "Brox-D3", fwpkgtest::swappedWord(fwpkgtest::version('V', 1, 23, 1)), {"fw=" + firmware});
    FirmUpdateUI window(nullptr, {}, createModelFirmUpdater);
    window.init(&core());
    ASSERT_TRUE(qtest::showAndWait(&window));
    // A machine stalled through the engine's asks ends an analysis before
    // the report: the package is chosen again, until two analyses got it.
    int reached = 0;
    for (int analysis = 1; analysis <= 5 && reached < 2; ++analysis) {
        SCOPED_TRACE(analysis);
        log.clear();
        choose(&window, package);
        ASSERT_TRUE(qtest::waitUntil([&] { return logged("scpAssociated "); }, kWaitMs)) << "the row never connected";
        ASSERT_TRUE(units[0].reportRunmode());
        const auto over = [&] { return window.uiState() == FirmUpdateUI::UPDATE_UI_READY; };
        qtest::waitUntil([&] { return log.has("received  updatemode(runmode) changed 0") || over(); }, 4 * kWaitMs);
        if (log.has("received  updatemode(runmode) changed 0"))
            ++reached;
        ASSERT_TRUE(waitReady(window));
        EXPECT_EQ(window.rows().size(), 1u);
        EXPECT_EQ(stat(0, "fwmode_on"), 0u) << "the unit was asked into update mode";
        EXPECT_EQ(units[0].runmode(), "normal");
    }
    EXPECT_EQ(reached, 2) << "the unit's report reached too few analyses";
}

namespace {

// When the row's unit goes away.
enum class GoneAt {
    WhileOpen, // the window holds it; the window is closed after it was lost
    DuringExit, // right after the window closed, while its units leave update mode
};

class FirmWindowGoneUnit : public FirmWindowRows, public ::testing::WithParamInterface<GoneAt> { };

} // namespace

// Row units that go away while the window holds them, or while the window
// takes them out of update mode as it closes, end as any unit that went
// away: once they return, their slots hold their model again and their
// links are up without the user's Connect. The row unit that stayed gets
// its link back.
TEST_P(FirmWindowGoneUnit, SlotsTakeTheUnitsAgainWhenTheyReturn)
{
    QTEST_IN_NETNS();
    // Slots 1 to 3 lose their units; slot 4's stays.
    std::vector<qtest::UnitSpec> specs;
    for (int n = 2; n <= 5; ++n)
        specs.push_back(unitAt(n, MODEL_BROXL_D2, "Stage " + std::to_string(n), "J00" + std::to_string(n)));
    ASSERT_TRUE(startUnits(specs, {"name=BroxL-D2,version=V1.00,protocols=xmodem-1k"})) << error();
    const auto state = [&](int slot) { return rack->value(slot, kConnectionStatePath); };
    const auto allUp = [&] {
        for (int slot = 1; slot <= 4; ++slot)
            if (core().modelType(slot) != MODEL_BROXL_D2 || state(slot) != 2)
                return false;
        return true;
    };
    const auto slotsText = [&] {
        std::string text;
        for (int slot = 1; slot <= 4; ++slot)
            text += " slot " + std::to_string(slot) + ": model " + std::to_string(core().modelType(slot)) + " link "
                + std::to_string(state(slot));
        return text;
    };
    ASSERT_TRUE(qtest::waitUntil(allUp, 20000)) << slotsText();
    constexpr size_t kGone = 3;
    const auto anyFound = [&] {
        QMap<QString, DeviceEntry> devices;
        core().getFoundDevices(&devices);
        for (size_t i = 0; i < kGone; ++i)
            if (devices.contains(QString::fromStdString(units[i].unitId() + "-" + units[i].mac())))
                return true;
        return false;
    };
    const auto goAway = [&] {
        for (size_t i = 0; i < kGone; ++i)
            units[i].kill();
    };
    const std::string package = modelPackage();
    {
        FirmUpdateUI window(nullptr, {}, createModelFirmUpdater);
        window.init(&core());
        ASSERT_TRUE(qtest::showAndWait(&window));
        choose(&window, package);
        ASSERT_TRUE(waitReady(window));
        ASSERT_EQ(units[0].runmode(), "update");
        if (GetParam() == GoneAt::WhileOpen) {
            goAway();
            ASSERT_TRUE(qtest::waitUntil([&] { return !anyFound(); }, 4 * kWaitMs)) << "never reported lost";
        }
        window.close();
    }
    if (GetParam() == GoneAt::DuringExit) {
        goAway();
        ASSERT_TRUE(qtest::waitUntil([&] { return !anyFound(); }, 4 * kWaitMs)) << "never reported lost";
    }
    for (size_t i = 0; i < kGone; ++i)
        ASSERT_TRUE(units.restart(i)) << units.error();
    EXPECT_TRUE(qtest::waitUntil(allUp, 4 * kWaitMs)) << slotsText();
}

INSTANTIATE_TEST_SUITE_P(Moments, FirmWindowGoneUnit, ::testing::Values(GoneAt::WhileOpen, GoneAt::DuringExit),
    [](const ::testing::TestParamInfo<GoneAt>& info) {
        return std::string(info.param == GoneAt::WhileOpen ? "WhileOpen" : "DuringExit");
    });

// A listed unit whose link drops while the window is ready keeps its row,
// Disconnected; the unit then goes away and comes back, and its row is
// found again and analysed anew: no second row, no "NEW DEVICE FOUND".
TEST_F(FirmWindowRows, ListedUnitWhoseLinkDropsKeepsItsRowAndIsFoundAgain)
{
    QTEST_IN_NETNS();
    FirmUpdateUI window(nullptr, {}, createModelFirmUpdater);
    openReady(&window, {"name=BroxL-D2,version=V1.00,protocols=xmodem-1k"});
    const std::string key = keyOf(units[0]).toStdString();
    qtest::ModalDriver boxes(kWaitMs);
    ASSERT_TRUE(units[0].fault(qtest::UnitFault::Close));
    ASSERT_TRUE(qtest::waitUntil(
        [&] { return !rowOf(window, units[0]) || rowOf(window, units[0])->modelState() == DeviceObject::Disconnected; },
        kWaitMs));
    DeviceObject* row = rowOf(window, units[0]);
    ASSERT_NE(row, nullptr) << "the row went with its link";
    EXPECT_EQ(row->danteState(), DeviceObject::Disconnected);
    EXPECT_EQ(row->rowFrame()->findChild<QLabel*>(QStringLiteral("modelState"))->text(), "       Disconnected");
    EXPECT_EQ(window.rows().size(), 2u);
    EXPECT_EQ(window.uiState(), FirmUpdateUI::UPDATE_UI_READY);
    EXPECT_TRUE(window.form().m_btnUpdate->isEnabled()) << "Stage B can still be updated";

    units[0].kill();
    ASSERT_TRUE(qtest::waitUntil([&] { return logged("Device Lost : " + key); }, 4 * kWaitMs));
    EXPECT_EQ(rowOf(window, units[0]), row) << "the lost unit's row went";
    ASSERT_TRUE(units.restart(0)) << units.error();
    ASSERT_TRUE(qtest::waitUntil([&] { return logged("Device Re-Found : " + key); }, 4 * kWaitMs));
    ASSERT_TRUE(qtest::waitUntil([&] { return row->isAssociated(); }, 4 * kWaitMs)) << "never connected again";
    ASSERT_TRUE(waitReady(window));
    EXPECT_EQ(window.rows().size(), 2u);
    EXPECT_EQ(row->modelState(), DeviceObject::Analyzed);
    EXPECT_FALSE(logged("Device Found New"));
    EXPECT_TRUE(boxes.seen().empty() && boxes.errors().isEmpty())
        << "a box opened: " << boxes.errors().join(QStringLiteral("; ")).toStdString();
}

// A unit whose link drops while the window waits for it to switch into
// update mode keeps its row, Disconnected, and the analysis ends with it:
// the window is ready with the other unit offered.
TEST_F(FirmWindowRows, LinkLostWhileItsUnitIsAnalysedEndsTheAnalysis)
{
    QTEST_IN_NETNS();
    ASSERT_TRUE(startStages({"name=BroxL-D2,version=V1.00,protocols=xmodem-1k"})) << error();
    // Stage A takes the mode set and holds its switch past the test.
    ASSERT_TRUE(units[0].modeDelay(600000, 0));
    const std::string package = modelPackage();
    FirmWindowTimings timings;
    timings.rows.updateModeMs = 600000;
    FirmUpdateUI window(nullptr, {}, createModelFirmUpdater, timings);
    window.init(&core());
    ASSERT_TRUE(qtest::showAndWait(&window));
    choose(&window, package);
    // Stage B is analysed: only Stage A holds the analysis.
    ASSERT_TRUE(qtest::waitUntil(
        [&] {
            return stat(0, "fwmode_on") > 0 && rowOf(window, units[1])
                && rowOf(window, units[1])->modelState() == DeviceObject::Analyzed;
        },
        4 * kWaitMs));
    ASSERT_EQ(window.uiState(), FirmUpdateUI::UPDATE_UI_DEVICE_ANALYZING);
    ASSERT_TRUE(units[0].fault(qtest::UnitFault::Close));
    ASSERT_TRUE(waitReady(window)) << "the analysis waited for the lost link";
    ASSERT_EQ(window.rows().size(), 2u);
    EXPECT_EQ(rowOf(window, units[0])->modelState(), DeviceObject::Disconnected);
    EXPECT_EQ(rowOf(window, units[1])->modelState(), DeviceObject::Analyzed);
    EXPECT_TRUE(window.form().m_btnUpdate->isEnabled());
}

namespace {

// How Stage A's unit loses its update-mode link while its job writes.
enum class LinkLoss {
    Closed, // its rack-side process closes the link
    Gone, // the whole unit goes: no link, no announcements
    ClosedThenYes, // closed while the cancel question is open, then Yes
    ClosedThenNo, // the same, then No
};

class FirmWindowLinkLoss : public FirmWindowRows, public ::testing::WithParamInterface<LinkLoss> { };

} // namespace

// Stage A's unit loses its link in the middle of its write (its command
// link never finishes the write by itself): its job ends failed at once,
// its row stays listed with both states Disconnected, Stage B is updated
// (after Yes it is cancelled) and the run ends with its box. The window
// can then be closed.
TEST_P(FirmWindowLinkLoss, RunEndsAndTheRowStaysListed)
{
    QTEST_IN_NETNS();
    const LinkLoss loss = GetParam();
    const std::string knobs = "name=BroxL-D2,version=V1.00,protocols=xmodem-1k,expect=" + firmware;
    FirmUpdateUI window(nullptr, {}, createModelFirmUpdater);
    openReady(&window, {knobs + ",fault=write_silent", knobs});
    const std::string key = keyOf(units[0]).toStdString();
    DeviceObject* a = rowOf(window, units[0]);
    DeviceObject* b = rowOf(window, units[1]);
    const uint aId = a->id();
    log.clear();
    QTest::mouseClick(window.form().m_btnUpdate, Qt::LeftButton);
    ASSERT_TRUE(linkSaid("STORED " + units[0].address() + " ", 4 * kWaitMs)) << "Stage A's file never arrived";
    ASSERT_NE(a->modelUpdateState(), DeviceObject::Failed) << "Stage A's job ended before its link went";

    const bool asked = loss == LinkLoss::ClosedThenYes || loss == LinkLoss::ClosedThenNo;
    const bool yes = loss == LinkLoss::ClosedThenYes;
    const auto lost = [&] {
        return qtest::waitUntil(
                   [&] { return !window.rowById(aId) || a->modelState() == DeviceObject::Disconnected; }, kWaitMs)
            && window.rowById(aId) == a;
    };
    qtest::ModalDriver boxes(4 * kWaitMs);
    if (asked) {
        QStringList answers{yes ? QStringLiteral("Yes") : QStringLiteral("No")};
        if (yes)
            answers << QStringLiteral("OK");
        EXPECT_TRUE(boxes.clickHoldingMessage(
            window.form().m_btnCancel,
            [&] {
                EXPECT_TRUE(units[0].fault(qtest::UnitFault::Close));
                EXPECT_TRUE(lost()) << "the row went with its link";
                EXPECT_EQ(a->modelUpdateState(), DeviceObject::Failed);
                EXPECT_FALSE(logged("======= updateStarted Model " + std::to_string(b->id())))
                    << "Stage B's job started under the question";
            },
            answers));
    } else {
        if (loss == LinkLoss::Gone)
            units[0].kill();
        else
            ASSERT_TRUE(units[0].fault(qtest::UnitFault::Close));
        ASSERT_TRUE(lost()) << "the row went with its link";
        boxes.pressButton(QStringLiteral("OK"));
    }
    if (!yes && asked)
        boxes.pressButton(QStringLiteral("OK"));
    EXPECT_EQ(a->modelUpdateState(), DeviceObject::Failed);
    ASSERT_TRUE(boxes.waitAllAnswered(8 * kWaitMs)) << "the run never ended";
    ASSERT_FALSE(boxes.seen().empty());
    EXPECT_EQ(boxes.seen().back().title + "|" + boxes.seen().back().text,
        "CAUTION|Firmware Update failed for device(s) .\nCheck network connection and try again.");
    if (yes) {
        EXPECT_EQ(b->modelUpdateState(), DeviceObject::Cancelled);
    } else {
        EXPECT_EQ(b->modelUpdateState(), DeviceObject::Finished);
        EXPECT_EQ(b->modelState(), DeviceObject::Done);
    }
    ASSERT_TRUE(waitReady(window));
    // Discovery's loss comes once the unit's announcements have aged,
    // during the run or after it.
    if (loss == LinkLoss::Gone) {
        EXPECT_TRUE(qtest::waitUntil([&] { return logged("Device Lost : " + key); }, 4 * kWaitMs));
    }
    ASSERT_EQ(window.rows().size(), 2u);
    EXPECT_EQ(rowOf(window, units[0]), a);
    EXPECT_EQ(a->modelState(), DeviceObject::Disconnected);
    EXPECT_EQ(a->danteState(), DeviceObject::Disconnected);
    EXPECT_FALSE(logged("[ERROR] modelCallback : no device id"));

    qtest::ModalDriver close(kWaitMs);
    close.pressButton(QStringLiteral("Yes"));
    window.close();
    ASSERT_TRUE(close.waitAllAnswered(kWaitMs));
    EXPECT_EQ(close.seen().front().title.toStdString(), "CONFIRMATION");
    EXPECT_FALSE(window.isVisible());
}

INSTANTIATE_TEST_SUITE_P(Ways, FirmWindowLinkLoss,
    ::testing::Values(LinkLoss::Closed, LinkLoss::Gone, LinkLoss::ClosedThenYes, LinkLoss::ClosedThenNo),
    [](const ::testing::TestParamInfo<LinkLoss>& info) {
        switch (info.param) {
        case LinkLoss::Closed:
            return std::string("Closed");
        case LinkLoss::Gone:
            return std::string("Gone");
        case LinkLoss::ClosedThenYes:
            return std::string("ClosedThenYes");
        default:
            return std::string("ClosedThenNo");
        }
    });
