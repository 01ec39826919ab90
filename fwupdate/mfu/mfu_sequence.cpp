// The steps of one unit's update: what each issues on entering, how its
// answer is judged, and the events the manager turns into callbacks.
#include "fwupdate/mfu/mfu_sequence.h"

#include "fwupdate/mfu/mfu_rules.h"
#include "fwupdate/mfu/mfu_text.h"

#include <cstdio>
#include <cstring>

namespace {

// One row per step: its log text, the number of tries allowed, the milliseconds each try waits,
// the error recorded on failure and the answer flag awaited.
struct Step {
    const char* text;
    uint32_t retries;
    uint32_t timerMs;
    uint32_t errorType; // stored when the step fails
    uint32_t answer; // the answer flag the step waits for (0: none)
};

// Rows are indexed by step number, in the order the steps run; row 0 is the idle step before
// getReady.
const Step kSteps[] = {
    {"", 1, 1000, MFU_SEQUENCE_ERR_NONE, 0},
    {"STEP 1 : Connect ", 4, 1000, MFU_SEQUENCE_ERR_CONNECTION, 0},
    {"STEP 2 : Model Check", 4, 1000, MFU_SEQUENCE_ERR_GET_INFO, MFU_FLAG_PRODUCT_NAME},
    {"STEP 3 : Version Check ", 4, 1000, MFU_SEQUENCE_ERR_GET_INFO, MFU_FLAG_VERSION},
    {"STEP 4 : Protocol Check ", 4, 1000, MFU_SEQUENCE_ERR_GET_INFO, MFU_FLAG_PROTOCOLS},
    {"STEP 5 : STOP! Waiting For RUN", 1, 1000, MFU_SEQUENCE_ERR_NONE, 0},
    {"STEP 6 : Erace ", 1, 60000, MFU_SEQUENCE_ERR_ERASE, MFU_FLAG_ERASED},
    {"STEP 7 : Transfer / Update ", 1, 2700000, MFU_SEQUENCE_ERR_TRANSFER, MFU_FLAG_TRANSFERRED},
    {"STEP 8 : State Check ", 10, 1000, MFU_SEQUENCE_ERR_GET_INFO, MFU_FLAG_UPDATE_STATE},
    {"STEP 9 : Start Write ", 4, 4000, MFU_SEQUENCE_ERR_OTHER, MFU_FLAG_WRITE_STARTED},
    {"STEP 10 : Writing ", 1, 180000, MFU_SEQUENCE_ERR_WRITE, MFU_FLAG_WRITE_FINISHED},
    {"STEP 9 : Disconnect ", 1, 1000, MFU_SEQUENCE_ERR_NONE, 0},
    {"STEP 10 : End ", 1, 1000, MFU_SEQUENCE_ERR_NONE, 0},
};

// The list handed to the link's model check at step 2.
const uint32_t kAcceptedModels[] = {1, 7, 8, 3, 4, 0};

// The steps that wait for an answer of the unit.
bool talksToUnit(uint32_t step)
{
    // Steps 2 to 10 other than the run wait send a command and wait for its reply; 1 and the
    // disconnect step are judged by the link's state instead.
    return step >= 2 && step <= 10 && step != MFU_STEP_WAIT_RUN;
}

} // namespace

QuilMfuSequence::QuilMfuSequence() = default;

QuilMfuSequence::~QuilMfuSequence()
{
    destroy();
}

const char* QuilMfuSequence::stepName(uint32_t step)
{
    return step <= MFU_STEP_END ? kSteps[step].text : "";
}

MfuResult QuilMfuSequence::destroy()
{
    m_running = false;
    m_link.release();
    return MFU_OK;
}

