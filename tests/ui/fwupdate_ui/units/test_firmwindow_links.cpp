// The firmware update window's links at the analysis start, with simulated
// units in the namespace bed: a unit that keeps one command link at a time
// and lets an earlier link go late (also one that then takes the row's last
// try slowly), and a unit slow to associate whose rack link is still coming
// up when the window asks it to close. Each is met when
// the window starts its analysis and when a window is opened again right
// after the last one closed (taking over the link the last one's end still
// asks for). A rack link that is down with a connect asked of it, not yet
// taken, is met as the analysis starts. What is counted is what the window
// did on each pass of the event loop, not how long it took.
#include "app/app_quilobject.h"
#include "device/layouts/dev_devstate.h"
#include "tests/support/gui/gui_support.h"
#include "tests/support/gui/modal_driver.h"
#include "tests/ui/fwupdate_ui/units/firmwindow_bed.h"
#include "ui/fwupdate_ui/fw_firmanalysis.h"
#include "ui/fwupdate_ui/fw_firmupdateui.h"
#include "ui/fwupdate_ui/fw_scpthread.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

namespace {

using namespace Quil;
using fwpkgtest::word;

const uint32_t kV123a = fwpkgtest::version('V', 1, 23, 0);
const char* const kCommandLink = "name=BroxL-D2,version=V1.00,protocols=xmodem-1k";

// When the unit meets the window.
enum class Meet {
    AnalysisStart, // the window's analysis starts
    Reopen, // a window opened right after the last one closed
};

const char* meetName(Meet meet)
{
    return meet == Meet::AnalysisStart ? "AnalysisStart" : "Reopen";
}

class FirmWindowLinks : public fwwindowtest::FirmWindowBed {
protected:
    // The unit of Stage A: unit number 2.
    static constexpr int kUnitNumber = 2;

    bool startStageA()
    {
        qtest::UnitSpec spec;
        spec.modelType = MODEL_BROXL_D2;
        spec.host = 2;
        spec.deviceName = "Stage A";
        spec.unitId = "J002";
        if (!startUnits({spec}, {kCommandLink}))
            return false;
        if (core().findSlotByDeviceId(&m_slot, kUnitNumber) < 0 || m_slot < 0) {
            m_error = "no rack slot for the unit";
            return false;
        }
        return true;
    }
    int32_t linkState() { return rack->value(m_slot, kConnectionStatePath); }
    bool waitLinkState(int32_t state, int ms = 20000)
    {
        return qtest::waitUntil([&] { return linkState() == state; }, ms);
    }
    std::unique_ptr<FirmUpdateUI> open()
    {
        FirmWindowTimings t;
        t.rows.updateModeMs = 1500;
        auto window = std::make_unique<FirmUpdateUI>(nullptr, Qt::WindowFlags(), createModelFirmUpdater, t);
        window->init(&core());
        EXPECT_TRUE(qtest::showAndWait(window.get()));
        return window;
    }
    // "Select" with the model package; returns once the window has taken
    // it and started its analysis, without running the event loop further.
    void choose(FirmUpdateUI* window)
    {
        if (m_package.empty())
            m_package = package("model.bin", 16, "QuilBroxL-D2", word(kV123a), firmwareEntries());
        qtest::ModalDriver driver(kWaitMs);
        driver.typeFileName(QString::fromStdString(m_package));
        QTest::mouseClick(window->form().m_btnFileSelect, Qt::LeftButton);
        EXPECT_EQ(driver.pendingAnswers(), 0u);
    }
    // What the window did on each pass of the event loop until it was ready.
    struct Passes {
        int count = 0;
        // Passes on which the row's own link was open or opening while the
        // rack link was up or coming up.
        int besideRackLink = 0;
        int32_t rackLinkThen = -1; // the rack link's state at the first such pass
        // Passes on which the rack link was up with no close asked of it.
        int upUnasked = 0;
    };
    // A window that asks on its next look at the link leaves it up unasked
    // for the passes of one link poll (20 ms); a window that waits for its
    // next ask leaves it so for hundreds.
    static constexpr int kFewPasses = 100;
    // onPass runs first on every pass.
    bool waitReadyCounting(const FirmUpdateUI& window, Passes* passes, const std::function<void()>& onPass = {})
    {
        return qtest::waitUntil(
            [&] {
                if (onPass)
                    onPass();
                ++passes->count;
                const int32_t rackLink = linkState();
                if (rackLink == stateValue(ConnectionState::Connected) && rack->value(m_slot, kDisconnectReqPath) != 1)
                    ++passes->upUnasked;
                for (const auto& row : window.rows()) {
                    const bool rowLink = row->isConnecting() || row->isAssociated();
                    if (row->unitNumber() == kUnitNumber && rowLink
                        && rackLink != stateValue(ConnectionState::Disconnected)) {
                        if (passes->besideRackLink++ == 0)
                            passes->rackLinkThen = rackLink;
                    }
                }
                return window.uiState() == FirmUpdateUI::UPDATE_UI_READY;
            },
            4 * kWaitMs);
    }
    // The unit is offered: listed under "Updatable Devices", analysed.
    static void expectOffered(const FirmUpdateUI& window)
    {
        const DeviceObject* row = window.rowByDeviceName(QStringLiteral("Stage A"));
        ASSERT_NE(row, nullptr) << "the unit is not listed";
        EXPECT_TRUE(row->isSelectable(false));
        EXPECT_EQ(row->modelVersion(), "V1.00");
        EXPECT_TRUE(row->modelChecked());
        EXPECT_TRUE(window.form().m_btnUpdate->isEnabled());
    }
    // Counts the row's links that went before it was analysed, from now on.
    static void countRowLinksLost(const FirmUpdateUI& window, int* lost)
    {
        ASSERT_EQ(window.rows().size(), 1u);
        QObject::connect(window.rows()[0]->connection(), &ScpClientThread_fwUpdate::disconnected, &window,
            [lost](uint) { ++*lost; });
    }
    int logCount(const std::string& text)
    {
        const auto lines = log.lines();
        return static_cast<int>(std::count(lines.begin(), lines.end(), text));
    }
    uint64_t slowReads() { return units[0].stats()["slow_reads"]; }
    bool slowRead(bool on) { return units[0].ask(on ? "SLOWREAD on" : "SLOWREAD off", "OK SLOWREAD") == "OK SLOWREAD"; }
    // Closes the first window once it is ready, and returns once its end
    // is on its way.
    void closeFirst(std::unique_ptr<FirmUpdateUI>& first)
    {
        first->close();
        first.reset();
    }

