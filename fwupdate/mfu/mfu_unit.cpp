/*
 * Runs the network link to one unit. Four setters each set one bit of m_setup, and initialize()
 * succeeds only when every bit is set. connect() creates a socket with this object attached; the
 * socket service calls wakeup(), which asks the MFU task to poll this index. poll() then runs
 * processEvents, which delivers the On* callbacks that move the link state from IDLE through
 * CONNECTING, CONNECTED and DISCONNECTING back to IDLE. An unexpected end sets m_lost. Erase,
 * transfer and write send commands through m_protocol, which receives the socket only in
 * OnConnected.
 */
#include "fwupdate/mfu/mfu_unit.h"

#include "fwupdate/mfu/mfu_rules.h"
#include "fwupdate/mfu/mfu_text.h"
#include "pbd/jlib/jlib_path.h"

#include <cstdio>
#include <cstring>

ModelFirmwareUpdate::ModelFirmwareUpdate() = default;

ModelFirmwareUpdate::~ModelFirmwareUpdate()
{
    releaseSocket();
}

void ModelFirmwareUpdate::releaseSocket()
{
    // The protocol drops its socket pointer before the socket is destroyed.
    m_protocol.clearSocket();
    if (m_socket) {
        // Waits for wake-ups still running on the service's thread.
        m_socket->detach();
        m_socket.reset();
    }
}

void ModelFirmwareUpdate::setStatus(const char* text)
{
    mfutext::copyField(m_status, sizeof(m_status), text, static_cast<uint32_t>(strlen(text)));
}

MfuResult ModelFirmwareUpdate::setPcAddress(const char* text)
{
    // The length must be below the buffer size to leave room for the terminator, which makes the
    // strcpy below fit.
    if (!text || strnlen(text, sizeof(m_pcText)) >= sizeof(m_pcText))
        return MFU_E_FAIL;
    // The text is parsed first, so a rejected address keeps the old text and leaves the setup bit
    // as it was.
    const MfuResult rc = m_pcAddress.setAddressText(4, text);
    if (rc < 0)
        return rc;
    strcpy(m_pcText, text);
    m_setup |= MFU_LINK_SET_PC;
    return MFU_OK;
}

MfuResult ModelFirmwareUpdate::setUnitAddress(const char* text)
{
    if (!text)
        return MFU_E_FAIL;
    const MfuResult rc = m_unitAddress.setAddressText(4, text);
    if (rc < 0)
        return rc;
    m_setup |= MFU_LINK_SET_UNIT;
    return MFU_OK;
}

MfuResult ModelFirmwareUpdate::setFile(const char* path, uint32_t expectedModel, const char* packageVersion)
{
    // Both strings must fit their buffers with a terminator, or nothing is stored.
    if (!path || !packageVersion || strnlen(path, sizeof(m_filePath)) >= sizeof(m_filePath)
        || strnlen(packageVersion, sizeof(m_packageVersion)) >= sizeof(m_packageVersion))
        return MFU_E_FAIL;
    strcpy(m_filePath, path);
    strcpy(m_packageVersion, packageVersion);
    m_expectedModel = expectedModel;
    m_setup |= MFU_LINK_SET_FILE;
    return MFU_OK;
}

MfuResult ModelFirmwareUpdate::setWakeTarget(MFUTaskWakeupIF* target, uint32_t index)
{
    if (!target)
        return MFU_E_FAIL;
    m_target = target;
    m_index = index;
    m_setup |= MFU_LINK_SET_WAKE;
    return MFU_OK;
}

MfuResult ModelFirmwareUpdate::initialize()
{
    // The check is for equality with all bits, so one failed setter keeps the link from
    // initializing.
    if (m_setup != MFU_LINK_SET_ALL)
        return MFU_E_FAIL;
    setStatus("OK : INITIALIZED");
    m_linkState = MFU_LINK_IDLE;
    return MFU_OK;
}

