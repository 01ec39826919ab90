// The update run with the real Mavik updater, its manager and workgroup
// document against session peers on [::1] (the PC adapter the namespace
// bed's): Cancel then Yes during a job that still moves, during one whose
// final result was lost, before the job's first progress and while a unit
// holds its figure, each with a row of two members; a job that ends while
// the question is open, answered Yes or No; rows that no member matches at
// the start, and what the application log says about them.
#include "fwupdate/workgroup/wg_document.h"
#include "tests/fwupdate/mavikmgr/mavik_beat.h"
#include "tests/fwupdate/workgroup/wg_fixture.h"
#include "tests/fwupdate/workgroup/wg_session_fixture.h"
#include "tests/support/netns.h"
#include "tests/ui/fwupdate_ui/run/firmrun_fixture.h"
#include "ui/fwupdate_ui/fw_mavikupdater.h"
#include "ui/fwupdate_ui/fw_updaterfactory.h"

#include <QDir>
#include <QProgressBar>

#include <net/if.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Quil;

constexpr char kUnitA[] = "J001-Valdor-Mavik-D-A1B2C3";
constexpr char kUnitB[] = "J002-Valdor-Mavik-D-A1B2C4";
constexpr uint64_t kDevA1 = 0xa1b2c3d4e5f60000ull;
constexpr uint64_t kDevA2 = 0xa1b2c3d4e5f70000ull;
constexpr uint64_t kDevB = 0xa1b2c3d4e5f80000ull;

struct Beat {
    uint64_t dev = 0;
    std::string id;
    uint16_t port = 0;
    // No session with any PC: beating all the time, a unit that said
    // otherwise once the job had picked it would be intercepted instead.
    uint16_t status = 0;
    uint64_t held = 0;
    WG::HeartbeatInfo record(uint32_t scope) const
    {
        return maviktest::unitBeat(dev, QString::fromStdString(id), port, status, held, scope);
    }
};

class FirmRunMavik : public firmrun::RunBed {
protected:
    void TearDown() override
    {
        resetBed();
        firmrun::RunBed::TearDown();
        mavikManagerTimes() = MavikManagerTimes();
    }

    // No window and no units, as before analyse(): the next case of a table
    // starts afresh.
    void resetBed()
    {
        beater.stop();
        QObject::disconnect(&beater, nullptr, nullptr, nullptr);
        window.reset();
        linkUnits.clear();
        a1.reset();
        a2.reset();
        b1.reset();
        beats.clear();
    }