    int m_slot = -1;
    std::string m_package;
};

// A unit of one link that lets its earlier link go this late.
struct OneLinkCase {
    Meet meet;
    int lagMs;
};

class FirmWindowOneLink : public FirmWindowLinks, public ::testing::WithParamInterface<OneLinkCase> { };

// A unit slow to associate: it ends its association this long after the
// window's analysis started.
struct SlowLinkCase {
    Meet meet;
    int associationMs;
};

class FirmWindowSlowLink : public FirmWindowLinks, public ::testing::WithParamInterface<SlowLinkCase> { };

} // namespace

// The unit refuses the row's link while it still holds the link the window
// closed (the rack's, or the last window's row): the row tries again after a
// pause, within its three retries, and the present unit is offered.
TEST_P(FirmWindowOneLink, PresentUnitIsOffered)
{
    QTEST_IN_NETNS();
    const OneLinkCase c = GetParam();
    ASSERT_TRUE(startStageA()) << error();
    ASSERT_TRUE(waitLinkState(stateValue(ConnectionState::Connected)));
    std::unique_ptr<FirmUpdateUI> window;
    if (c.meet == Meet::AnalysisStart) {
        // The rack's link is the unit's one link now.
        ASSERT_TRUE(units[0].oneLink(true, c.lagMs));
        log.clear();
        window = open();
        choose(window.get());
    } else {
        auto first = open();
        choose(first.get());
        ASSERT_TRUE(qtest::waitUntil([&] { return first->uiState() == FirmUpdateUI::UPDATE_UI_READY; }, kWaitMs));
        // Only the row's link is open now: the window took the rack's.
        ASSERT_TRUE(units[0].oneLink(true, c.lagMs));
        closeFirst(first);
        log.clear();
        window = open();
        choose(window.get());
    }
    int refused = 0;
    countRowLinksLost(*window, &refused);
    Passes passes;
    ASSERT_TRUE(waitReadyCounting(*window, &passes)) << meetName(c.meet) << " " << c.lagMs;
    SCOPED_TRACE(std::string(meetName(c.meet)) + " " + std::to_string(c.lagMs) + " ms");
    expectOffered(*window);
    // Each refused try sends the next after a pause: a unit that holds its
    // earlier link this long refuses more than the first. (A shorter hold
    // may be over before the row's first try on a loaded machine.)
    if (c.lagMs >= 1000) {
        EXPECT_GT(refused, 0) << "the unit never refused the row";
    }
    EXPECT_EQ(passes.besideRackLink, 0) << "rack link state " << passes.rackLinkThen;
}

