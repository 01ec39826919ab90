// The update run of the firmware update window without units: job order,
// cancel, the end messages, the Dante time-out, late and repeated
// callbacks, progress and bad input.
#include "tests/ui/fwupdate_ui/fwscp_bed.h"
#include "tests/ui/fwupdate_ui/run/firmrun_fixture.h"
#include "ui/fwupdate_ui/fw_updaterfactory.h"

#include <QCheckBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>

namespace {

using namespace Quil;
using firmrun::RunBed;

const FirmRunMessages& kMessages = firmRunMessages();

std::string seenLine(const FirmMessage& m)
{
    return (m.title + "|" + m.body + "\n").toStdString();
}

class FirmRun : public RunBed { };

TEST_F(FirmRun, JobsRunInRowOrderModelBeforeDanteAndEndCompleted)
{
    makeWindow();
    DeviceObject* a = addRow("unitA");
    DeviceObject* b = addRow("unitB");
    qtest::ModalDriver driver;
    driver.pressButton(QStringLiteral("OK"));
    start();
    EXPECT_FALSE(window->form().m_btnUpdate->isEnabled());
    EXPECT_TRUE(window->form().m_btnCancel->isEnabled());
    driveRun();
    ASSERT_TRUE(driver.waitAllAnswered());
    const std::vector<std::string> expected = {
        "======= updateStarted Model 0 ======", "======= updateStarted Dante 0 ======",
        "======= updateStarted Model 1 ======", "======= updateStarted Dante 1 ======", "======= updateEnd All ======"};
    EXPECT_EQ(runLines(), expected);
    EXPECT_EQ(script->starts, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(messagesOf(driver), seenLine(kMessages.completed));
    EXPECT_EQ(seenLine(kMessages.completed), "UPDATE COMPLETED|Firmware update successfully completed.\n");
    for (DeviceObject* row : {a, b}) {
        EXPECT_EQ(row->modelState(), DeviceObject::Done);
        EXPECT_EQ(row->danteState(), DeviceObject::Done);
        EXPECT_EQ(row->modelUpdateState(), DeviceObject::Finished);
        EXPECT_EQ(row->danteUpdateState(), DeviceObject::Finished);
    }
    EXPECT_EQ(window->uiState(), FirmUpdateUI::UPDATE_UI_READY);
    EXPECT_EQ(window->jobIndex(), -1);
    EXPECT_FALSE(window->form().m_btnCancel->isEnabled());
}

// Cancel during A's model job: everything waiting is cancelled, A's model
// job runs on, and only its result decides the end message.
TEST_F(FirmRun, CancelLeavesTheRunningJobAndCancelsTheWaitingOnes)
{
    const struct {
        uint32_t kind;
        const FirmMessage* end;
        int modelState;
    } rows[] = {
        {MODEL_CB_FINISHED, &kMessages.completed, DeviceObject::Done},
        {MODEL_CB_ERROR, &kMessages.failed, DeviceObject::Analyzed},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kind);
        makeWindow();
        DeviceObject* a = addRow("unitA");
        DeviceObject* b = addRow("unitB");
        start();
        ASSERT_EQ(window->runningSide(), FirmUpdateUI::RunSide::Model);
        log.clear();
        script->cancels.clear();
        qtest::ModalDriver driver;
        driver.pressButton(QStringLiteral("Yes"));
        QTest::mouseClick(window->form().m_btnCancel, Qt::LeftButton);
        ASSERT_TRUE(driver.waitAllAnswered());
        EXPECT_FALSE(window->form().m_btnCancel->isEnabled());
        EXPECT_EQ(a->modelUpdateState(), DeviceObject::Waiting) << "the running job, before its first report";
        EXPECT_EQ(a->danteUpdateState(), DeviceObject::Cancelled);
        EXPECT_EQ(b->modelUpdateState(), DeviceObject::Cancelled);
        EXPECT_EQ(b->danteUpdateState(), DeviceObject::Cancelled);
        const auto lines = log.lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "dante update canceled"), 2);
        EXPECT_EQ(window->runningSide(), FirmUpdateUI::RunSide::Model);
        EXPECT_EQ(window->uiState(), FirmUpdateUI::UPDATE_UI_UPDATING);
        // The running model job is offered to its engine to stop.
        EXPECT_EQ(script->cancels, std::vector<uint32_t>{a->id()});

        qtest::ModalDriver end;
        end.pressButton(QStringLiteral("OK"));
        window->modelCallback(row.kind, a->id());
        ASSERT_TRUE(end.waitAllAnswered());
        EXPECT_EQ(messagesOf(end), seenLine(*row.end));
        EXPECT_EQ(script->starts, std::vector<uint32_t>{0});
        EXPECT_EQ(a->modelState(), row.modelState);
        EXPECT_EQ(a->danteState(), DeviceObject::Analyzed);
        EXPECT_EQ(b->modelState(), DeviceObject::Analyzed);
        window.reset();
        script->starts.clear();
    }
}