MfuResult ModelFirmwareUpdate::connect()
{
    // Connecting again while CONNECTING is allowed: the old socket is released first.
    if (m_linkState != MFU_LINK_IDLE && m_linkState != MFU_LINK_CONNECTING)
        return MFU_E_FAIL;
    releaseSocket();
    m_socket = std::make_unique<VCOM::VComTcpClientSocket>();
    // The handler is attached before connect, so events from the connect reach this object.
    m_socket->attach(static_cast<int32_t>(m_index), this);
    const VCOM::VComResult rc = m_socket->connect(m_pcAddress, m_unitAddress, MFU_UNIT_PORT);
    if (rc < 0) {
        releaseSocket();
        return rc;
    }
    // m_lost is cleared only once a connection attempt has really begun.
    m_lost = false;
    m_linkState = MFU_LINK_CONNECTING;
    setStatus("CONNECTING");
    return MFU_OK;
}

MfuResult ModelFirmwareUpdate::disconnect()
{
    // This accepts any state numbered from CONNECTING to DISCONNECTING, so calling it again while
    // disconnecting is allowed.
    if (m_linkState < MFU_LINK_CONNECTING || m_linkState > MFU_LINK_DISCONNECTING)
        return MFU_E_FAIL;
    m_linkState = MFU_LINK_DISCONNECTING;
    setStatus("DISCONNECTING");
    // A socket the service already closed sends no more events: nothing is
    // left to wait for.
    if (!m_socket || m_socket->disconnect() < 0) {
        releaseSocket();
        m_linkState = MFU_LINK_IDLE;
        setStatus("OK : DISCONNECTED");
    }
    // The call returns OK even while waiting for OnDisconnected; the status reads DISCONNECTING
    // until that arrives.
    return MFU_OK;
}

MfuResult ModelFirmwareUpdate::poll()
{
    if (!m_socket)
        return MFU_OK;
    const VCOM::VComResult rc = m_socket->processEvents(this);
    // VCOM_E_STATE is reported as success, while every other result passes through unchanged.
    return rc == VCOM::VCOM_E_STATE ? MFU_OK : rc;
}

MfuResult ModelFirmwareUpdate::erase()
{
    char name[MFU_SUB_IMAGE_MAX];
    // When a sub-image name applies, it selects the sub-image command with that name.
    if (subImage(name, sizeof(name)))
        return m_protocol.sendCommand(CMD_TYPE_ERASE_SUB, name);
    return m_protocol.sendCommand(CMD_TYPE_ERASE);
}

MfuResult ModelFirmwareUpdate::transfer()
{
    if (m_linkState != MFU_LINK_CONNECTED)
        return MFU_E_FAIL;
    // The transferer starts before the command is sent, so it is ready when the unit begins.
    ITransferProtocol* transfer = m_protocol.transfer();
    const MfuResult started = transfer ? transfer->start() : MFU_E_FAIL;
    if (started < 0) {
        jlib_log("[Error] Build Transferer");
        return started;
    }
    char name[MFU_SUB_IMAGE_MAX];
    if (subImage(name, sizeof(name)))
        return m_protocol.sendCommand(CMD_TYPE_FILEPUT_SUB, name);
    // Units that pull by TFTP get a URL request instead of a file put.
    if (mfu_pullsByTftp(m_protocol.productName()))
        return m_protocol.sendCommand(CMD_TYPE_REQUEST_GET, requestUrl().c_str());
    return m_protocol.sendCommand(CMD_TYPE_FILEPUT);
}

std::string ModelFirmwareUpdate::requestUrl() const
{
    const uint8_t* a = m_pcAddress.record().addr;
    char text[64];
    snprintf(text, sizeof(text), "tftp://%d.%d.%d.%d:1999/", a[0], a[1], a[2], a[3]);
    const std::string path(m_filePath);
    const size_t cut = jlib_lastPathSeparator(path.data(), path.size());
    return text + (cut == JLIB_PATH_NO_SEPARATOR ? path : path.substr(cut + 1));
}