// The unit refuses the row's link until its last paced try, and takes that
// try longer to associate than the 3 s a bound started before the try's 2 s
// pause would leave, though less than the row's whole 5 s: the try has the
// whole bound, and the unit is offered.
TEST_F(FirmWindowLinks, LastPacedTryHasTheRowsWholeBound)
{
    QTEST_IN_NETNS();
    ASSERT_TRUE(startStageA()) << error();
    ASSERT_TRUE(waitLinkState(stateValue(ConnectionState::Connected)));
    // The rack's link is the unit's one link, and the unit holds it after it
    // closes for longer than the test runs: every try of the row is refused
    // until the test lets it go.
    ASSERT_TRUE(units[0].oneLink(true, 600000));
    auto window = open();
    choose(window.get());
    int refused = 0;
    countRowLinksLost(*window, &refused);
    int links = 0;
    QObject::connect(window->rows()[0]->connection(), &ScpClientThread_fwUpdate::connected, window.get(),
        [&links](uint) { ++links; });
    // The first try and the first two retries are refused: the last retry
    // waits out its pause now. Nothing below runs the event loop until the
    // unit is set, so the pause cannot end first.
    ASSERT_TRUE(qtest::waitUntil([&] { return refused == DEVOBJ_CONNECT_RETRIES; }, 4 * kWaitMs)) << refused;
    const int linksBefore = links;
    // The last try is taken, and its negotiation held until the test lets
    // it go.
    ASSERT_TRUE(units[0].stall(600000));
    ASSERT_TRUE(units[0].oneLink(false));
    ASSERT_TRUE(qtest::waitUntil([&] { return links > linksBefore; }, kWaitMs)) << "the last try never connected";
    constexpr int kAssociationMs = 3500;
    racktest::RackFixture::spinFor(kAssociationMs);
    ASSERT_TRUE(units[0].stall(0));
    Passes passes;
    ASSERT_TRUE(waitReadyCounting(*window, &passes));
    expectOffered(*window);
    EXPECT_EQ(refused, DEVOBJ_CONNECT_RETRIES) << "the last try's link was cut";
}

// The rack link is still associating when the window asks it to close, so
// the link drops the request: the window asks again until the link is
// down, and the row never connects while the rack link is up or coming up.
// The unit is offered, and the window's end gives the link back.
TEST_P(FirmWindowSlowLink, RowNeverConnectsBesideTheRackLink)
{
    QTEST_IN_NETNS();
    const SlowLinkCase c = GetParam();
    SCOPED_TRACE(std::string(meetName(c.meet)) + " " + std::to_string(c.associationMs) + " ms");
    ASSERT_TRUE(startStageA()) << error();
    ASSERT_TRUE(waitLinkState(stateValue(ConnectionState::Connected)));
    const uint64_t readsBefore = slowReads();
    std::unique_ptr<FirmUpdateUI> window;
    if (c.meet == Meet::AnalysisStart) {
        window = open();
        ASSERT_TRUE(slowRead(true));
        // The rack link comes up anew, as after the user's Connect.
        ASSERT_GE(core().disconnectSlot(m_slot), 0);
        ASSERT_TRUE(waitLinkState(stateValue(ConnectionState::Disconnected)));
        ASSERT_GE(core().connectSlot(m_slot, false), 0);
    } else {
        auto first = open();
        choose(first.get());
        ASSERT_TRUE(qtest::waitUntil([&] { return first->uiState() == FirmUpdateUI::UPDATE_UI_READY; }, kWaitMs));
        ASSERT_EQ(linkState(), stateValue(ConnectionState::Disconnected));
        ASSERT_TRUE(slowRead(true));
        // Its end asks for the rack link once the unit has left update mode.
        closeFirst(first);
        window = open();
    }
    // The rack link associates: it reads the unit's parameters.
    ASSERT_TRUE(qtest::waitUntil([&] { return slowReads() > readsBefore; }, kWaitMs));
    ASSERT_EQ(linkState(), stateValue(ConnectionState::Connecting));
    log.clear();
    choose(window.get());
    // The unit ends its association this long after the analysis started.
    QElapsedTimer analysis;
    analysis.start();
    bool associating = true;
    const auto endAssociation = [&] {
        if (associating)
            associating = !slowRead(false);
    };
    Passes passes;
    const bool ready = waitReadyCounting(*window, &passes, [&] {
        if (analysis.elapsed() >= c.associationMs)
            endAssociation();
    });
    endAssociation();
    ASSERT_TRUE(ready);
    EXPECT_GE(analysis.elapsed(), c.associationMs) << "ready while the rack link still associated";
    expectOffered(*window);
    EXPECT_EQ(passes.besideRackLink, 0) << "of " << passes.count << " passes; rack link state " << passes.rackLinkThen;
    EXPECT_LE(passes.upUnasked, kFewPasses) << "of " << passes.count << " passes the rack link was up, no close asked";
    EXPECT_EQ(linkState(), stateValue(ConnectionState::Disconnected));
    EXPECT_EQ(logCount("[ERROR] rack link of slot " + std::to_string(m_slot) + " still up"), 0);
    EXPECT_EQ(units[0].runmode(), "update");
    EXPECT_EQ(window->suspendedSlots(), QList<int>{m_slot});
    window.reset();
    // Given back by the window's end, without the user's Connect.
    EXPECT_TRUE(waitLinkState(stateValue(ConnectionState::Connected), 4 * kWaitMs)) << linkState();
    EXPECT_EQ(units[0].runmode(), "normal");
}