// Cancel during a Dante job that has not reported yet: its side still shows
// Waiting but is the running job, which goes on to its own result; only the
// other row's sides are cancelled.
TEST_F(FirmRun, CancelBeforeTheRunningDanteJobReportsLeavesItToItsResult)
{
    makeWindow();
    DeviceObject* a = addRow("unitA", false, true);
    DeviceObject* b = addRow("unitB");
    start();
    ASSERT_EQ(window->runningSide(), FirmUpdateUI::RunSide::Dante);
    log.clear();
    qtest::ModalDriver driver;
    driver.pressButton(QStringLiteral("Yes"));
    driver.pressButton(QStringLiteral("OK"));
    QTest::mouseClick(window->form().m_btnCancel, Qt::LeftButton);
    EXPECT_EQ(a->danteUpdateState(), DeviceObject::Waiting);
    EXPECT_EQ(b->modelUpdateState(), DeviceObject::Cancelled);
    EXPECT_EQ(b->danteUpdateState(), DeviceObject::Cancelled);
    const auto lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "dante update canceled"), 1);
    ASSERT_TRUE(finishDanteJob(a));
    ASSERT_TRUE(driver.waitAllAnswered());
    EXPECT_EQ(messagesOf(driver), seenLine(kMessages.cancelUpdate) + seenLine(kMessages.completed));
    EXPECT_EQ(a->danteState(), DeviceObject::Done);
    EXPECT_EQ(b->modelState(), DeviceObject::Analyzed);
}

// A unit that refuses the version ends "See Note."; the end message by the
// package's device type.
TEST_F(FirmRun, VersionErrorGivesSeeNoteAndTheNoteByPackageType)
{
    const struct {
        int32_t type;
        const FirmMessage* end;
    } rows[] = {
        {MODEL_PELLM_D, &kMessages.failedNote},
        {MODEL_BROXL_D2, &kMessages.failedNoteRich},
        {MODEL_BROXM_D2, &kMessages.failedNoteRich},
        {MODEL_PELLM_D2, &kMessages.failedNote},
        {MODEL_BROXL_D, &kMessages.failed},
        {MODEL_MAVIK_D, &kMessages.failed},
    };
    EXPECT_EQ(kMessages.failedNoteRich.body.toStdString(),
        "Firmware Update failed for device(s) .<br>It(They) cannot be updated to this version.<br><br><font "
        "color=red>Note: Please refer to message of the device.</font>");
    EXPECT_EQ(kMessages.failedNote.body.toStdString(),
        "Firmware Update failed for device(s) .\nNote:  It(They) cannot be updated to this version.");
    EXPECT_EQ(kMessages.failed.body.toStdString(),
        "Firmware Update failed for device(s) .\nCheck network connection and try again.");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.type);
        makeWindow(row.type);
        DeviceObject* a = addRow("unitA", true, false);
        script->versionErrors[a->id()] = 1;
        qtest::ModalDriver driver;
        driver.pressButton(QStringLiteral("OK"));
        start();
        window->modelCallback(MODEL_CB_ERROR, a->id());
        ASSERT_TRUE(driver.waitAllAnswered());
        EXPECT_EQ(messagesOf(driver), seenLine(*row.end));
        EXPECT_EQ(a->modelUpdateState(), DeviceObject::SeeNote);
        EXPECT_EQ(a->modelState(), DeviceObject::Analyzed);
        // The failed unit is queued and analysed again.
        EXPECT_TRUE(log.has("#### State Changed : UPDATE_UI_DEVICE_ANALYZING"));
        window.reset();
        script->versionErrors.clear();
    }
}

// A Dante job whose module goes silent fails after the time-out and the
// next job starts: after a Writing report, and straight after the start
// request (the time-out runs from the request).
TEST_F(FirmRun, SilentDanteJobTimesOutAndTheNextJobStarts)
{
    for (const bool reported : {true, false}) {
        SCOPED_TRACE(reported);
        makeWindow(MODEL_BROXL_D, true, 300);
        DeviceObject* a = addRow("unitA", false, true);
        DeviceObject* b = addRow("unitB", true, false);
        start();
        ASSERT_EQ(window->runningSide(), FirmUpdateUI::RunSide::Dante);
        QTest::qWait(30);
        if (reported) {
            feedStatus(a, DFA_PHASE_FLASH, 12);
            ASSERT_TRUE(qtest::waitUntil([&] { return a->danteUpdateState() == DeviceObject::Writing; }, 3000));
        }
        ASSERT_TRUE(qtest::waitUntil([&] { return a->danteUpdateState() == DeviceObject::Failed; }, 3000));
        EXPECT_EQ(window->runningSide(), FirmUpdateUI::RunSide::Model);
        EXPECT_EQ(runningRow(), b);
        EXPECT_EQ(script->starts, std::vector<uint32_t>{b->id()});
        qtest::ModalDriver driver;
        driver.pressButton(QStringLiteral("OK"));
        window->modelCallback(MODEL_CB_FINISHED, b->id());
        ASSERT_TRUE(driver.waitAllAnswered());
        EXPECT_EQ(messagesOf(driver), seenLine(kMessages.failed));
        EXPECT_TRUE(log.has("#### State Changed : UPDATE_UI_DEVICE_ANALYZING"));
        window.reset();
        script->starts.clear();
    }
}

// An error for a Dante side that only waits marks it Failed and starts
// nothing; the running model job ends normally and the run goes on in order.
TEST_F(FirmRun, UnlabelledDanteErrorDuringAModelJobStartsNoJob)
{
    makeWindow();
    DeviceObject* a = addRow("unitA");
    DeviceObject* b = addRow("unitB");
    start();
    ASSERT_EQ(runningRow(), a);
    window->receiveDfuAppErrorCallback(DFU_STAGE_UPDATE_STATUS, QString());
    EXPECT_EQ(a->danteUpdateState(), DeviceObject::Failed);
    EXPECT_EQ(b->danteUpdateState(), DeviceObject::Failed);
    EXPECT_EQ(b->modelUpdateState(), DeviceObject::Waiting);
    EXPECT_EQ(runningRow(), a);
    EXPECT_EQ(window->runningSide(), FirmUpdateUI::RunSide::Model);
    EXPECT_EQ(script->starts, std::vector<uint32_t>{a->id()});

    window->modelCallback(MODEL_CB_FINISHED, a->id());
    EXPECT_EQ(runningRow(), b);
    EXPECT_EQ(script->starts, (std::vector<uint32_t>{a->id(), b->id()}));
    qtest::ModalDriver driver;
    driver.pressButton(QStringLiteral("OK"));
    window->modelCallback(MODEL_CB_FINISHED, b->id());
    ASSERT_TRUE(driver.waitAllAnswered());
    EXPECT_EQ(messagesOf(driver), seenLine(kMessages.failed));
    EXPECT_EQ(a->modelState(), DeviceObject::Done);
    EXPECT_EQ(a->danteState(), DeviceObject::Analyzed);
}

