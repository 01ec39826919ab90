/*
 * Drives the window's update run as one chain of jobs. start prepares every row, and startNextJob
 * picks the first row with a Waiting model or Dante side and starts it. Each job's end calls
 * startNextJob again, whether it ends by a success callback, a reported error, a failing start or
 * its row's removal. isRunning checks every callback against the running job, known by m_runSide
 * plus m_runId, while m_jobIndex holds that job's place in the row list for transfer progress.
 * When nothing waits, updateEnd shows the result box, queues failed units on the window and hands
 * over to its pending-list processing.
 */
#include "ui/fwupdate_ui/fw_firmrun.h"

#include "device/layouts/dev_modeltypes.h"
#include "ui/fwupdate_ui/fw_deviceobject.h"
#include "ui/fwupdate_ui/fw_firmdante.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <array>

namespace Quil {

namespace {

// True for the update states a job can end in; sideError uses it to tell an error that comes after
// a side's job from one outside any job.
bool isEnded(int updateState)
{
    switch (updateState) {
    case DeviceObject::Cancelled:
    case DeviceObject::Finished:
    case DeviceObject::Failed:
    case DeviceObject::Completed:
    case DeviceObject::SeeNote:
        return true;
    default:
        return false;
    }
}

// Used only to name the side in log lines.
const char* sideName(FirmUpdateRun::RunSide side)
{
    return side == FirmUpdateRun::RunSide::Model ? "Model" : "Dante";
}

} // namespace

// Starting the run and its jobs -----------------------------------------------

FirmUpdateRun::FirmUpdateRun(FirmUpdateUI* window)
    : QObject(window)
    , m_window(*window)
{
}

// Emits only on a real change, so setting the same state again is silent.
void FirmUpdateRun::setState(State state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged(state);
}

// Runs only from the window's ready state; any other state is logged and ignored. The run state is
// set before the window's, and both sides of every row are prepared before the first job is looked
// for.
void FirmUpdateRun::start()
{
    if (m_window.uiState() != FirmUpdateUI::UPDATE_UI_READY) {
        m_window.log(QString::asprintf("[ERROR] startFirmUpdate : state %d", m_window.uiState()));
        return;
    }
    m_jobIndex = -1;
    m_runSide = RunSide::None;
    m_jobLost = false;
    setState(State::Running);
    m_window.setUiState(FirmUpdateUI::UPDATE_UI_UPDATING);
    for (const auto& row : m_window.rows()) {
        row->prepareModelUpdate();
        row->prepareDanteUpdate();
    }
    startNextJob();
}

// Walks the rows in order and, within a row, checks the model side before the Dante side. With
// rows A and B where only B's Dante side waits, the result is index 1, side Dante. When nothing
// waits, side stays None and the index ends at the row count; either way it is stored as
// m_jobIndex.
int32_t FirmUpdateRun::findNextJob(RunSide* side)
{
    *side = RunSide::None;
    int32_t index = 0;
    for (const auto& row : m_window.rows()) {
        if (row->modelUpdateState() == DeviceObject::Waiting) {
            *side = RunSide::Model;
            break;
        }
        if (row->danteUpdateState() == DeviceObject::Waiting) {
            *side = RunSide::Dante;
            break;
        }
        ++index;
    }
    m_jobIndex = index;
    return index;
}

int32_t FirmUpdateRun::startNextJob()
{
    // Clearing the side marks that no job runs; while the cancel question is open, answerCancel
    // and cancel read this to learn that the job ended meanwhile.
    m_runSide = RunSide::None;
    // The open cancel question decides what follows; its answer comes back
    // here.
    if (m_state == State::Asking)
        return 0;
    RunSide side = RunSide::None;
    const int32_t index = findNextJob(&side);
    // No waiting side is left, so the run ends here.
    if (side == RunSide::None)
        return updateEnd();
    DeviceObject* row = m_window.rows()[static_cast<size_t>(index)].get();
    // The job is the running one before it starts: a failing start ends it
    // through the same path as a failure reported later.
    m_runSide = side;
    m_runId = row->id();
    // A failing start has already ended its job through the window's error handler, so the next
    // job has started by the time the failure code comes back.
    return side == RunSide::Model ? startModelUpdate(row) : startDanteUpdate(row);
}

int32_t FirmUpdateRun::startModelUpdate(DeviceObject* row)
{
    IModelFirmUpdater* updater = m_window.modelUpdater();
    // A missing updater counts as a failed start; onModelError sees this job as running and ends
    // it through sideError, which moves the run on.
    if (!updater || updater->startUpdate(row->id()) < 0) {
        m_window.log(QStringLiteral("!!! Mfu startUpdate Err"));
        m_window.onModelError(row);
        return FWUI_E_FAIL;
    }
    m_window.log(QString::asprintf("======= updateStarted Model %u ======", row->id()));
    return 0;
}

int32_t FirmUpdateRun::startDanteUpdate(DeviceObject* row)
{
    // The UTF-8 bytes live in name for the whole function, so the pointers handed to the module
    // stay valid.
    const QByteArray name = row->deviceName().toUtf8();
    DanteFirmwareUpdateModule* dfu = m_window.danteFront();
    if (!dfu || dfu->setTargetDevice(name.constData()) != DFU_OK) {
        m_window.log(QStringLiteral("!!! Dfu setTargetDevice Err"));
        m_window.onDanteError(row);
        return FWUI_E_FAIL;
    }
    std::array<char16_t, DFU_PATH_CHARS> path{};
    // The progress maximum is the package file's size in bytes, which matches the byte counts that
    // TFTP block reports send to showTransferProgress. An unavailable or empty path leaves the
    // earlier maximum in place.
    if (dfu->getDntFilePath(name.constData(), path.data()) == DFU_OK && path[0] != 0) {
        const QString file = QString::fromUtf16(path.data());
        m_window.m_progressMax = static_cast<uint32_t>(QFileInfo(file).size());
        row->setDanteProgressMaximum(static_cast<int>(m_window.m_progressMax));
    }
    // The time-out runs from the request: a module that never reports
    // would otherwise hold the run for ever.
    row->startDanteTimeout(m_window.timings().danteUpdateMs);
    if (dfu->reqStartUpdateTargetDevice() != DFU_OK) {
        m_window.log(QStringLiteral("!!! Dfu reqStartUpdate Err"));
        m_window.onDanteError(row);
        return FWUI_E_FAIL;
    }
    m_window.log(QString::asprintf("======= updateStarted Dante %u ======", row->id()));
    return 0;
}

// The running job ----------------------------------------------------------------

DeviceObject* FirmUpdateRun::runningRow() const
{
    // Null when no job runs or when the running unit's row is no longer in the window.
    return m_runSide == RunSide::None ? nullptr : m_window.rowById(m_runId);
}

bool FirmUpdateRun::isRunning(const DeviceObject* row, RunSide side) const
{
    // Every condition must hold: a run exists, the side and id match, and the row is still the
    // listed object with that id. A removed row is therefore never taken as running.
    return m_state != State::Idle && side != RunSide::None && m_runSide == side && row && row->id() == m_runId
        && runningRow() == row;
}

int32_t FirmUpdateRun::modelRunCallback(uint32_t kind, DeviceObject* row)
{
    IModelFirmUpdater* updater = m_window.modelUpdater();
    // Reports for any side other than the running job are refused, so a late or repeated callback
    // neither moves a row nor ends a job.
    if (!isRunning(row, RunSide::Model) || !updater) {
        m_window.log(
            QString::asprintf("[ERROR] modelCallback : kind %u for id %u, whose job is not running", kind, row->id()));
        return FWUI_E_FAIL;
    }
    int32_t value = 0;
    switch (kind) {
    case MODEL_CB_TRANSFER_PROGRESS:
        // Other packages report the transfer over the unit's own connection.
        if (!m_window.thirdGeneration() || updater->transferPercent(row->id(), &value) < 0)
            return FWUI_E_FAIL;
        return row->showModelProgress(value);
    case MODEL_CB_WRITING_PROGRESS:
        // The write percent is the updater's overall figure, not a per-row one.
        if (updater->overallProgress(&value) < 0)
            return FWUI_E_FAIL;
        return row->showModelWriteProgress(value);
    case MODEL_CB_FINISHED:
        return finishModelJob(true);
    default:
        return FWUI_E_FAIL;
    }
}

// The running job is ended before anything else is read. A side still Waiting is failed in place
// and the running job is not touched.
void FirmUpdateRun::sideError(DeviceObject* row, RunSide side)
{
    if (isRunning(row, side)) {
        if (side == RunSide::Model)
            finishModelJob(false);
        else
            finishDanteJob(false);
        return;
    }
    const int state = side == RunSide::Model ? row->modelUpdateState() : row->danteUpdateState();
    if (state == DeviceObject::Waiting) {
        // Not started: recorded, and the running job goes on.
        if (side == RunSide::Model)
            row->setModelUpdateState(DeviceObject::Failed);
        else
            row->setDanteUpdateState(DeviceObject::Failed);
        return;
    }
    // Only logged; the side's ended state stays as it is.
    if (isEnded(state)) {
        m_window.log(QString::asprintf("[ERROR] %s error for id %u after its job ended", sideName(side), row->id()));
        return;
    }
    m_window.log(QString::asprintf("[ERROR] %s error for id %u outside its job", sideName(side), row->id()));
}

// On failure, a nonzero version error for the unit makes the side SeeNote, otherwise Failed;
// either way the next job follows.
int32_t FirmUpdateRun::finishModelJob(bool ok)
{
    DeviceObject* row = runningRow();
    if (m_runSide != RunSide::Model || !row)
        return FWUI_E_FAIL;
    int state = DeviceObject::Finished;
    if (!ok)
        state = m_window.modelUpdater() && m_window.modelUpdater()->versionError(row->id()) != 0 ? DeviceObject::SeeNote
                                                                                                 : DeviceObject::Failed;
    row->setModelUpdateState(state);
    return startNextJob();
}

int32_t FirmUpdateRun::finishDanteJob(bool ok)
{
    DeviceObject* row = runningRow();
    if (m_runSide != RunSide::Dante || !row)
        return FWUI_E_FAIL;
    // The time-out started with the job is stopped whatever the result.
    row->stopDanteTimeout();
    const int state = row->danteUpdateState();
    // A Failed or Finished state already on the row is kept; only other states take this result.
    if (state != DeviceObject::Failed && state != DeviceObject::Finished)
        row->setDanteUpdateState(ok ? DeviceObject::Finished : DeviceObject::Failed);
    return startNextJob();
}

void FirmUpdateRun::rowRemoved(uint id)
{
    // Only a running job needs following up.
    if (m_state == State::Idle || m_runSide == RunSide::None)
        return;
    if (id != m_runId) {
        // The rows after it moved up.
        const auto& rows = m_window.rows();
        const auto it = std::find_if(rows.begin(), rows.end(), [this](const auto& r) { return r->id() == m_runId; });
        // Example: the job is at index 2 and the row at index 0 is removed; the search now gives
        // 1, so transfer progress still reaches the right row.
        m_jobIndex = static_cast<int32_t>(it - rows.begin());
        return;
    }
    m_window.log(QString::asprintf("[ERROR] %s job of id %u failed: its row went", sideName(m_runSide), id));
    // The lost job has no row left to show Failed, so this flag alone makes updateEnd show the
    // failure box.
    m_jobLost = true;
    startNextJob();
}

int32_t FirmUpdateRun::danteUpdateStatusChanged(DeviceObject* row)
{
    if (!isRunning(row, RunSide::Dante)) {
        m_window.log(QStringLiteral("[ERROR] receiveDfuAppCallback : status of a Dante job that is not running"));
        return FWUI_E_FAIL;
    }
    DanteFirmwareUpdateModule* dfu = m_window.danteFront();
    // Without the module the phase reads as none, so dfu is dereferenced only in the flash branch,
    // where it exists.
    const uint32_t phase = dfu ? dfu->getTargetUpdatePhase() : DFU_PHASE_NONE;
    switch (phase) {
    case DFU_PHASE_NONE:
    case DFU_PHASE_DOWNLOAD:
        // Each report restarts the time-out, so it measures the silence between reports rather
        // than the whole job.
        row->startDanteTimeout(m_window.timings().danteUpdateMs);
        return row->setDanteUpdateState(DeviceObject::Transferring);
    case DFU_PHASE_FLASH:
        row->startDanteTimeout(m_window.timings().danteUpdateMs);
        row->setDanteUpdateState(DeviceObject::Writing);
        return row->showDanteProgress(dfu->getLastFlashPercent());
    case DFU_PHASE_FINISH:
        return finishDanteJob(true);
    // An unknown phase leaves the state and the time-out as they are.
    default:
        return 0;
    }
}

int32_t FirmUpdateRun::sendDataCallback(uint childId, uint type, const QString& label)
{
    // Only an aborted transfer leaves the switch for the error path. Started, finished and resent
    // events are only logged, and block reports forward the child's byte count as progress.
    switch (type) {
    case TFTP_EVENT_STARTED:
        m_window.log(QString::asprintf("DfuSendCallback : Start Sending : id=%u\n", childId));
        return 0;
    case TFTP_EVENT_FINISHED:
        m_window.log(QString::asprintf("DfuSendCallback : Finish Sending : id=%u\n", childId));
        return 0;
    case TFTP_EVENT_RESENT:
        m_window.log(QString::asprintf("DfuSendCallback : Resend : id=%u\n", childId));
        return 0;
    case TFTP_EVENT_ABORTED:
        break;
    case TFTP_EVENT_BLOCK_SENT: {
        // The progress goes to the running Dante job's row, whatever the label.
        DanteFirmwareUpdateModule* dfu = m_window.danteFront();
        emit m_window.signalDanteTransferProgressValue(static_cast<int>(dfu ? dfu->getTftpChildBytes(childId) : 0));
        return 0;
    }
    default:
        return 0;
    }
    m_window.log(QString::asprintf("[ERROR] DfuSendCallback : Send Error! : id=%u\n", childId));
    // The label names the device; an empty or unknown label fails without touching any job.
    DeviceObject* row = label.isEmpty() ? nullptr : m_window.rowByDeviceName(label);
    if (!row) {
        m_window.log(QStringLiteral("[ERROR] DfuSendCallback : no device labelled ") + label);
        return FWUI_E_FAIL;
    }
    // Ends the job if it is the running one, or marks a waiting Dante side Failed.
    m_window.onDanteError(row);
    return 0;
}

void FirmUpdateRun::showTransferProgress(int value)
{
    // The running job's row is the one at the job index: unit ids are no
    // indexes once rows were deleted.
    const auto& rows = m_window.rows();
    // m_jobIndex is -1 between runs and can equal the row count, so it is range-checked before
    // indexing.
    DeviceObject* row = m_jobIndex >= 0 && static_cast<size_t>(m_jobIndex) < rows.size()
        ? rows[static_cast<size_t>(m_jobIndex)].get()
        : nullptr;
    if (!row || !isRunning(row, RunSide::Dante)) {
        m_window.log(QString::asprintf("[ERROR] danteTransferProgressValueChanged : no Dante job at %d", m_jobIndex));
        return;
    }
    row->showDanteProgress(value);
}

// Cancel and the end of the run ------------------------------------------------

bool FirmUpdateRun::askCancel()
{
    // Only a running run can be asked; asking again while the question is open returns false.
    if (m_state != State::Running)
        return false;
    setState(State::Asking);
    return true;
}

int32_t FirmUpdateRun::answerCancel(bool yes)
{
    // An answer with no open question is ignored.
    if (m_state != State::Asking)
        return 0;
    if (yes)
        return cancel();
    setState(State::Running);
    // The running job ended while the question was open.
    return m_runSide == RunSide::None ? startNextJob() : 0;
}

int32_t FirmUpdateRun::cancel()
{
    // The state becomes Cancelling before any side is touched, and the cancel button follows the
    // new state.
    setState(State::Cancelling);
    m_window.updateCancelButton();
    // The running job's side may still show Waiting until its first report
    // (a Mavik job while its members reach their sessions): it is not a
    // waiting job and keeps its own state to its own result.
    for (const auto& row : m_window.rows()) {
        if (!isRunning(row.get(), RunSide::Model))
            row->cancelModelWaiting();
        if (!isRunning(row.get(), RunSide::Dante))
            row->cancelDanteWaiting();
    }
    // The running job ended while the question was open: nothing is left.
    if (m_runSide == RunSide::None)
        return startNextJob();
    // The running job goes on; its engine may end it when it has stopped
    // moving (a Mavik unit whose final result was lost).
    if (DeviceObject* row = runningRow(); row && m_runSide == RunSide::Model && m_window.modelUpdater())
        m_window.modelUpdater()->cancelUpdate(row->id());
    // The run's end comes later, when the running job's end calls startNextJob.
    return 0;
}

bool FirmUpdateRun::anyVersionError() const
{
    IModelFirmUpdater* updater = m_window.modelUpdater();
    if (!updater)
        return false;
    // A nonzero version error on any row counts.
    for (const auto& row : m_window.rows())
        if (updater->versionError(row->id()) != 0)
            return true;
    return false;
}

int32_t FirmUpdateRun::updateEnd()
{
    m_window.log(QStringLiteral("======= updateEnd All ======"));
    m_jobIndex = -1;
    m_runSide = RunSide::None;
    const FirmRunMessages& messages = firmRunMessages();
    const FirmMessage* message = &messages.completed;
    // Example: a lost job, a version error, and package traits with a Rich note give
    // failedNoteRich. Missing traits or a None note keep the plain failed message.
    if (m_jobLost || m_window.anyUpdateFailed()) {
        message = &messages.failed;
        if (anyVersionError()) {
            const ModelTraits* traits = modelTraits(m_window.packageDeviceType());
            const FirmNote note = traits ? traits->firmware.failedNote : FirmNote::None;
            if (note == FirmNote::Rich)
                message = &messages.failedNoteRich;
            else if (note == FirmNote::Plain)
                message = &messages.failedNote;
        }
    }
    showMessage(&m_window, *message);
    // Sides still Updating are ended. Failed or SeeNote model sides and Failed Dante sides queue
    // the service name for processPendingLists, which analyses model-failed rows again and asks
    // for the Dante list anew.
    for (const auto& row : m_window.rows()) {
        if (row->modelState() == DeviceObject::Updating)
            row->endModelRun();
        if (row->danteState() == DeviceObject::Updating)
            row->endDanteRun();
        const int model = row->modelUpdateState();
        if (model == DeviceObject::Failed || model == DeviceObject::SeeNote)
            m_window.m_modelFailed.append(row->serviceName());
        if (row->danteUpdateState() == DeviceObject::Failed)
            m_window.m_danteFailed.append(row->serviceName());
    }
    // Idle and ready must come before processPendingLists, which fails unless the window is ready;
    // its result becomes this end's return value.
    setState(State::Idle);
    m_window.setUiState(FirmUpdateUI::UPDATE_UI_READY);
    return m_window.processPendingLists();
}

} // namespace Quil
