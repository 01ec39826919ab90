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
    const std::string package
        = this->package("model.bin", 16, "QuilBroxL-D2", word(fwpkgtest::version('V', 1, 23, 0)), firmwareEntries());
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