// Finish and error callbacks for a job that has ended change nothing: the
// next job is not ended by them, and nothing else starts. A failing start
// followed by the engine's own error report (the Mavik adapter) is one
// failure.
TEST_F(FirmRun, LateCallbacksOfAnEndedJobAreIgnored)
{
    makeWindow(MODEL_MAVIK_D);
    DeviceObject* a = addRow("unitA", true, false);
    DeviceObject* b = addRow("unitB", true, false);
    DeviceObject* c = addRow("unitC", true, false);
    script->startResults[a->id()] = FWUI_E_FAIL;
    start();
    EXPECT_EQ(a->modelUpdateState(), DeviceObject::Failed);
    ASSERT_EQ(runningRow(), b);
    window->modelCallback(MODEL_CB_ERROR, a->id());
    window->modelCallback(MODEL_CB_FINISHED, a->id());
    EXPECT_EQ(a->modelUpdateState(), DeviceObject::Failed);
    EXPECT_EQ(runningRow(), b);

    window->modelCallback(MODEL_CB_FINISHED, b->id());
    ASSERT_EQ(runningRow(), c);
    for (uint32_t kind : {MODEL_CB_FINISHED, MODEL_CB_ERROR, MODEL_CB_WRITING_PROGRESS})
        window->modelCallback(kind, b->id());
    EXPECT_EQ(b->modelUpdateState(), DeviceObject::Finished);
    EXPECT_EQ(runningRow(), c);
    EXPECT_EQ(c->modelUpdateState(), DeviceObject::Waiting);
    EXPECT_EQ(script->starts, (std::vector<uint32_t>{a->id(), b->id(), c->id()}));

    qtest::ModalDriver driver;
    driver.pressButton(QStringLiteral("OK"));
    window->modelCallback(MODEL_CB_FINISHED, c->id());
    ASSERT_TRUE(driver.waitAllAnswered());
    const auto lines = runLines();
    EXPECT_EQ(lines.back(), "======= updateEnd All ======");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "======= updateEnd All ======"), 1);
}

// A unit that reboots drops its link while its job runs (both its sides
// become Disconnected): the job's error and the Dante time-out still end the
// running job, and the run goes on.
TEST_F(FirmRun, ErrorsEndTheRunningJobAfterItsLinkDropped)
{
    makeWindow(MODEL_BROXL_D, true, 200);
    DeviceObject* a = addRow("unitA");
    DeviceObject* b = addRow("unitB", true, false);
    start();
    ASSERT_EQ(runningRow(), a);
    ASSERT_EQ(a->dropConnection(), 0);
    ASSERT_EQ(a->modelState(), DeviceObject::Disconnected);
    window->modelCallback(MODEL_CB_ERROR, a->id());
    EXPECT_EQ(a->modelUpdateState(), DeviceObject::Failed);
    ASSERT_EQ(window->runningSide(), FirmUpdateUI::RunSide::Dante);
    EXPECT_EQ(runningRow(), a);
    ASSERT_TRUE(qtest::waitUntil([&] { return a->danteUpdateState() == DeviceObject::Failed; }, 3000));
    EXPECT_EQ(runningRow(), b);
    qtest::ModalDriver driver;
    driver.pressButton(QStringLiteral("OK"));
    window->modelCallback(MODEL_CB_FINISHED, b->id());
    ASSERT_TRUE(driver.waitAllAnswered());
    EXPECT_NE(window->uiState(), FirmUpdateUI::UPDATE_UI_UPDATING);
    EXPECT_EQ(b->modelState(), DeviceObject::Done);
}

// The last job ends while the cancel question is open: the run ends after
// the answer, Yes or No, with nothing left to cancel.
TEST_F(FirmRun, LastJobEndingUnderTheCancelQuestionEndsTheRunAfterTheAnswer)
{
    for (const QString& answer : {QStringLiteral("Yes"), QStringLiteral("No")}) {
        SCOPED_TRACE(answer.toStdString());
        makeWindow();
        DeviceObject* a = addRow("unitA", true, false);
        start();
        qtest::ModalDriver driver(30000);
        cancelHoldingQuestion(&driver,
            [&] {
                window->modelCallback(MODEL_CB_FINISHED, a->id());
                EXPECT_EQ(a->modelUpdateState(), DeviceObject::Finished);
                EXPECT_EQ(window->uiState(), FirmUpdateUI::UPDATE_UI_UPDATING) << "the run ended under the question";
            },
            {answer, QStringLiteral("OK")});
        ASSERT_TRUE(driver.waitAllAnswered());
        EXPECT_EQ(messagesOf(driver), seenLine(kMessages.cancelUpdate) + seenLine(kMessages.completed));
        EXPECT_EQ(window->uiState(), FirmUpdateUI::UPDATE_UI_READY);
        EXPECT_EQ(window->run()->state(), FirmUpdateRun::State::Idle);
        EXPECT_EQ(a->modelState(), DeviceObject::Done);
        window.reset();
    }
}