    // A package newer than the units, the window for it, row A with the
    // units a1 and a2 as its two members and row B with one member that
    // never runs (with unitB, the unit b1 that can); both rows analysed
    // through the updater's waiting-start. The manager ticks every tickMs.
    // With linkA, row A's update-mode link is up to a unit of its own
    // (linkUnits[0]).
    void analyse(int tickMs = 50, bool unitB = false, bool linkA = false)
    {
        mavikManagerTimes().tickMs = tickMs;
        mavikManagerTimes().readyTicks = 400; // 20 s for the sessions on a loaded machine
        const std::string src = work.file("src");
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(src)));
        ASSERT_TRUE(qtest::writeFile(src + "/updater_contents.xml",
            "<MAVIK-D>\n<ATTRIBUTE><UPDATE_PACKAGE_VERSION VALUE=\"2.05\"/><REBOOT_AFTER_UPDATE VALUE=\"1\"/>"
            "</ATTRIBUTE>\n</MAVIK-D>\n"));
        ASSERT_TRUE(qtest::writeFile(src + "/main.bin", std::string(3000, 'f')));
        const std::string zip = work.file("MavikFW.zip");
        ASSERT_EQ(qtest::runCommand("cd '" + src
                      + "' && /usr/bin/python3 -c 'import sys,zipfile; z=zipfile.ZipFile(sys.argv[1],\"w\");"
                        " [z.write(n) for n in sys.argv[2:]]; z.close()' '"
                      + zip + "' updater_contents.xml main.bin"),
            0);
        packageFile = QString::fromStdString(zip);
        packageVersion = QStringLiteral("2.05");
        factory = createModelFirmUpdater;
        makeWindow(MODEL_MAVIK_D);
        mavik = dynamic_cast<ModelFirmUpdater_Mavik*>(window->modelUpdater());
        ASSERT_NE(mavik, nullptr);
        ASSERT_TRUE(qtest::waitUntil([&] { return mavik->engine()->document() != nullptr; }));

        scope = if_nametoindex(qtest::NetnsBed::kLocalInterface);
        a1 = std::make_unique<wgtest::Unit>(std::vector<std::string>{}, kDevA1);
        a2 = std::make_unique<wgtest::Unit>(std::vector<std::string>{}, kDevA2);
        ASSERT_NE(a1->port, 0);
        ASSERT_NE(a2->port, 0);
        if (unitB) {
            b1 = std::make_unique<wgtest::Unit>(std::vector<std::string>{}, kDevB);
            ASSERT_NE(b1->port, 0);
        }
        // Row B's unit is listed first: row A's second member reports after
        // the analysis has ended.
        beats = {{kDevB, kUnitB, static_cast<uint16_t>(b1 ? b1->port : 0)},
            {kDevA1, kUnitA, static_cast<uint16_t>(a1->port)}, {kDevA2, kUnitA, static_cast<uint16_t>(a2->port)}};
        QObject::connect(&beater, &QTimer::timeout, [this] {
            for (const Beat& b : beats)
                doc().onHeartbeat(b.record(scope));
            // A unit whose output nobody reads stops answering.
            if (a1)
                a1->drain();
            if (a2)
                a2->drain();
            if (b1)
                b1->drain();
        });
        beater.start(20);
        for (const char* name : {kUnitA, kUnitB}) {
            DeviceObject* row = FirmRunAccess::addRow(
                *window, QString::fromLatin1(name), true, false, QStringLiteral("127.0.0.1"), false);
            ASSERT_NE(row, nullptr);
            if (linkA && std::string(name) == kUnitA) {
                ASSERT_TRUE(link(row, linkUnit(kUnitA)));
            }
            row->setDanteVersion(QStringLiteral("4.1.2"), 0);
            row->danteAnalyzed(true);
        }
        FirmRunAccess::requestSetup(*window);
        ASSERT_TRUE(qtest::waitUntil([&] { return window->uiState() == FirmUpdateUI::UPDATE_UI_READY; }, 20000));
        for (const auto& row : window->rows())
            ASSERT_TRUE(row->modelChecked()) << row->deviceName().toStdString();
    }

    WG::WorkgroupManagerDoc& doc() { return *mavik->engine()->document(); }

    // "Update": row A's job opens its members' sessions and starts both.
    void startRowA()
    {
        start();
        ASSERT_EQ(window->runningSide(), FirmUpdateUI::RunSide::Model);
        reachSessions();
    }

    // Row A's members reach their sessions and get their starts.
    void reachSessions()
    {
        const auto withSession = [&] {
            const auto members = doc().snapshot(false);
            return members.size() == 2
                && std::all_of(members.begin(), members.end(), [](const WG::WorkgroupMember& m) { return m.session; });
        };
        ASSERT_TRUE(told(*a1, "MSG 1 1/0")) << said(*a1);
        ASSERT_TRUE(told(*a2, "MSG 1 1/0")) << said(*a2);
        ASSERT_TRUE(qtest::waitUntil(withSession, 20000));
        for (size_t i : {1, 2}) {
            beats[i].status = 3; // the unit holds the PC's id
            beats[i].held = doc().ownWorkgroupId();
        }
        ASSERT_TRUE(told(*a1, "MSG 1 3/0")) << said(*a1);
        ASSERT_TRUE(told(*a2, "MSG 1 3/0")) << said(*a2);
    }

    // Row B's unit b1 reaches its session and gets its start.
    void reachSessionB()
    {
        ASSERT_TRUE(told(*b1, "MSG 1 1/0")) << said(*b1);
        const auto withSession = [&] {
            const auto members = doc().snapshot(false);
            return std::any_of(members.begin(), members.end(),
                [](const WG::WorkgroupMember& m) { return m.deviceId == kDevB && m.session; });
        };
        ASSERT_TRUE(qtest::waitUntil(withSession, 20000));
        beats[0].status = 3;
        beats[0].held = doc().ownWorkgroupId();
        ASSERT_TRUE(told(*b1, "MSG 1 3/0")) << said(*b1);
    }

    // Row B's job, running, updates its unit b1 to the end; the run's end
    // box is answered.
    void updateRowB(qtest::ModalDriver* boxes)
    {
        DeviceObject* b = window->rows()[1].get();
        reachSessionB();
        b1->say("unit 3/1 b22=100");
        ASSERT_TRUE(qtest::waitUntil([&] { return b->modelUpdateState() == DeviceObject::Writing; }, 20000));
        boxes->pressButton(QStringLiteral("OK"));
        b1->say("unit 3/3 result=0");
        ASSERT_TRUE(boxes->waitAllAnswered(30000));
    }

    // Row A writes and Cancel is clicked; while the question is open row A's
    // units write to the end and send their results, so row A's job ends
    // under it, and no job is started for row B. Then the answers.
    void endRowAUnderTheQuestion(qtest::ModalDriver* boxes, const QStringList& answers)
    {
        startRowA();
        a1->say("unit 3/1 b22=40");
        a2->say("unit 3/1 b22=60");
        DeviceObject* a = window->rows()[0].get();
        DeviceObject* b = window->rows()[1].get();
        ASSERT_TRUE(qtest::waitUntil([&] { return a->modelUpdateState() == DeviceObject::Writing; }, 20000));
        auto* bar = a->rowFrame()->findChild<QProgressBar*>(QStringLiteral("modelBar"));
        ASSERT_NE(bar, nullptr);
        cancelHoldingQuestion(
            boxes,
            [&] {
                a1->say("unit 3/1 b22=100");
                a2->say("unit 3/1 b22=100");
                ASSERT_TRUE(qtest::waitUntil([&] { return bar->value() == 100; }, 20000)) << "progress not shown";
                a1->say("unit 3/3 result=0");
                a2->say("unit 3/3 result=0");
                ASSERT_TRUE(qtest::waitUntil([&] { return a->modelUpdateState() == DeviceObject::Finished; }, 20000));
                EXPECT_EQ(window->runningSide(), FirmUpdateUI::RunSide::None);
                EXPECT_EQ(b->modelUpdateState(), DeviceObject::Waiting);
                EXPECT_EQ(logged("======= updateStarted Model " + std::to_string(b->id())), 0)
                    << "row B's job started under the question";
            },
            answers);
    }

    // The question, answered Yes, then the run's end message.
    static void answerCancelThenEnd(qtest::ModalDriver* boxes)
    {
        boxes->pressButton(QStringLiteral("Yes"));
        boxes->pressButton(QStringLiteral("OK"));
    }
    static std::string cancelQuestion()
    {
        return "CONFIRMATION|Cancel update ?\nThis will cancel the update of all waiting devices.\n";
    }

    // The beater keeps every line the units print.
    static bool saw(const wgtest::Unit& unit, const std::string& prefix)
    {
        return std::any_of(
            unit.lines.begin(), unit.lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }
    static bool told(const wgtest::Unit& unit, const std::string& prefix)
    {
        return qtest::waitUntil([&] { return saw(unit, prefix); }, 20000);
    }
    // The unit's messages without the keep-alives.
    static std::string said(const wgtest::Unit& unit)
    {
        std::string out;
        for (const std::string& l : unit.lines)
            if (l.rfind("MSG", 0) == 0 && l.find(" 0/1 ") == std::string::npos)
                out += l.substr(0, l.find(" total")) + "; ";
        return out;
    }

    // The model update states the row went through, from the log.
    std::vector<int> modelStates(const DeviceObject& row) const
    {
        const std::string mark
            = "###### DEVICE OBJECT #" + std::to_string(row.unitNumber()) + "  : MODEL UPDATE STATE CHANGED : ";
        std::vector<int> out;
        for (const std::string& l : log.lines())
            if (l.rfind(mark, 0) == 0)
                out.push_back(std::stoi(l.substr(mark.size())));
        return out;
    }

    // Cancel then Yes right after "Update", before the members reached
    // their sessions: only row B is cancelled.
    void cancelBeforeTheFirstProgress(qtest::ModalDriver* boxes)
    {
        answerCancelThenEnd(boxes);
        start();
        ASSERT_EQ(window->runningSide(), FirmUpdateUI::RunSide::Model);
        QTest::mouseClick(window->form().m_btnCancel, Qt::LeftButton);
        EXPECT_EQ(window->rows()[1]->modelUpdateState(), DeviceObject::Cancelled);
        EXPECT_EQ(window->rows()[0]->modelUpdateState(), DeviceObject::Waiting) << "the running job was cancelled";
    }

    int logged(const std::string& text) const
    {
        const auto lines = log.lines();
        return static_cast<int>(std::count_if(
            lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }

    qtest::TempDir work;
    // Made inside the test's namespace.
    std::unique_ptr<wgtest::Unit> a1;
    std::unique_ptr<wgtest::Unit> a2;
    std::unique_ptr<wgtest::Unit> b1;
    std::vector<Beat> beats;
    uint32_t scope = 0;
    QTimer beater;
    ModelFirmUpdater_Mavik* mavik = nullptr;
};

// Cancel then Yes while row A's units still report: their job goes on and
// ends Finished on their own results, their sessions are not ended before,
// row B is cancelled and the run ends completed. Each row hears of its
// analysis and its job's end once.
TEST_F(FirmRunMavik, CancelLetsAMovingJobFinish)
{
    QTEST_IN_NETNS();
    qtest::NetnsBed bed;
    ASSERT_TRUE(bed.ready()) << bed.error();
    analyse();
    qtest::ModalDriver boxes(30000);
    answerCancelThenEnd(&boxes);
    startRowA();
    a1->say("unit 3/1 b22=40");
    a2->say("unit 3/1 b22=60");
    DeviceObject* a = window->rows()[0].get();
    DeviceObject* b = window->rows()[1].get();
    ASSERT_TRUE(qtest::waitUntil([&] { return a->modelUpdateState() == DeviceObject::Writing; }, 20000));

    QTest::mouseClick(window->form().m_btnCancel, Qt::LeftButton);
    EXPECT_EQ(b->modelUpdateState(), DeviceObject::Cancelled);
    // Slow units: the rest of the write, then the results seconds later.
    QTest::qWait(500);
    a1->say("unit 3/1 b22=100");
    a2->say("unit 3/1 b22=100");
    QTest::qWait(1500);
    EXPECT_EQ(window->uiState(), FirmUpdateUI::UPDATE_UI_UPDATING);
    EXPECT_NE(a->modelUpdateState(), DeviceObject::Failed);
    a1->drain();
    a2->drain();
    EXPECT_FALSE(saw(*a1, "MSG 1 1/2") || saw(*a2, "MSG 1 1/2")) << "a session ended before its result";
    a1->say("unit 3/3 result=0");
    a2->say("unit 3/3 result=0");
    ASSERT_TRUE(boxes.waitAllAnswered(30000));
    EXPECT_EQ(messagesOf(boxes), cancelQuestion() + "UPDATE COMPLETED|Firmware update successfully completed.\n");
    EXPECT_EQ(a->modelState(), DeviceObject::Done);
    EXPECT_EQ(b->modelState(), DeviceObject::Analyzed) << "the cancelled row is offered again";
    EXPECT_EQ(logged("Mavik MFU_CALLBACK_FINISH : index 0"), 1);
    EXPECT_EQ(logged("Mavik MFU_CALLBACK_ERROR"), 0);
    EXPECT_EQ(logged("[ERROR]"), 0) << "the log says ERROR only for an error";
}

// Cancel then Yes during a job whose units keep repeating their figure but
// whose final results never come: once nothing moved for the stuck bound,
// the job ends Failed with one failure report and one error line, without
// waiting for the job's whole bound, and the units are let go.
TEST_F(FirmRunMavik, CancelEndsAStuckJobOnce)
{
    QTEST_IN_NETNS();
    qtest::NetnsBed bed;
    ASSERT_TRUE(bed.ready()) << bed.error();
    mavikManagerTimes().stuckTicks = 20; // 1 s at the test's 50 ms ticks
    analyse();
    qtest::ModalDriver boxes(30000);
    answerCancelThenEnd(&boxes);
    startRowA();
    a1->say("pulse 40 100 3/1 b22=40"); // the same status again and again
    a2->say("pulse 40 100 3/1 b22=40");
    DeviceObject* a = window->rows()[0].get();
    DeviceObject* b = window->rows()[1].get();
    ASSERT_TRUE(qtest::waitUntil([&] { return a->modelUpdateState() == DeviceObject::Writing; }, 20000));

    QTest::mouseClick(window->form().m_btnCancel, Qt::LeftButton);
    EXPECT_EQ(b->modelUpdateState(), DeviceObject::Cancelled);
    ASSERT_TRUE(boxes.waitAllAnswered(30000));
    EXPECT_EQ(messagesOf(boxes),
        cancelQuestion() + "CAUTION|Firmware Update failed for device(s) .\nCheck network connection and try again.\n");
    EXPECT_EQ(a->modelState(), DeviceObject::Analyzed);
    EXPECT_TRUE(told(*a1, "MSG 1 1/2")) << said(*a1);
    EXPECT_TRUE(told(*a2, "MSG 1 1/2")) << said(*a2);
    EXPECT_EQ(logged("Mavik MFU_CALLBACK_ERROR : index 0"), 1);
    EXPECT_EQ(logged("Mavik MFU_CALLBACK_FINISH"), 0);
    EXPECT_EQ(logged("[ERROR] Model error for id"), 0);
    EXPECT_EQ(logged("[ERROR] modelCallback"), 0);
}

// Cancel then Yes right after "Update", while row A still shows Waiting as
// its members reach their sessions: row A's job is the running one and ends
// Finished on its units' results without passing through Cancelled, and the
// log has no refused state change for it.
TEST_F(FirmRunMavik, CancelBeforeTheFirstProgressLeavesTheRunningRowToItsResult)
{
    QTEST_IN_NETNS();
    qtest::NetnsBed bed;
    ASSERT_TRUE(bed.ready()) << bed.error();
    analyse();
    qtest::ModalDriver boxes(30000);
    cancelBeforeTheFirstProgress(&boxes);
    reachSessions();
    DeviceObject* a = window->rows()[0].get();
    DeviceObject* b = window->rows()[1].get();
    a1->say("unit 3/1 b22=100");
    a2->say("unit 3/1 b22=100");
    // The row shows the progress (or refuses it) as it logs it.
    ASSERT_TRUE(qtest::waitUntil([&] { return logged("Mavik MFU_CALLBACK_PROGRESS : index 0") >= 2; }, 20000));
    a1->say("unit 3/3 result=0");
    a2->say("unit 3/3 result=0");
    ASSERT_TRUE(boxes.waitAllAnswered(30000));
    EXPECT_EQ(messagesOf(boxes), cancelQuestion() + "UPDATE COMPLETED|Firmware update successfully completed.\n");
    const std::vector<int> states = modelStates(*a);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(std::vector<int>(std::find(states.begin(), states.end(), DeviceObject::Waiting), states.end()),
        (std::vector<int>{DeviceObject::Waiting, DeviceObject::Writing, DeviceObject::Finished}));
    EXPECT_EQ(a->modelState(), DeviceObject::Done);
    EXPECT_EQ(b->modelState(), DeviceObject::Analyzed);
    EXPECT_EQ(logged("Mavik MFU_CALLBACK_FINISH : index 0"), 1);
    EXPECT_EQ(logged("[ERROR]"), 0) << "the log says ERROR only for an error";
}

// The same Cancel for a row whose units another PC's workgroup holds and
// never lets go: the row waits, then fails once the sessions' wait is over,
// and never shows Cancelled on the way.
TEST_F(FirmRunMavik, CancelBeforeTheFirstProgressOfAHeldUnitEndsItFailedOnly)
{
    QTEST_IN_NETNS();
    qtest::NetnsBed bed;
    ASSERT_TRUE(bed.ready()) << bed.error();
    analyse();
    for (size_t i : {1, 2}) {
        beats[i].status = 3;
        beats[i].held = 0x251000000770000ull; // another PC's workgroup
    }
    mavikManagerTimes().readyTicks = 40; // 2 s at the test's 50 ms ticks
    qtest::ModalDriver boxes(30000);
    cancelBeforeTheFirstProgress(&boxes);
    DeviceObject* a = window->rows()[0].get();
    ASSERT_TRUE(boxes.waitAllAnswered(30000));
    EXPECT_EQ(messagesOf(boxes),
        cancelQuestion() + "CAUTION|Firmware Update failed for device(s) .\nCheck network connection and try again.\n");
    const std::vector<int> states = modelStates(*a);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(std::vector<int>(std::find(states.begin(), states.end(), DeviceObject::Waiting), states.end()),
        (std::vector<int>{DeviceObject::Waiting, DeviceObject::Failed}));
    EXPECT_EQ(a->modelState(), DeviceObject::Analyzed);
    EXPECT_EQ(logged("Mavik MFU_CALLBACK_ERROR : index 0"), 1);
    EXPECT_EQ(logged("UPDATE STATE CHANGE :"), 0);
    EXPECT_EQ(logged("[ERROR] Model error for id"), 0);
}

// At the program's own clock and stuck bound: after Cancel both units hold
// their figure for 40 s while they write, answering every second, and then
// finish. The job is not cut as stuck; the row ends Finished.
TEST_F(FirmRunMavik, CancelLetsAUnitHoldItsFigureWhileItWrites)
{
    QTEST_IN_NETNS();
    qtest::NetnsBed bed;
    ASSERT_TRUE(bed.ready()) << bed.error();
    analyse(MavikManagerTimes().tickMs);
    qtest::ModalDriver boxes(30000);
    answerCancelThenEnd(&boxes);
    startRowA();
    a1->say("unit 3/1 b22=99");
    a2->say("unit 3/1 b22=99");
    DeviceObject* a = window->rows()[0].get();
    ASSERT_TRUE(qtest::waitUntil([&] { return a->modelUpdateState() == DeviceObject::Writing; }, 20000));

    QTest::mouseClick(window->form().m_btnCancel, Qt::LeftButton);
    ASSERT_EQ(boxes.pendingAnswers(), 1u) << "the cancel question was not answered";
    // The same figure every second for 40 s (the unit reads its stdin only
    // after that), then the result.
    a1->say("pulse 40 1000 3/1 b22=99");
    a2->say("pulse 40 1000 3/1 b22=99");
    a1->say("unit 3/3 result=0");
    a2->say("unit 3/3 result=0");
    ASSERT_TRUE(boxes.waitAllAnswered(90000));
    EXPECT_EQ(messagesOf(boxes), cancelQuestion() + "UPDATE COMPLETED|Firmware update successfully completed.\n");
    EXPECT_EQ(a->modelState(), DeviceObject::Done);
    EXPECT_EQ(logged("Mavik MFU_CALLBACK_ERROR"), 0);
    EXPECT_EQ(logged("[ERROR]"), 0);
}

// Cancel while row A writes; row A's units finish while the question is
// open. Yes: row B, waiting at Cancel, is cancelled and its unit never hears
// of an update; the run ends completed.
TEST_F(FirmRunMavik, CancelYesAfterTheJobEndedUnderTheQuestionCancelsTheNextRow)
{
    QTEST_IN_NETNS();
    qtest::NetnsBed bed;
    ASSERT_TRUE(bed.ready()) << bed.error();
    analyse(50, true);
    qtest::ModalDriver boxes(60000);
    endRowAUnderTheQuestion(&boxes, {QStringLiteral("Yes"), QStringLiteral("OK")});
    ASSERT_TRUE(boxes.waitAllAnswered(30000));
    DeviceObject* a = window->rows()[0].get();
    DeviceObject* b = window->rows()[1].get();
    EXPECT_EQ(messagesOf(boxes), cancelQuestion() + "UPDATE COMPLETED|Firmware update successfully completed.\n");
    EXPECT_EQ(a->modelState(), DeviceObject::Done);
    EXPECT_EQ(b->modelUpdateState(), DeviceObject::Cancelled);
    EXPECT_EQ(b->modelState(), DeviceObject::Analyzed);
    b1->drain();
    EXPECT_FALSE(saw(*b1, "MSG 1 1/0") || saw(*b1, "MSG 1 3/0")) << said(*b1);
    EXPECT_EQ(logged("[ERROR]"), 0);
}

// The same with No: the run goes on once answered, and row B's unit gets its
// start and is updated.
TEST_F(FirmRunMavik, CancelNoAfterTheJobEndedUnderTheQuestionUpdatesTheNextRow)
{
    QTEST_IN_NETNS();
    qtest::NetnsBed bed;
    ASSERT_TRUE(bed.ready()) << bed.error();
    analyse(50, true);
    qtest::ModalDriver boxes(60000);
    endRowAUnderTheQuestion(&boxes, {QStringLiteral("No")});
    ASSERT_TRUE(boxes.waitAllAnswered(30000));
    DeviceObject* a = window->rows()[0].get();
    DeviceObject* b = window->rows()[1].get();
    ASSERT_EQ(window->runningSide(), FirmUpdateUI::RunSide::Model);
    ASSERT_EQ(runningRow(), b);
    updateRowB(&boxes);
    EXPECT_EQ(messagesOf(boxes), cancelQuestion() + "UPDATE COMPLETED|Firmware update successfully completed.\n");
    EXPECT_EQ(a->modelState(), DeviceObject::Done);
    EXPECT_EQ(b->modelState(), DeviceObject::Done);
    EXPECT_EQ(logged("Mavik MFU_CALLBACK_FINISH : index " + std::to_string(b->id())), 1);
    EXPECT_EQ(logged("[ERROR]"), 0);
}

// Row A's unit loses its update-mode link while row A writes: the unit
// closes it, or goes altogether (its link, its two members and their
// heartbeats), or closes it while the cancel question is open, answered Yes
// or No. Row A's job ends failed at once and its row stays listed with both
// states Disconnected; the run goes on: row B's unit is updated (after Yes
// it is cancelled and never hears of an update), and the run ends with its
// box.
TEST_F(FirmRunMavik, LinkLostDuringTheJobFailsTheRowAndTheRunGoesOn)
{
    QTEST_IN_NETNS();
    qtest::NetnsBed bed;
    ASSERT_TRUE(bed.ready()) << bed.error();
    enum class Road { Closed, Gone, ClosedThenYes, ClosedThenNo };
    const struct {
        Road road;
        const char* name;
    } roads[] = {{Road::Closed, "link closed"}, {Road::Gone, "unit gone"},
        {Road::ClosedThenYes, "link closed under the question, Yes"},
        {Road::ClosedThenNo, "link closed under the question, No"}};
    const std::string failed
        = "CAUTION|Firmware Update failed for device(s) .\nCheck network connection and try again.\n";
    for (const auto& r : roads) {
        SCOPED_TRACE(r.name);
        analyse(50, true, true);
        startRowA();
        DeviceObject* a = window->rows()[0].get();
        DeviceObject* b = window->rows()[1].get();
        const uint aId = a->id();
        simtest::SimUnit* unitA = linkUnits.front().get();
        a1->say("unit 3/1 b22=40");
        a2->say("unit 3/1 b22=60");
        ASSERT_TRUE(qtest::waitUntil([&] { return a->modelUpdateState() == DeviceObject::Writing; }, 20000));
        const bool asked = r.road == Road::ClosedThenYes || r.road == Road::ClosedThenNo;
        const bool yes = r.road == Road::ClosedThenYes;
        qtest::ModalDriver boxes(60000);
        if (asked) {
            cancelHoldingQuestion(
                &boxes,
                [&] {
                    EXPECT_TRUE(loseLink(aId, unitA)) << "row A went with its link";
                    EXPECT_EQ(a->modelUpdateState(), DeviceObject::Failed);
                    EXPECT_EQ(logged("======= updateStarted Model " + std::to_string(b->id())), 0)
                        << "row B's job started under the question";
                },
                cancelAnswers(yes));
        } else if (r.road == Road::Gone) {
            // A unit that loses its power: its members and their heartbeats
            // go with its link.
            beats.erase(beats.begin() + 1, beats.end());
            a1.reset();
            a2.reset();
            ASSERT_TRUE(loseLink(aId, unitA, true)) << "row A went with its unit";
        } else {
            ASSERT_TRUE(loseLink(aId, unitA)) << "row A went with its link";
        }
        EXPECT_EQ(a->modelUpdateState(), DeviceObject::Failed);
        if (yes) {
            ASSERT_TRUE(boxes.waitAllAnswered(30000));
            EXPECT_EQ(b->modelUpdateState(), DeviceObject::Cancelled);
            b1->drain();
            EXPECT_FALSE(saw(*b1, "MSG 1 1/0") || saw(*b1, "MSG 1 3/0")) << said(*b1);
        } else {
            ASSERT_EQ(runningRow(), b);
            updateRowB(&boxes);
            EXPECT_EQ(b->modelState(), DeviceObject::Done);
        }
        EXPECT_EQ(messagesOf(boxes), (asked ? cancelQuestion() : std::string()) + failed);
        EXPECT_EQ(window->run()->state(), FirmUpdateRun::State::Idle);
        ASSERT_EQ(window->rows().size(), 2u);
        EXPECT_EQ(a->modelState(), DeviceObject::Disconnected);
        EXPECT_EQ(a->danteState(), DeviceObject::Disconnected);
        EXPECT_EQ(logged("no device id"), 0);
        resetBed();
    }
}

} // namespace

// The units now say they are other units, so at "Update" no member matches
// either row: each row fails once, through its refused start, and the log
// says nothing of a report after the job ended.
TEST_F(FirmRunMavik, RowsWithoutAMemberFailOnceEach)
{
    QTEST_IN_NETNS();
    qtest::NetnsBed bed;
    ASSERT_TRUE(bed.ready()) << bed.error();
    analyse();
    const QString other = QStringLiteral("J009-Valdor-Mavik-D-FFFFFF");
    for (Beat& b : beats)
        b.id = other.toStdString();
    ASSERT_TRUE(qtest::waitUntil([&] {
        const auto members = doc().snapshot(true);
        return !members.empty() && std::all_of(members.begin(), members.end(), [&](const WG::WorkgroupMember& m) {
            return m.deviceIdText == other;
        });
    }));
    qtest::ModalDriver boxes(30000);
    boxes.pressButton(QStringLiteral("OK"));
    start();
    ASSERT_TRUE(boxes.waitAllAnswered(30000));
    EXPECT_EQ(
        messagesOf(boxes), "CAUTION|Firmware Update failed for device(s) .\nCheck network connection and try again.\n");
    for (const auto& row : window->rows()) {
        const std::vector<int> states = modelStates(*row);
        EXPECT_EQ(std::vector<int>(std::find(states.begin(), states.end(), DeviceObject::Waiting), states.end()),
            (std::vector<int>{DeviceObject::Waiting, DeviceObject::Failed}))
            << row->deviceName().toStdString();
    }
    EXPECT_EQ(logged("!!! Mfu startUpdate Err"), 2);
    EXPECT_EQ(logged("Mavik MFU_CALLBACK_ERROR"), 0);
    EXPECT_EQ(logged("[ERROR] Model error for id"), 0);
}