MfuResult QuilMfuSequence::initialize(MFUTaskWakeupIF* target, uint32_t index, const char* pcAddress,
    const char* unitAddress, const char* filePath, uint32_t expectedModel, const char* packageVersion)
{
    // Every link setter and the link's own initialize must succeed; otherwise m_initialized stays
    // false and getReady and startUpdate refuse.
    m_initialized = false;
    if (m_link.setWakeTarget(target, index) < 0 || m_link.setPcAddress(pcAddress) < 0
        || m_link.setUnitAddress(unitAddress) < 0 || m_link.setFile(filePath, expectedModel, packageVersion) < 0
        || m_link.initialize() < 0)
        return MFU_E_FAIL;
    m_writeSteps = expectedModel == 8;
    m_initialized = true;
    m_running = false;
    m_errorType = MFU_SEQUENCE_ERR_NONE;
    // Entering step 0 only checks the link; nothing runs until getReady sets m_running.
    enter(0);
    return MFU_OK;
}

MfuResult QuilMfuSequence::getReady()
{
    if (!m_initialized || m_step != 0)
        return MFU_E_FAIL;
    m_running = true;
    return MFU_OK;
}

MfuResult QuilMfuSequence::startUpdate()
{
    // Entering the run wait cleared m_running in act, so this is what resumes the sequence there.
    if (!m_initialized || m_step != MFU_STEP_WAIT_RUN)
        return MFU_E_FAIL;
    m_running = true;
    return MFU_OK;
}

MfuResult QuilMfuSequence::pollSocket()
{
    return m_link.poll();
}

MfuResult QuilMfuSequence::pump()
{
    if (!m_initialized || !m_running)
        return MFU_OK;
    // During the transfer the protocol's receive both steps the file transfer and reads the unit's
    // replies.
    if (m_step == MFU_STEP_TRANSFER)
        return m_link.protocol().receive();
    // Once the unit said the write has finished there is nothing left to
    // ask: a unit that closes its link then is done, not failed.
    if (m_step == MFU_STEP_WRITING && !m_writeFailed && !writeFinished() && m_link.writeCheck() < 0) {
        m_writeFailed = true;
        m_errorType = MFU_SEQUENCE_ERR_WRITE;
        return MFU_E_WRITE;
    }
    return MFU_OK;
}

MfuResult QuilMfuSequence::unitVersion(char* buffer, uint32_t size) const
{
    if (!buffer || size == 0)
        return MFU_E_FAIL;
    const char* version = m_link.protocol().version();
    mfutext::copyField(buffer, size, version, static_cast<uint32_t>(strlen(version)));
    return MFU_OK;
}

uint32_t QuilMfuSequence::transferPercent() const
{
    return m_link.protocol().transferPercent();
}

int32_t QuilMfuSequence::evaluate()
{
    if (!m_initialized || !m_running)
        return MFU_EVENT_NONE;
    // A Wait becomes a try once the step's timer runs out. A try uses up a retry and may become a
    // failure; a step with 4 retries sends its command on entry and on 3 timeouts, then fails on
    // the fourth.
    Verdict verdict = judge();
    if (verdict == Verdict::Wait && oswrap_checkTimer(&m_timer) == OSWRAP_TIMER_REACHED)
        verdict = Verdict::Try;
    if (verdict == Verdict::Try)
        verdict = countTry();
    if (verdict == Verdict::Advance)
        advance();
    else if (verdict == Verdict::Fail)
        fail(kSteps[m_step].errorType);
    // The event is read after any step change, so entering a step reports its entry event in the
    // same call.
    return event();
}