// Cancel during a job that ends while the question is still open: the job's
// progress and end are handled under it, but the next row's job waits for
// the answer. Yes cancels that row, which was waiting at Cancel, and ends
// the run; No starts it. No while the job still runs starts nothing: the
// job's own end starts the next one.
TEST_F(FirmRun, NoJobStartsWhileTheCancelQuestionIsOpen)
{
    const struct {
        bool dante; // the running job is row A's Dante side, else its model side
        bool yes;
        bool endsUnderQuestion; // else it still runs, writing, at the answer
    } cases[] = {{false, true, true}, {false, false, true}, {true, true, true}, {true, false, true},
        {false, false, false}, {true, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.dante ? "Dante job, " : "model job, ") + (c.yes ? "Yes" : "No")
            + (c.endsUnderQuestion ? ", ended under the question" : ", running at the answer"));
        makeWindow();
        DeviceObject* a = addRow("unitA", !c.dante, c.dante);
        DeviceObject* b = addRow("unitB", true, false);
        start();
        ASSERT_EQ(runningRow(), a);
        qtest::ModalDriver boxes(30000);
        cancelHoldingQuestion(
            &boxes,
            [&] {
                if (!c.endsUnderQuestion) {
                    // Writing: its side no longer waits, so a start now would
                    // be row B's.
                    if (c.dante) {
                        QTest::qWait(30);
                        feedStatus(a, DFA_PHASE_FLASH, 37);
                        ASSERT_TRUE(
                            qtest::waitUntil([&] { return a->danteUpdateState() == DeviceObject::Writing; }, 3000));
                    } else {
                        window->modelCallback(MODEL_CB_WRITING_PROGRESS, a->id());
                        ASSERT_EQ(a->modelUpdateState(), DeviceObject::Writing);
                    }
                    return;
                }
                if (c.dante) {
                    // Writing at 37 %, then finished, from the agent's task.
                    ASSERT_TRUE(finishDanteJob(a));
                } else {
                    script->overall = 63;
                    window->modelCallback(MODEL_CB_WRITING_PROGRESS, a->id());
                    EXPECT_EQ(a->modelUpdateState(), DeviceObject::Writing);
                    window->modelCallback(MODEL_CB_FINISHED, a->id());
                    EXPECT_EQ(a->modelUpdateState(), DeviceObject::Finished);
                }
                EXPECT_EQ(window->runningSide(), FirmUpdateUI::RunSide::None);
                EXPECT_EQ(b->modelUpdateState(), DeviceObject::Waiting);
                EXPECT_EQ(std::count(script->starts.begin(), script->starts.end(), b->id()), 0)
                    << "the next job started under the question";
                EXPECT_EQ(window->uiState(), FirmUpdateUI::UPDATE_UI_UPDATING);
            },
            cancelAnswers(c.yes));
        if (!c.endsUnderQuestion) {
            EXPECT_EQ(window->run()->state(), FirmUpdateRun::State::Running);
            EXPECT_EQ(runningRow(), a);
            EXPECT_EQ(window->runningSide(), c.dante ? FirmUpdateUI::RunSide::Dante : FirmUpdateUI::RunSide::Model);
            EXPECT_EQ(b->modelUpdateState(), DeviceObject::Waiting);
            EXPECT_EQ(std::count(script->starts.begin(), script->starts.end(), b->id()), 0)
                << "the answer started the next job beside the running one";
            if (c.dante) {
                ASSERT_TRUE(finishDanteJob(a));
            } else {
                window->modelCallback(MODEL_CB_FINISHED, a->id());
            }
        }
        if (c.yes) {
            ASSERT_TRUE(boxes.waitAllAnswered());
            EXPECT_EQ(b->modelUpdateState(), DeviceObject::Cancelled);
            EXPECT_EQ(b->modelState(), DeviceObject::Analyzed);
            EXPECT_EQ(std::count(script->starts.begin(), script->starts.end(), b->id()), 0);
        } else {
            ASSERT_EQ(runningRow(), b);
            ASSERT_EQ(window->runningSide(), FirmUpdateUI::RunSide::Model);
            EXPECT_EQ(script->starts.back(), b->id());
            boxes.pressButton(QStringLiteral("OK"));
            window->modelCallback(MODEL_CB_FINISHED, b->id());
            ASSERT_TRUE(boxes.waitAllAnswered());
            EXPECT_EQ(b->modelState(), DeviceObject::Done);
        }
        EXPECT_EQ(messagesOf(boxes), seenLine(kMessages.cancelUpdate) + seenLine(kMessages.completed));
        EXPECT_EQ(window->uiState(), FirmUpdateUI::UPDATE_UI_READY);
        EXPECT_EQ(c.dante ? a->danteState() : a->modelState(), DeviceObject::Done);
        window.reset();
        script->starts.clear();
    }
}

