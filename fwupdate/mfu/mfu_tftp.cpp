/*
 * Serves one firmware file over TFTP from the folder that holds it. start() checks the path,
 * folder length and file size, replaces any running server with a new one bound to the PC address,
 * and marks the transfer as transferring. The server reports progress through transferEvent(),
 * which sets m_state and raises the recorded byte count. m_server owns the server, while m_live is
 * an atomic copy of its pointer that noteSent() and bytesSent() read. end() clears m_live before
 * destroying the server and records the final count first, so progress never drops after the
 * server is gone.
 */
#include "fwupdate/mfu/mfu_tftp.h"

#include "pbd/fsw/fsw.h"
#include "pbd/jlib/jlib_path.h"

#include <cstring>

// A null address is stored as an empty string, so c_str() later never sees null.
TransferTFTP::TransferTFTP(const char* pcAddress)
    : m_pcAddress(pcAddress ? pcAddress : "")
{
}

TransferTFTP::~TransferTFTP()
{
    destroy();
}

MfuResult TransferTFTP::destroy()
{
    return end();
}

MfuResult TransferTFTP::setCallback(ITransfererCallback* callback)
{
    if (!callback)
        return MFU_E_FAIL;
    m_callback = callback;
    return MFU_OK;
}

MfuResult TransferTFTP::setFilePath(const char* path)
{
    // strnlen stops at MAX+1, so a path of exactly TRANSFER_PATH_MAX characters is accepted and
    // any longer one is rejected without scanning its full length.
    if (!path || strnlen(path, TRANSFER_PATH_MAX + 1) > TRANSFER_PATH_MAX)
        return MFU_E_FAIL;
    m_path = path;
    return MFU_OK;
}

std::string TransferTFTP::rootOf(const std::string& path)
{
    // Example: "fw/a.bin" has its last separator at index 2, so the root is substr(0,2) plus "/",
    // giving "fw/".
    const size_t cut = jlib_lastPathSeparator(path.data(), path.size());
    // A bare name lies in the working folder; serving "/" would offer the
    // whole file system to the network.
    if (cut == JLIB_PATH_NO_SEPARATOR)
        return "./";
    return path.substr(0, cut) + "/";
}

MfuResult TransferTFTP::start()
{
    if (m_path.empty())
        return MFU_E_FAIL;
    const std::string root = rootOf(m_path);
    // The root, with its terminator, must stay below MFU_TFTP_ROOT_MAX.
    if (root.size() >= MFU_TFTP_ROOT_MAX) {
        jlib_log("[ERROR] TransferTFTP : folder name too long");
        return MFU_E_FAIL;
    }
    uint32_t size = 0;
    if (fsw_getFileSize(&size, m_path.c_str()) < 0) {
        jlib_logf("[ERROR] TransferTFTP : cannot read %s", m_path.c_str());
        return MFU_E_FAIL;
    }
    // The old server is ended only after every check has passed, so a failed validation leaves a
    // running transfer untouched.
    end();
    m_fileSize = size;
    m_sent = 0;
    auto server = std::make_unique<TFTPServer>();
    // m_live points at the new server before setup, so callbacks during setup and start read this
    // server's count.
    m_live = server.get();
    if (server->setup(m_pcAddress.c_str(), MFU_TFTP_PORT, root.c_str(), this) != TFTP_OK
        || server->start() != TFTP_OK) {
        m_live = nullptr;
        server->destroy();
        jlib_logf("[ERROR] TransferTFTP : cannot serve on %s port %u", m_pcAddress.c_str(), MFU_TFTP_PORT);
        return MFU_E_FAIL;
    }
    m_state = TRANSFER_STATE_TRANSFERRING;
    // Ownership moves only after both calls succeed. On failure the local unique_ptr frees the
    // server when the function returns.
    m_server = std::move(server);
    return MFU_OK;
}

MfuResult TransferTFTP::end()
{
    if (m_server) {
        // The final count is taken while m_live still points at the server.
        noteSent();
        m_live = nullptr;
        m_server->destroy();
        m_server.reset();
    }
    return MFU_OK;
}

// The compare-exchange loop only raises m_sent. Example: with m_sent at 4096 and the server
// reporting 2048, the loop does not run and the count stays 4096.
void TransferTFTP::noteSent()
{
    const TFTPServer* server = m_live.load();
    const uint32_t now = server ? server->bytesSentByChild(0) : 0;
    uint32_t seen = m_sent.load();
    while (now > seen && !m_sent.compare_exchange_weak(seen, now)) { }
}

// The result is the larger of the live count and the recorded count, so it does not fall to 0 once
// the server is gone.
uint32_t TransferTFTP::bytesSent() const
{
    const TFTPServer* server = m_live.load();
    const uint32_t now = server ? server->bytesSentByChild(0) : 0;
    return now > m_sent.load() ? now : m_sent.load();
}

int32_t TransferTFTP::transferEvent(uint16_t, uint32_t event)
{
    noteSent();
    switch (event) {
    // The line is written before the state is published: whoever sees the
    // transfer finished also finds its line in the log.
    case TFTP_EVENT_FINISHED:
        jlib_log("!!!!TRANSFER_STATE_FINISHED #1");
        m_state = TRANSFER_STATE_FINISHED;
        return MFU_OK;
    case TFTP_EVENT_ABORTED:
        jlib_log("[ERROR] !!!!TRANSFER_STATE_ABORTED #1");
        m_state = TRANSFER_STATE_ABORTED;
        return MFU_E_FAIL;
    case TFTP_EVENT_STARTED:
    case TFTP_EVENT_RESENT:
    case TFTP_EVENT_BLOCK_SENT:
        m_state = TRANSFER_STATE_TRANSFERRING;
        return MFU_OK;
    // Any other event marks the transfer as started.
    default:
        m_state = TRANSFER_STATE_STARTED;
        return MFU_OK;
    }
}