MfuResult ModelFirmwareUpdate::startWrite()
{
    if (m_linkState != MFU_LINK_CONNECTED)
        return MFU_E_FAIL;
    return m_protocol.sendCommand(CMD_TYPE_START_WRITE);
}

MfuResult ModelFirmwareUpdate::writeCheck()
{
    // Silence is checked first, so a stalled write fails without another state query.
    if (m_protocol.writeElapsedMs() > MFU_WRITE_SILENCE_MS) {
        jlib_log("[Error] WRITE Timeout (No Response)");
        return MFU_E_FAIL;
    }
    const MfuResult rc = getUpdateState();
    // Units that pull by TFTP also read any pending reply after the state query.
    if (mfu_pullsByTftp(m_protocol.productName()))
        m_protocol.receive();
    return rc;
}

int32_t ModelFirmwareUpdate::compareVersion() const
{
    return mfu_compareVersion(m_packageVersion, m_protocol.version());
}

int32_t ModelFirmwareUpdate::checkModel(const uint32_t* accepted) const
{
    return mfu_checkModel(m_protocol.productName(), m_expectedModel, accepted);
}

bool ModelFirmwareUpdate::subImage(char* name, size_t size) const
{
    return mfu_subImage(m_protocol.productName(), m_protocol.version(), m_packageVersion, name, size);
}

int32_t ModelFirmwareUpdate::wakeup(uint16_t, VCOM::IVCom*)
{
    // This runs on the socket service's thread and only asks the target to wake the task for this
    // index.
    return m_target ? m_target->wake(m_index) : MFU_E_FAIL;
}

int32_t ModelFirmwareUpdate::OnConnected(int32_t, uint8_t)
{
    // A connect event is accepted only while connecting; otherwise it records a state error.
    if (m_linkState != MFU_LINK_CONNECTING) {
        m_errorCode = MFU_LINK_ERR_STATE;
        return MFU_E_FAIL;
    }
    // The protocol receives the socket only here, so commands before this point have no socket to
    // use.
    if (m_protocol.setSocket(m_socket.get()) < 0 || m_protocol.setFilePath(m_filePath) < 0) {
        setStatus("NG : BUILDING UPDATE PROTOCOL");
        return MFU_E_FAIL;
    }
    // The status keeps "CONNECTING": the link state tells a standing link.
    m_linkState = MFU_LINK_CONNECTED;
    return MFU_OK;
}

int32_t ModelFirmwareUpdate::OnConnectionFailed(int32_t, uint8_t, int32_t)
{
    setStatus("NG : CONNECTION FAILED");
    m_errorCode = MFU_LINK_ERR_CONNECTION;
    // A failed receive ends a connection that stood.
    if (m_linkState == MFU_LINK_CONNECTED)
        m_lost = true;
    m_protocol.clearSocket();
    return MFU_OK;
}

int32_t ModelFirmwareUpdate::OnDisconnected(int32_t, uint8_t)
{
    m_protocol.clearSocket();
    // Only a disconnect that was asked for returns the link to IDLE; any other disconnect marks
    // the link lost.
    if (m_linkState == MFU_LINK_DISCONNECTING) {
        m_linkState = MFU_LINK_IDLE;
        setStatus("OK : DISCONNECTED");
        return MFU_OK;
    }
    m_errorCode = MFU_LINK_ERR_STATE;
    m_lost = true;
    return MFU_OK;
}

int32_t ModelFirmwareUpdate::OnReceive(int32_t, uint8_t)
{
    return m_protocol.receive();
}

int32_t ModelFirmwareUpdate::OnCommunicationFailed(int32_t, uint8_t, int32_t)
{
    m_errorCode = MFU_LINK_ERR_STATE;
    m_lost = true;
    return MFU_OK;
}