// A unit closes its update-mode link while its job runs: the row stays
// listed with both states Disconnected, the job ends failed and the run goes
// on to the next row's job and to its end, also when the link goes while the
// cancel question is open or after it was answered.
TEST_F(FirmRun, LinkLostDuringItsJobFailsItAndTheRunGoesOn)
{
    enum class Cancel { None, LostThenYes, LostThenNo, YesThenLost, NoThenLost };
    const struct {
        bool dante; // the running job is row A's Dante side, else its model side
        Cancel cancel;
    } cases[] = {{false, Cancel::None}, {true, Cancel::None}, {false, Cancel::LostThenYes}, {false, Cancel::LostThenNo},
        {true, Cancel::LostThenNo}, {false, Cancel::YesThenLost}, {false, Cancel::NoThenLost},
        {true, Cancel::YesThenLost}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.dante ? "Dante job, case " : "model job, case ")
            + std::to_string(static_cast<int>(c.cancel)));
        makeWindow();
        simtest::SimUnit* unit = linkUnit("unitA");
        DeviceObject* a = addRow("unitA", !c.dante, c.dante);
        DeviceObject* b = addRow("unitB", true, false);
        ASSERT_TRUE(link(a, unit));
        ASSERT_TRUE(link(b, linkUnit("unitB")));
        const uint aId = a->id();
        start();
        ASSERT_EQ(runningRow(), a);
        const auto aSide = [&] { return c.dante ? a->danteUpdateState() : a->modelUpdateState(); };
        const bool yes = c.cancel == Cancel::LostThenYes || c.cancel == Cancel::YesThenLost;
        qtest::ModalDriver boxes(30000);
        if (c.cancel == Cancel::None) {
            ASSERT_TRUE(loseLink(aId, unit)) << "the row went with its link";
        } else if (c.cancel == Cancel::LostThenYes || c.cancel == Cancel::LostThenNo) {
            cancelHoldingQuestion(
                &boxes,
                [&] {
                    EXPECT_TRUE(loseLink(aId, unit)) << "the row went with its link";
                    EXPECT_EQ(aSide(), DeviceObject::Failed);
                    EXPECT_EQ(window->runningSide(), FirmUpdateUI::RunSide::None);
                    EXPECT_EQ(std::count(script->starts.begin(), script->starts.end(), b->id()), 0)
                        << "the next job started under the question";
                },
                cancelAnswers(yes));
        } else {
            cancelHoldingQuestion(
                &boxes, [] {}, cancelAnswers(yes));
            ASSERT_TRUE(loseLink(aId, unit)) << "the row went with its link";
        }
        EXPECT_EQ(aSide(), DeviceObject::Failed);
        if (yes) {
            ASSERT_TRUE(boxes.waitAllAnswered());
            EXPECT_EQ(b->modelUpdateState(), DeviceObject::Cancelled);
        } else {
            ASSERT_EQ(runningRow(), b);
            ASSERT_EQ(window->runningSide(), FirmUpdateUI::RunSide::Model);
            boxes.pressButton(QStringLiteral("OK"));
            window->modelCallback(MODEL_CB_FINISHED, b->id());
            ASSERT_TRUE(boxes.waitAllAnswered());
            EXPECT_EQ(b->modelState(), DeviceObject::Done);
        }
        EXPECT_EQ(messagesOf(boxes),
            (c.cancel == Cancel::None ? std::string() : seenLine(kMessages.cancelUpdate)) + seenLine(kMessages.failed));
        // Ended: the failed units are analysed again.
        EXPECT_EQ(window->run()->state(), FirmUpdateRun::State::Idle);
        EXPECT_NE(window->uiState(), FirmUpdateUI::UPDATE_UI_UPDATING);
        ASSERT_EQ(window->rows().size(), 2u);
        EXPECT_EQ(a->modelState(), DeviceObject::Disconnected);
        EXPECT_EQ(a->danteState(), DeviceObject::Disconnected);
        EXPECT_FALSE(a->isAssociated());
        window.reset();
        linkUnits.clear();
        script->starts.clear();
    }
}

// A row that leaves the list takes its running job with it: the job ends
// failed, the next one starts and the end reports the failure, though no
// row shows it. A row that goes ahead of the running one leaves its job
// alone.
TEST_F(FirmRun, RunningJobOfARowThatGoesEndsFailed)
{
    for (const bool dante : {false, true}) {
        SCOPED_TRACE(dante ? "Dante job" : "model job");
        makeWindow();
        DeviceObject* idle = addRow("unitIdle", false, false);
        DeviceObject* a = addRow("unitA", !dante, dante);
        DeviceObject* b = addRow("unitB", true, false);
        const uint aId = a->id();
        start();
        ASSERT_EQ(runningRow(), a);
        FirmRunAccess::removeRow(*window, idle);
        EXPECT_EQ(runningRow(), a) << "the job index still names the running row";
        log.clear();
        FirmRunAccess::removeRow(*window, a);
        EXPECT_TRUE(log.has(std::string("[ERROR] ") + (dante ? "Dante" : "Model") + " job of id " + std::to_string(aId)
            + " failed: its row went"));
        ASSERT_EQ(runningRow(), b);
        EXPECT_EQ(window->runningSide(), FirmUpdateUI::RunSide::Model);
        EXPECT_EQ(script->starts.back(), b->id());
        qtest::ModalDriver driver;
        driver.pressButton(QStringLiteral("OK"));
        window->modelCallback(MODEL_CB_FINISHED, b->id());
        ASSERT_TRUE(driver.waitAllAnswered());
        EXPECT_EQ(messagesOf(driver), seenLine(kMessages.failed));
        EXPECT_EQ(window->uiState(), FirmUpdateUI::UPDATE_UI_READY);
        window.reset();
        script->starts.clear();
    }
}

