// The link's state, its setters and readers, and the receive pump.
#include "fwupdate/mfu/mfu_protocol.h"
#include "fwupdate/mfu/mfu_text.h"

#include <string>

FirmwareUpdateProtocol::FirmwareUpdateProtocol()
{
    // The stopwatch mode is set before the first start, so writeElapsedMs counts from construction
    // until parseUpdateState first restarts it.
    m_writeStopwatch.state = OSWRAP_TIMER_STOPWATCH;
    oswrap_resetTimerStart(&m_writeStopwatch);
}

FirmwareUpdateProtocol::~FirmwareUpdateProtocol() = default;

const char* FirmwareUpdateProtocol::stateName(uint32_t state)
{
    static const char* const kNames[]
        = {"UPDATE_STATE_NOT_SET", "UPDATE_STATE_READY", "UPDATE_STATE_ABORTED", "UPDATE_STATE_ERASING",
            "UPDATE_STATE_TRANSFERING", "UPDATE_STATE_WRITING", "UPDATE_STATE_REBOOTING", "UPDATE_STATE_WRITING_SUB"};
    // Each state constant is the index of its name: 4 gives "UPDATE_STATE_TRANSFERING", and any
    // value from 8 upward gives "UPDATE_STATE_UNKNOWN" instead of reading past the table.
    return state < sizeof(kNames) / sizeof(kNames[0]) ? kNames[state] : "UPDATE_STATE_UNKNOWN";
}

void FirmwareUpdateProtocol::setUpdateState(uint32_t state)
{
    m_state = state;
    // Every state change goes through here, so the last change is kept in m_protocolLog for
    // lastProtocolLog as well as logged.
    protocolLog((std::string("setUpdateState ") + stateName(state)).c_str());
}

void FirmwareUpdateProtocol::protocolLog(const char* text)
{
    mfutext::copyField(m_protocolLog, sizeof(m_protocolLog), text, static_cast<uint32_t>(strlen(text)));
    jlib_logf("[FirmwareUpdateProtocol] Protocol Log : %s", text);
}

void FirmwareUpdateProtocol::transferLog(const char* text)
{
    mfutext::copyField(m_transferLog, sizeof(m_transferLog), text, static_cast<uint32_t>(strlen(text)));
    jlib_logf("[FirmwareUpdateProtocol] Transfer Log : %s", text);
}

void FirmwareUpdateProtocol::setAsking(bool asking, uint32_t kind)
{
    m_isAsking = asking;
    if (asking)
        protocolLog((std::string("m_isAsking TRUE : ") + commandName(kind)).c_str());
    else
        protocolLog("m_isAsking : FALSE");
}

void FirmwareUpdateProtocol::restartWriteStopwatch()
{
    oswrap_resetTimerStart(&m_writeStopwatch);
}

int32_t FirmwareUpdateProtocol::sendBytes(const void* data, uint32_t length)
{
    // Without a socket nothing is written, so a send before setSocket or after clearSocket fails
    // rather than touching a stale link.
    if (!m_socket)
        return MFU_E_FAIL;
    uint32_t taken = 0;
    const int32_t rc = m_socket->write(data, length, &taken);
    if (rc < 0)
        return rc;
    // A negative socket code is passed through unchanged, and a write that took fewer bytes than
    // asked counts as a failure.
    return taken == length ? MFU_OK : MFU_E_FAIL;
}

int32_t FirmwareUpdateProtocol::readBytes(void* buffer, uint32_t capacity, uint32_t* countOut)
{
    *countOut = 0;
    if (!m_socket)
        return MFU_E_FAIL;
    return m_socket->read(buffer, capacity, countOut);
}

MfuResult FirmwareUpdateProtocol::setSocket(VCOM::IVCom* socket)
{
    if (!socket)
        return MFU_E_FAIL;
    m_socket = socket;
    // Dropping pending bytes keeps a partial line from an earlier connection from being joined to
    // the new link's first line.
    m_pending = 0;
    setUpdateState(UPDATE_STATE_READY);
    return MFU_OK;
}