// The rack link is down, and a connect is asked of it (as the rack owner's
// reconnect does) just as the analysis starts, before the link takes it: the
// link is on its way up, the window closes it, and the row connects only
// once it is down. The unit is offered, and the window's end gives the link
// back.
TEST_F(FirmWindowLinks, RowNeverConnectsBesideAPendingRackConnect)
{
    QTEST_IN_NETNS();
    ASSERT_TRUE(startStageA()) << error();
    ASSERT_TRUE(waitLinkState(stateValue(ConnectionState::Connected)));
    std::unique_ptr<FirmUpdateUI> window = open();
    ASSERT_GE(core().disconnectSlot(m_slot), 0);
    ASSERT_TRUE(waitLinkState(stateValue(ConnectionState::Disconnected)));
    // Asked on the analysis' start, before it looks at the rack links; the
    // link takes the request on a later pass of the event loop.
    bool asked = false;
    bool pendingWhenAsked = false;
    QObject::connect(window->analysis(), &FirmAnalysis::stateChanged, window.get(), [&](FirmAnalysis::State state) {
        if (asked || state != FirmAnalysis::State::Analyzing)
            return;
        asked = true;
        pendingWhenAsked = core().connectSlot(m_slot, false) >= 0
            && linkState() == stateValue(ConnectionState::Disconnected) && rack->value(m_slot, kConnectReqPath) == 1;
    });
    log.clear();
    choose(window.get());
    ASSERT_TRUE(asked) << "the analysis did not start";
    ASSERT_TRUE(pendingWhenAsked) << "the connect was not pending as the analysis started";
    Passes passes;
    ASSERT_TRUE(waitReadyCounting(*window, &passes));
    expectOffered(*window);
    EXPECT_EQ(passes.besideRackLink, 0) << "of " << passes.count << " passes; rack link state " << passes.rackLinkThen;
    EXPECT_EQ(linkState(), stateValue(ConnectionState::Disconnected));
    EXPECT_EQ(logCount("[ERROR] rack link of slot " + std::to_string(m_slot) + " still up"), 0);
    EXPECT_EQ(window->suspendedSlots(), QList<int>{m_slot});
    window.reset();
    EXPECT_TRUE(waitLinkState(stateValue(ConnectionState::Connected), 4 * kWaitMs)) << linkState();
}

INSTANTIATE_TEST_SUITE_P(Lags, FirmWindowOneLink,
    ::testing::Values(OneLinkCase{Meet::AnalysisStart, 100}, OneLinkCase{Meet::AnalysisStart, 1500},
        OneLinkCase{Meet::Reopen, 100}, OneLinkCase{Meet::Reopen, 1500}, OneLinkCase{Meet::Reopen, 2500}),
    [](const ::testing::TestParamInfo<OneLinkCase>& info) {
        return std::string(meetName(info.param.meet)) + std::to_string(info.param.lagMs) + "ms";
    });

INSTANTIATE_TEST_SUITE_P(Associations, FirmWindowSlowLink,
    ::testing::Values(SlowLinkCase{Meet::AnalysisStart, 1500}, SlowLinkCase{Meet::AnalysisStart, 4600},
        SlowLinkCase{Meet::Reopen, 1500}, SlowLinkCase{Meet::Reopen, 4000}, SlowLinkCase{Meet::Reopen, 4600}),
    [](const ::testing::TestParamInfo<SlowLinkCase>& info) {
        return std::string(meetName(info.param.meet)) + std::to_string(info.param.associationMs) + "ms";
    });