// Progress on the running row: third-generation transfer percent, writing
// percent, Dante flash percent and bytes sent; Dante bytes reach the row at
// the job index even when ids are no longer indexes.
TEST_F(FirmRun, ProgressReachesTheRunningRow)
{
    makeWindow(MODEL_BROXL_D3);
    FirmRunAccess::setPackage(*window, MODEL_BROXL_D3, true, true);
    DeviceObject* gone = addRow("unitGone");
    DeviceObject* a = addRow("unitA");
    DeviceObject* b = addRow("unitB", false, true);
    FirmRunAccess::removeRow(*window, gone);
    ASSERT_EQ(a->id(), 1u);
    start();
    ASSERT_EQ(runningRow(), a);
    auto* modelBar = a->rowFrame()->findChild<QProgressBar*>(QStringLiteral("modelBar"));
    script->transfer = 41;
    window->modelCallback(MODEL_CB_TRANSFER_PROGRESS, a->id());
    EXPECT_EQ(a->modelUpdateState(), DeviceObject::Transferring);
    EXPECT_EQ(modelBar->value(), 41);
    script->overall = 63;
    window->modelCallback(MODEL_CB_WRITING_PROGRESS, a->id());
    EXPECT_EQ(a->modelUpdateState(), DeviceObject::Writing);
    EXPECT_EQ(modelBar->value(), 63);
    window->modelCallback(MODEL_CB_FINISHED, a->id());
    ASSERT_TRUE(finishDanteJob(a));
    ASSERT_EQ(runningRow(), b);
    ASSERT_EQ(window->jobIndex(), 1);

    // Bytes sent: the signal carries the front's count for the child, the
    // row at the job index (id 2) shows it, the row with id 1 does not.
    QSignalSpy bytes(window.get(), &FirmUpdateUI::signalDanteTransferProgressValue);
    EXPECT_EQ(window->receiveDfuSendDataCallback(3, TFTP_EVENT_BLOCK_SENT, QStringLiteral("unitB")), 0);
    ASSERT_EQ(bytes.count(), 1);
    EXPECT_EQ(bytes.at(0).at(0).toInt(), 0);
    auto* danteBarA = a->rowFrame()->findChild<QProgressBar*>(QStringLiteral("danteBar"));
    auto* danteBarB = b->rowFrame()->findChild<QProgressBar*>(QStringLiteral("danteBar"));
    const int before = danteBarA->value();
    danteBarB->setMaximum(1000);
    window->danteTransferProgressValueChanged(512);
    EXPECT_EQ(danteBarB->value(), 512);
    EXPECT_EQ(danteBarA->value(), before);
    QTest::qWait(30);
    feedStatus(b, DFA_PHASE_FLASH, 77);
    ASSERT_TRUE(qtest::waitUntil([&] { return danteBarB->value() == 77; }, 3000));
    EXPECT_EQ(b->danteUpdateState(), DeviceObject::Writing);

    // Send-data lines; a send error fails the labelled running job.
    log.clear();
    window->receiveDfuSendDataCallback(3, TFTP_EVENT_STARTED, QStringLiteral("unitB"));
    window->receiveDfuSendDataCallback(3, TFTP_EVENT_FINISHED, QStringLiteral("unitB"));
    window->receiveDfuSendDataCallback(4, TFTP_EVENT_RESENT, QStringLiteral("unitB"));
    qtest::ModalDriver driver;
    driver.pressButton(QStringLiteral("OK"));
    window->receiveDfuSendDataCallback(4, TFTP_EVENT_ABORTED, QStringLiteral("unitB"));
    ASSERT_TRUE(driver.waitAllAnswered());
    // Each text ends with its own line feed, which the log keeps.
    const auto lines = log.lines();
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 8),
        (std::vector<std::string>{"DfuSendCallback : Start Sending : id=3", "",
            "DfuSendCallback : Finish Sending : id=3", "", "DfuSendCallback : Resend : id=4", "",
            "[ERROR] DfuSendCallback : Send Error! : id=4", ""}));
    EXPECT_EQ(b->danteUpdateState(), DeviceObject::Failed);
}

// After the run the failed units are analysed again once the window is ready.
TEST_F(FirmRun, FailedUnitsAreAnalysedAgainAfterTheRun)
{
    makeWindow();
    DeviceObject* a = addRow("unitA", true, false);
    addRow("unitB", true, false);
    qtest::ModalDriver driver;
    driver.pressButton(QStringLiteral("OK"));
    start();
    window->modelCallback(MODEL_CB_ERROR, a->id());
    log.clear();
    window->modelCallback(MODEL_CB_FINISHED, window->rows()[1]->id());
    ASSERT_TRUE(driver.waitAllAnswered());
    EXPECT_TRUE(log.has("#### State Changed : UPDATE_UI_READY"));
    EXPECT_TRUE(log.has("#### State Changed : UPDATE_UI_DEVICE_ANALYZING"));
    EXPECT_TRUE(FirmRunAccess::modelFailed(*window).isEmpty());
}