MfuResult FirmwareUpdateProtocol::setFilePath(const char* path)
{
    // A path of MFU_FILE_PATH_MAX characters or more is refused before the copy, so strcpy always
    // has room for the terminator.
    if (!path || strnlen(path, MFU_FILE_PATH_MAX) >= MFU_FILE_PATH_MAX)
        return MFU_E_FAIL;
    strcpy(m_filePath, path);
    return MFU_OK;
}

MfuResult FirmwareUpdateProtocol::setTransfer(std::unique_ptr<ITransferProtocol> transfer)
{
    m_transfer = std::move(transfer);
    return MFU_OK;
}

int32_t FirmwareUpdateProtocol::answer(uint32_t flag)
{
    // An ERROR reply takes precedence over the asked flag and is reported as 2 only once, to
    // whichever reader runs first; the asked flag itself is never cleared here.
    if (m_flags & MFU_FLAG_ERROR) {
        m_flags &= ~MFU_FLAG_ERROR;
        return 2;
    }
    return (m_flags & flag) ? 1 : 0;
}

uint32_t FirmwareUpdateProtocol::transferPercent() const
{
    if (!m_transfer || m_transfer->fileSize() == 0)
        return 0;
    // The product is widened to 64 bits because bytes times 100 can exceed 32 bits: 50,000,000 of
    // 100,000,000 bytes gives 5,000,000,000 / 100,000,000 = 50.
    return static_cast<uint32_t>(uint64_t{m_transfer->bytesSent()} * 100 / m_transfer->fileSize());
}

uint32_t FirmwareUpdateProtocol::writeElapsedMs()
{
    uint32_t elapsed = 0;
    // The result is the time since the constructor or the last restartWriteStopwatch, which runs
    // whenever the unit reports itself busy writing or reports a progress.
    oswrap_getElapsedTime(&m_writeStopwatch, &elapsed, 0xFFFFFFFFu);
    return elapsed;
}

MfuResult FirmwareUpdateProtocol::receive()
{
    // In NOT_SET, ABORTED and REBOOTING nothing is read, so an aborted transfer is stepped no
    // further.
    switch (m_state) {
    case UPDATE_STATE_TRANSFERING:
        // A pull's server reports its abort on its own task, after which the
        // transfer counts as finished: it still ends the link's transfer.
        if (m_transfer && (!m_transfer->finished() || m_transfer->transferState() == TRANSFER_STATE_ABORTED))
            return transferStep();
        // Once the transfer object is finished, the socket is read again so the unit's OK for the
        // file can set MFU_FLAG_TRANSFERRED and bring the state back to READY.
        return readLines();
    case UPDATE_STATE_READY:
    case UPDATE_STATE_ERASING:
    case UPDATE_STATE_WRITING:
    case UPDATE_STATE_WRITING_SUB:
        return readLines();
    default:
        return MFU_OK;
    }
}

MfuResult FirmwareUpdateProtocol::transferStep()
{
    // m_transfer is non-null here because receive checks it before calling.
    m_transfer->step();
    switch (m_transfer->transferState()) {
    case TRANSFER_STATE_WAIT_EOT:
        transferLog("[proceedTransfering] EOT Waiting...");
        return MFU_OK;
    case TRANSFER_STATE_FINISHED:
        // The link state stays TRANSFERING, so the next receive reads the unit's reply instead of
        // stepping again.
        m_isAsking = false;
        transferLog("[proceedTransfering] Transfer Finished");
        return MFU_OK;
    case TRANSFER_STATE_ABORTED:
        m_isAsking = false;
        transferLog("[proceedTransfering] Transfer Aborted");
        // After this, receive no longer steps the transfer, because ABORTED falls to its default
        // case.
        setUpdateState(UPDATE_STATE_ABORTED);
        jlib_log("[ERROR] MFU Transfer Aborted!!! (probably cause by 30sec timeout)");
        return MFU_E_ABORTED;
    default:
        return MFU_OK;
    }
}