QuilMfuSequence::Verdict QuilMfuSequence::judge()
{
    const uint32_t linkState = m_link.linkState();
    switch (m_step) {
    case 1:
        if (linkState == MFU_LINK_CONNECTED)
            return Verdict::Advance;
        // Any link state other than connected or connecting counts as a try, so connect is called
        // again while retries last.
        return linkState == MFU_LINK_CONNECTING ? Verdict::Wait : Verdict::Try;
    case MFU_STEP_DISCONNECT:
        if (linkState == MFU_LINK_IDLE)
            return Verdict::Advance;
        return linkState == MFU_LINK_DISCONNECTING ? Verdict::Wait : Verdict::Try;
    default:
        break;
    }
    // Steps that ask the unit nothing advance as soon as they are evaluated.
    if (!talksToUnit(m_step))
        return Verdict::Advance;
    // The write-finished answer decides step 10 whatever came after it.
    if (m_step == MFU_STEP_WRITING && writeFinished())
        return Verdict::Advance;
    // No answer can come from a unit that is gone, nor after a write that
    // stopped answering or a transfer that aborted.
    if (m_link.unitLost() || (m_step == MFU_STEP_WRITING && m_writeFailed))
        return Verdict::Fail;
    if (m_step == MFU_STEP_TRANSFER && m_link.protocol().transfer()
        && m_link.protocol().transfer()->transferState() == TRANSFER_STATE_ABORTED)
        return Verdict::Fail;
    // A send that failed in act is retried at this evaluation without waiting out the timer.
    if (m_actionFailed) {
        m_actionFailed = false;
        return Verdict::Try;
    }
    return checkAnswer();
}

bool QuilMfuSequence::writeFinished() const
{
    return (m_link.protocol().resultFlags() & MFU_FLAG_WRITE_FINISHED) != 0;
}

QuilMfuSequence::Verdict QuilMfuSequence::checkAnswer()
{
    FirmwareUpdateProtocol& protocol = m_link.protocol();
    // answer consumes a pending ERROR, which comes back as 2 and asks for a resend.
    const int32_t answer = protocol.answer(kSteps[m_step].answer);
    if (answer == 0)
        return Verdict::Wait;
    if (answer == 2)
        return Verdict::Try;
    switch (m_step) {
    case 2: {
        const int32_t model = m_link.checkModel(kAcceptedModels);
        if (model == MFU_MODEL_ACCEPTED)
            return Verdict::Advance;
        return model == MFU_MODEL_UNDECIDED ? Verdict::Wait : Verdict::Try;
    }
    case 3:
        // Any result other than undecided, equal or smaller counts as greater.
        switch (m_link.compareVersion()) {
        case MFU_VERSION_UNDECIDED:
            return Verdict::Wait;
        case MFU_VERSION_EQUAL:
            m_versionRelation = 0;
            break;
        case MFU_VERSION_SMALLER:
            m_versionRelation = -1;
            break;
        default:
            m_versionRelation = 1;
            break;
        }
        return Verdict::Advance;
    case 4:
        // The transfer is chosen from the protocols text the unit returned; if no name works, the
        // command is sent again.
        return mfu_chooseTransfer(protocol, protocol.protocols(), m_link.pcAddressText()) == MFU_OK ? Verdict::Advance
                                                                                                    : Verdict::Try;
    case MFU_STEP_TRANSFER:
        // The transfer object has to end cleanly before the step can advance.
        if (!protocol.transfer() || protocol.transfer()->end() < 0) {
            jlib_log("[Error] End Transferer");
            return Verdict::Try;
        }
        return Verdict::Advance;
    case 8:
        // Until the unit reports READY, the step keeps waiting, and each timeout asks again, up to
        // 10 times.
        return protocol.unitUpdateState() == MFU_UNIT_READY ? Verdict::Advance : Verdict::Wait;
    default:
        return Verdict::Advance;
    }
}

QuilMfuSequence::Verdict QuilMfuSequence::countTry()
{
    // The check keeps m_retries from wrapping when a try is counted at 0.
    if (m_retries > 0)
        --m_retries;
    if (m_retries == 0)
        return Verdict::Fail;
    // The timer restarts before the command is sent again, so the new try gets the step's full
    // wait.
    oswrap_startTimer(&m_timer, kSteps[m_step].timerMs);
    act();
    return Verdict::Wait;
}