// A unit whose model job failed keeps its update-mode link, but its job in
// the engine has ended: once the run is over it is set up there again (and
// only it), its row is analysed anew, and the next run starts it.
TEST_F(FirmRun, FailedModelJobIsSetUpAgainAndTheNextRunStartsIt)
{
    makeWindow(MODEL_BROXL_D3);
    std::vector<DeviceObject*> rows;
    for (const char* name : {"unitA", "unitB"}) {
        DeviceObject* row = FirmRunAccess::addRow(
            *window, QString::fromLatin1(name), true, false, QStringLiteral("127.0.0.1"), false);
        ASSERT_NE(row, nullptr);
        row->setDanteVersion(QStringLiteral("4.1.2"), 0);
        row->danteAnalyzed(true);
        rows.push_back(row);
    }
    DeviceObject* a = rows[0];
    DeviceObject* b = rows[1];
    FirmRunAccess::requestSetup(*window);
    for (DeviceObject* row : rows)
        window->modelCallback(MODEL_CB_WAITING_START, row->id());
    ASSERT_EQ(window->uiState(), FirmUpdateUI::UPDATE_UI_READY);
    ASSERT_TRUE(a->modelChecked() && b->modelChecked());
    script->prepares.clear();
    {
        qtest::ModalDriver driver;
        driver.pressButton(QStringLiteral("OK"));
        start();
        window->modelCallback(MODEL_CB_ERROR, a->id());
        window->modelCallback(MODEL_CB_FINISHED, b->id());
        ASSERT_TRUE(driver.waitAllAnswered());
    }
    EXPECT_EQ(script->prepares, std::vector<uint32_t>{a->id()});
    EXPECT_EQ(window->uiState(), FirmUpdateUI::UPDATE_UI_DEVICE_ANALYZING);
    EXPECT_EQ(a->modelState(), DeviceObject::Analyzing);
    window->modelCallback(MODEL_CB_WAITING_START, a->id());
    ASSERT_EQ(window->uiState(), FirmUpdateUI::UPDATE_UI_READY);
    EXPECT_TRUE(a->modelChecked());
    EXPECT_FALSE(b->modelChecked());

    script->starts.clear();
    qtest::ModalDriver driver;
    driver.pressButton(QStringLiteral("OK"));
    start();
    window->modelCallback(MODEL_CB_FINISHED, a->id());
    ASSERT_TRUE(driver.waitAllAnswered());
    EXPECT_EQ(script->starts, std::vector<uint32_t>{a->id()});
    EXPECT_EQ(a->modelUpdateState(), DeviceObject::Finished);
    EXPECT_EQ(messagesOf(driver), "UPDATE COMPLETED|Firmware update successfully completed.\n");
}

// Bad input: an error line, a failure and no row or job changes.
TEST_F(FirmRun, BadInputChangesNothing)
{
    makeWindow();
    EXPECT_EQ(window->cancelUpdate(), FWUI_E_FAIL);
    EXPECT_TRUE(log.has("[ERROR] cancelUpdate : state 0"));
    DeviceObject* a = addRow("unitA");
    start();
    const auto snapshot = [&] {
        return std::vector<int>{a->modelUpdateState(), a->danteUpdateState(), window->jobIndex(),
            static_cast<int>(window->runningSide()), static_cast<int>(script->starts.size())};
    };
    const auto before = snapshot();
    log.clear();
    window->modelCallback(MODEL_CB_FINISHED, 77);
    EXPECT_TRUE(log.has("[ERROR] modelCallback : no device id 77"));
    EXPECT_EQ(window->receiveDfuSendDataCallback(1, TFTP_EVENT_ABORTED, QStringLiteral("nobody")), FWUI_E_FAIL);
    // Progress goes to the running Dante job whatever the label (none runs
    // here); unknown types are ignored without an error line.
    log.clear();
    EXPECT_EQ(window->receiveDfuSendDataCallback(1, TFTP_EVENT_BLOCK_SENT, QStringLiteral("nobody")), 0);
    EXPECT_EQ(window->receiveDfuSendDataCallback(1, 9, QStringLiteral("unitA")), 0);
    EXPECT_FALSE(log.has("[ERROR] DfuSendCallback : type 9"));
    EXPECT_TRUE(log.has("[ERROR] danteTransferProgressValueChanged : no Dante job at 0"));
    EXPECT_EQ(window->receiveDfuSendDataCallback(1, TFTP_EVENT_ABORTED, QStringLiteral("nobody")), FWUI_E_FAIL);
    EXPECT_TRUE(log.has("[ERROR] DfuSendCallback : no device labelled nobody"));
    window->receiveDfuAppCallback(DFU_EVENT_UPDATE_STATUS, QStringLiteral("nobody"));
    EXPECT_TRUE(log.has("[ERROR] receiveDfuAppCallback : no device nobody"));
    // Event 4 for the unit whose Dante job only waits.
    window->receiveDfuAppCallback(DFU_EVENT_UPDATE_STATUS, QStringLiteral("unitA"));
    EXPECT_TRUE(log.has("[ERROR] receiveDfuAppCallback : status of a Dante job that is not running"));
    EXPECT_EQ(window->danteUpdateStatusChanged(a), FWUI_E_FAIL);
    window->onTimerDanteUpdateFailed(55);
    EXPECT_TRUE(log.has("[ERROR] onTimerDanteUpdateFailed : no device id 55"));
    EXPECT_EQ(snapshot(), before);
}

} // namespace

// A 32nd fitting unit gets id 31, which the real manager refuses: that
// unit's model analysis fails at once, the other 31 are prepared.
TEST_F(FirmRun, ThirtySecondUnitFailsOnlyItsOwnModelAnalysis)
{
    factory = createModelFirmUpdater;
    packageFile = QString::fromStdString(firmware);
    makeWindow(MODEL_BROXL_D2, false);
    for (int i = 0; i < 32; ++i)
        ASSERT_NE(FirmRunAccess::addRow(*window, QStringLiteral("unit%1").arg(i), true, true,
                      QStringLiteral("127.0.0.%1").arg(i + 2), false),
            nullptr);
    DeviceObject* last = window->rows().back().get();
    ASSERT_EQ(last->id(), 31u);
    FirmRunAccess::requestSetup(*window);
    EXPECT_TRUE(log.has("!!! Mfu addDevice Err 31"));
    EXPECT_TRUE(log.has("[ERROR] Mfu startSetup failed: id = 31"));
    EXPECT_NE(last->modelState(), DeviceObject::Analyzing);
    int refused = 0;
    int prepared = 0;
    for (const std::string& line : log.lines()) {
        refused += line.rfind("!!! Mfu addDevice Err", 0) == 0 ? 1 : 0;
        prepared += line.rfind("Mfu getReady ", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(prepared, 31);
    EXPECT_FALSE(log.has("[ERROR] Mfu startSetup failed: id = 30"));
}

// The analysis ends only when no row is pending: a row still connecting
// holds it until it connects or gives up and goes (a connect that fails at
// once, with no socket layer, keeps its retries too; a unit that answers
// everything but its name ends the same way), and a unit whose model
// engine never answers fails its model side after the setup wait.
TEST_F(FirmRun, AnalysisEndsOnlyWithNoRowPending)
{
    makeWindow(MODEL_BROXL_D, false, 90000, 300);
    ASSERT_TRUE(FirmRunAccess::setPackage(*window, MODEL_BROXL_D, false));
    // A unit that takes the link and never answers, and one that answers
    // everything but its name.
    fwscptest::Unit silent({"stall"});
    std::vector<std::string> script = fwscptest::unitAnswers();
    script.erase(std::find(script.begin(), script.end(), "answer devicename Stage A"));
    script.insert(script.end(), {"serve scpmode", "serve 5000"});
    fwscptest::Unit nameless(script);
    DeviceObject* a = FirmRunAccess::addRow(*window, QStringLiteral("unitA"), true, false, "127.0.0.1", false);
    const auto analyseA = [&] {
        window->setUiState(FirmUpdateUI::UPDATE_UI_DEVICE_ANALYZING);
        a->setModelState(DeviceObject::Analyzing);
        return window->analysis()->requestModelSetup(a);
    };
    for (bool socketLayer : {false, true}) {
        SCOPED_TRACE(socketLayer ? "connecting" : "connect failing at once");
        if (socketLayer) {
            ASSERT_EQ(vsock_init(), VSOCK_OK);
        }
        log.clear();
        for (uint16_t port : {silent.port(), nameless.port()}) {
            DeviceObject* row
                = FirmRunAccess::addRow(*window, QStringLiteral("other"), true, false, "127.0.0.1", false);
            FirmRunAccess::connectAgain(row, port);
            ASSERT_TRUE(row->isConnecting());
        }
        ASSERT_EQ(analyseA(), 0);
        window->modelCallback(MODEL_CB_WAITING_START, a->id());
        EXPECT_EQ(a->modelState(), DeviceObject::Analyzed);
        EXPECT_EQ(window->uiState(), FirmUpdateUI::UPDATE_UI_DEVICE_ANALYZING) << "two rows are connecting";
        ASSERT_TRUE(qtest::waitUntil([&] { return window->uiState() == FirmUpdateUI::UPDATE_UI_READY; }, 10000));
        EXPECT_EQ(log.has("!!! scpClientThread connectNetwork Error 1"), !socketLayer);
        EXPECT_EQ(log.has("!!! devicename Err 2"), socketLayer);
        ASSERT_EQ(window->rows().size(), 1u) << "both gave up and went";
    }

    // The engine never says the unit waits for its start.
    log.clear();
    ASSERT_EQ(analyseA(), 0);
    ASSERT_TRUE(qtest::waitUntil([&] { return window->uiState() == FirmUpdateUI::UPDATE_UI_READY; }, 10000));
    EXPECT_TRUE(log.has("!!! Timeout : Mfu setup id = 0"));
    EXPECT_EQ(a->modelState(), DeviceObject::Analyzed);
    EXPECT_FALSE(a->modelChecked());
}

// The window's parts report every change of their state: the run through
// its cancel to its end, the analysis from its start to its end.
TEST_F(FirmRun, PartsReportEachStateChange)
{
    makeWindow(MODEL_BROXL_D, false);
    DeviceObject* a = addRow("unitA", true, false);
    std::vector<int> run, analysis;
    QObject::connect(window->run(), &FirmUpdateRun::stateChanged,
        [&](FirmUpdateRun::State s) { run.push_back(static_cast<int>(s)); });
    QObject::connect(window->analysis(), &FirmAnalysis::stateChanged,
        [&](FirmAnalysis::State s) { analysis.push_back(static_cast<int>(s)); });
    start();
    qtest::ModalDriver driver;
    driver.pressButton(QStringLiteral("Yes"));
    driver.pressButton(QStringLiteral("OK")); // the end message
    QTimer::singleShot(0, window.get(), [&] { window->cancelUpdate(); });
    ASSERT_TRUE(qtest::waitUntil([&] { return window->run()->cancelRequested(); }));
    window->modelCallback(MODEL_CB_FINISHED, a->id());
    ASSERT_TRUE(driver.waitAllAnswered());
    EXPECT_EQ(run,
        (std::vector<int>{static_cast<int>(FirmUpdateRun::State::Running),
            static_cast<int>(FirmUpdateRun::State::Asking), static_cast<int>(FirmUpdateRun::State::Cancelling),
            static_cast<int>(FirmUpdateRun::State::Idle)}));
    // Without a row the analysis starts and ends at once.
    FirmRunAccess::removeRow(*window, a);
    EXPECT_EQ(window->analysis()->startAnalyzing(), 0);
    EXPECT_EQ(analysis,
        (std::vector<int>{
            static_cast<int>(FirmAnalysis::State::Analyzing), static_cast<int>(FirmAnalysis::State::Idle)}));
    EXPECT_EQ(window->uiState(), FirmUpdateUI::UPDATE_UI_READY);
}