MfuResult QuilMfuSequence::act()
{
    MfuResult rc = MFU_OK;
    switch (m_step) {
    case 0:
        rc = m_link.initialized() ? MFU_OK : MFU_E_FAIL;
        break;
    case 1:
        rc = m_link.connect();
        break;
    case 2:
        rc = m_link.getProductName();
        break;
    case 3:
        rc = m_link.getVersion();
        break;
    case 4:
        rc = m_link.getProtocol();
        break;
    case MFU_STEP_WAIT_RUN:
    case MFU_STEP_END:
        // These steps send nothing and stop the sequence; startUpdate resumes it from the run
        // wait.
        m_running = false;
        break;
    case 6:
        rc = m_link.erase();
        break;
    case MFU_STEP_TRANSFER:
        rc = m_link.transfer();
        break;
    case 8:
    case MFU_STEP_WRITING:
        // Step 10 polls the update state so the parser can report progress and completion.
        rc = m_link.getUpdateState();
        break;
    case 9:
        rc = m_link.startWrite();
        break;
    case MFU_STEP_DISCONNECT:
        rc = m_link.disconnect();
        break;
    default:
        break;
    }
    // A command that could not even be sent gets no answer: the try is
    // counted at the next evaluation instead of after the step's timer.
    m_actionFailed = rc < 0 && talksToUnit(m_step);
    return rc;
}

void QuilMfuSequence::enter(uint32_t step)
{
    m_step = step;
    const Step& row = kSteps[step];
    mfutext::copyField(m_stepText, sizeof(m_stepText), row.text, static_cast<uint32_t>(strlen(row.text)));
    if (row.text[0] != '\0')
        jlib_log(row.text);
    // Retries and the timer restart on each entry, and the command is sent at once. m_justEntered
    // lets event report the entry once.
    m_retries = row.retries;
    oswrap_startTimer(&m_timer, row.timerMs);
    m_justEntered = true;
    act();
}

void QuilMfuSequence::advance()
{
    // Step 9 and the writing step run only when initialize set m_writeSteps; otherwise the state
    // check leads straight to disconnect.
    if (m_step == 8)
        enter(m_writeSteps ? 9 : MFU_STEP_DISCONNECT);
    else if (m_step < MFU_STEP_END)
        enter(m_step + 1);
    else
        m_running = false;
}

void QuilMfuSequence::fail(uint32_t errorType)
{
    // The disconnect step keeps the error type of the step that failed.
    if (m_step != MFU_STEP_DISCONNECT)
        m_errorType = errorType;
    // A transfer that did not end would keep its server (port 1999 and a
    // socket of the service) until the engine goes, so every later unit's
    // pull in the run would fail to serve: it is ended with the job.
    if (ITransferProtocol* transfer = m_link.protocol().transfer())
        transfer->end();
    // A failure in steps 1 to 10 still disconnects; any other step that fails goes straight to the
    // end.
    enter(m_step >= 1 && m_step <= 10 ? MFU_STEP_DISCONNECT : MFU_STEP_END);
}

int32_t QuilMfuSequence::event()
{
    int32_t ev = MFU_EVENT_NONE;
    switch (m_step) {
    // Entry events fire even though the run wait and end steps cleared m_running in act, because
    // event runs in the same evaluate call.
    case MFU_STEP_WAIT_RUN:
        if (m_justEntered)
            ev = MFU_EVENT_START_WAIT;
        break;
    case MFU_STEP_TRANSFER: {
        // The event fires only when the whole percent changes, so each percent is reported once.
        const uint8_t percent = static_cast<uint8_t>(transferPercent());
        if (percent != m_lastTransferPercent) {
            m_lastTransferPercent = percent;
            printf("TRANSFER =========================== %d %% \n", percent);
            ev = MFU_EVENT_TRANSFER_PROGRESS;
        }
        break;
    }
    case MFU_STEP_WRITING:
        if (m_justEntered) {
            ev = MFU_EVENT_WRITE_STARTED;
        } else if (writePercent() != m_lastWritePercent) {
            m_lastWritePercent = static_cast<uint8_t>(writePercent());
            ev = MFU_EVENT_WRITE_PROGRESS;
        }
        break;
    case MFU_STEP_END:
        if (m_justEntered)
            ev = MFU_EVENT_FINISHED;
        break;
    default:
        break;
    }
    // Clearing the flag here means each step's entry event is reported only on the first
    // evaluation after entering it.
    m_justEntered = false;
    return ev;
}
