// The server: its socket takes the requests, one per datagram, answered to
// that datagram's own sender; children carry the transfers.
#include "fwupdate/tftp/tftp_child.h"
#include "fwupdate/tftp/tftp_task.h"
#include "pbd/jlib/jlib_log.h"

#include <cstdio>
#include <cstring>

// The constructor makes the request socket and registers the server with the shared TFTP task.
// m_joined records whether that registration succeeded, and start refuses to run without it.
TFTPServer::TFTPServer()
    : m_socket(std::make_unique<VCOM::VComUdpSocket>())
{
    m_joined = tftp_taskJoin(this) == TFTP_OK;
}

TFTPServer::~TFTPServer()
{
    destroy();
}

// Checks and stores the listening address, port, root folder and parent callback under the parent
// lock, then moves the state to SET_UP; no socket is opened here. It fails on null arguments,
// while running, on a root of TFTP_ROOT_MAX characters or more, or on address text that does not
// parse.
TFTPResult TFTPServer::setup(const char* address, uint16_t port, const char* rootFolder, TFTPParentCallbackIF* parent)
{
    TFTPParentLock lock;
    if (!address || !rootFolder || m_state.load() == TFTP_SERVER_RUNNING)
        return TFTP_E_FAIL;
    // A cut folder would name another folder.
    if (strnlen(rootFolder, TFTP_ROOT_MAX) >= TFTP_ROOT_MAX)
        return TFTP_E_FAIL;
    VCOM::VComSocketAddress parsed;
    if (parsed.setAddressText(4, address) < 0)
        return TFTP_E_FAIL;
    m_address = parsed;
    m_port = port;
    m_root = rootFolder;
    m_parent = parent;
    m_state.store(TFTP_SERVER_SET_UP);
    return TFTP_OK;
}

// Only a joined server in the SET_UP state starts. The port is reserved first, so a second server
// of the process on the same port fails here. On a failed open the reservation is returned and the
// state stays SET_UP. The socket is made again if releaseAll dropped it.
TFTPResult TFTPServer::start()
{
    TFTPParentLock lock;
    if (m_state.load() != TFTP_SERVER_SET_UP || !m_joined)
        return TFTP_E_FAIL;
    if (!tftp_holdPort(m_port))
        return TFTP_E_FAIL;
    if (!m_socket)
        m_socket = std::make_unique<VCOM::VComUdpSocket>();
    const TFTPResult rc = m_socket->attach(0, this) | m_socket->open(m_address, m_port);
    if (rc < 0) {
        tftp_releasePort(m_port);
        return rc;
    }
    // Tells releaseAll that this server owns the port reservation and must return it.
    m_portHeld = true;
    m_state.store(TFTP_SERVER_RUNNING);
    return rc;
}

// Returns the byte count stored at the child's last BLOCK event. Indexes outside the sender slots
// give 0.
uint32_t TFTPServer::bytesSentByChild(int index) const
{
    if (index < 0 || index >= TFTP_SENDER_SLOTS)
        return 0;
    return m_bytesSent[static_cast<size_t>(index)].load();
}

// Leaves the task table before releasing, so no task call reaches the server while its children
// and socket are torn down. The destructor calls it too; a repeated call finds nothing left to
// release.
int32_t TFTPServer::destroy()
{
    if (m_joined) {
        // Once out of the table the task never calls us again.
        tftp_taskLeave(this);
        m_joined = false;
    }
    releaseAll();
    return TFTP_OK;
}

void TFTPServer::releaseAll()
{
    // Marks every live child as ended, so one releaseEnded pass closes all their sockets and
    // returns their ports.
    for (size_t slot = 0; slot < m_children.size(); ++slot)
        m_ended[slot] = m_children[slot] != nullptr;
    releaseEnded();
    // Closing the socket ends its wake-ups.
    m_socket.reset();
    if (m_portHeld)
        tftp_releasePort(m_port);
    m_portHeld = false;
    m_state.store(TFTP_SERVER_CREATED);
}

// The task's periodic step: each live child that has not ended gets its tick, then the children
// that ended are freed.
int32_t TFTPServer::tick()
{
    if (m_state.load() != TFTP_SERVER_RUNNING)
        return TFTP_OK;
    for (size_t slot = 0; slot < m_children.size(); ++slot) {
        if (m_children[slot] && !m_ended[slot])
            m_children[slot]->tick();
    }
    releaseEnded();
    return TFTP_OK;
}

int32_t TFTPServer::serveRequests()
{
    // The exchange clears the pending mark before the socket is read. A wakeup that arrives during
    // the read sets the mark again and signals the task once more.
    if (!m_requestsPending.exchange(false) || m_state.load() != TFTP_SERVER_RUNNING)
        return TFTP_OK;
    // processEvents dispatches the socket's callbacks. OnReceive sets m_readable, and readRequests
    // clears it once a read comes back empty or fails.
    m_socket->processEvents(this);
    if (m_readable)
        readRequests();
    releaseEnded();
    return TFTP_OK;
}

int32_t TFTPServer::pollChildren()
{
    if (!m_childrenPending.exchange(false))
        return TFTP_OK;
    for (const std::unique_ptr<TFTPChild>& child : m_children) {
        if (child)
            child->pollIfWoken();
    }
    releaseEnded();
    return TFTP_OK;
}

// Writes the input ids of live children into ids, at most room of them, and returns how many it
// wrote. serveInputs later matches the task's ready flags against these same ids.
int TFTPServer::watchInputs(int* ids, int room)
{
    if (m_state.load() != TFTP_SERVER_RUNNING)
        return 0;
    int n = 0;
    for (size_t slot = 0; slot < m_children.size() && n < room; ++slot) {
        if (!m_children[slot] || m_ended[slot])
            continue;
        const int id = m_children[slot]->watchedInput();
        if (id >= 0)
            ids[n++] = id;
    }
    return n;
}

// For each live child, looks for its watched id among the count entries and serves the child once
// if that entry is ready. A child whose id is negative is skipped.
int32_t TFTPServer::serveInputs(const int* ids, const uint8_t* ready, int count)
{
    if (m_state.load() != TFTP_SERVER_RUNNING)
        return TFTP_OK;
    for (size_t slot = 0; slot < m_children.size(); ++slot) {
        if (!m_children[slot] || m_ended[slot])
            continue;
        const int id = m_children[slot]->watchedInput();
        for (int i = 0; id >= 0 && i < count; ++i) {
            if (ids[i] == id && ready[i]) {
                m_children[slot]->serveInput();
                break;
            }
        }
    }
    releaseEnded();
    return TFTP_OK;
}

// The task is signalled only when nothing was pending yet: a pending mark is
// taken before the task looks at the sockets, so it sees the later events too.
int32_t TFTPServer::wake()
{
    if (!m_childrenPending.exchange(true))
        tftp_taskSignal(TFTP_FLAG_CHILDREN);
    return TFTP_OK;
}

int32_t TFTPServer::wakeup(uint16_t, VCOM::IVCom*)
{
    if (!m_requestsPending.exchange(true))
        tftp_taskSignal(TFTP_FLAG_REQUESTS);
    return TFTP_OK;
}

int32_t TFTPServer::OnReceive(int32_t, uint8_t)
{
    m_readable = true;
    return 0;
}

// Reads at most TFTP_READ_BURST datagrams per round, so one busy client cannot hold the task. Each
// datagram is handled with the source address read right after it. An empty or failed read marks
// the socket drained and ends the round without signalling again.
void TFTPServer::readRequests()
{
    uint8_t buffer[TFTP_DATAGRAM_BUFFER];
    for (int i = 0; i < TFTP_READ_BURST; ++i) {
        uint32_t count = 0;
        if (m_socket->read(buffer, sizeof buffer, &count) < 0) {
            jlib_log("[ERROR] TFTP Server failed in receiving message.");
            m_readable = false;
            return;
        }
        if (count == 0) {
            m_readable = false;
            return;
        }
        VCOM::VComSocketAddress from;
        uint16_t fromPort = 0;
        m_socket->getSourceAddress(&from, &fromPort);
        handleRequest(buffer, count, from, fromPort);
    }
    // More may be queued, and no new event announces them: come back in the
    // next round.
    m_requestsPending.store(true);
    tftp_taskSignal(TFTP_FLAG_REQUESTS);
}

// Drops datagrams that do not parse and repeats from a peer already being served. A read request
// takes the first free sender slot. Any other parsed request takes the receiver slot, but only if
// that slot is empty and its port can be reserved.
void TFTPServer::handleRequest(
    const uint8_t* data, size_t length, const VCOM::VComSocketAddress& from, uint16_t fromPort)
{
    TFTPRequest request;
    if (tftp_parseRequest(data, length, &request) != TFTP_OK)
        return;
    // A repeated request (the client's own resend) must not start a second
    // transfer to the same peer.
    if (servesPeer(from, fromPort))
        return;
    int slot = -1;
    if (request.opcode == TFTP_OP_RRQ)
        slot = freeSenderSlot();
    else if (!m_children[TFTP_RECEIVER_SLOT] && tftp_holdPort(TFTP_CHILD_BASE_PORT + TFTP_RECEIVER_SLOT))
        slot = TFTP_RECEIVER_SLOT;
    if (slot < 0)
        return; // no free child: no answer, the client asks again
    TFTPPeer peer;
    peer.address = from;
    peer.port = fromPort;
    startChild(slot, peer, request.name, request.modeCode);
}

// Looks at the sender slots only, and matches a peer by address and port together.
bool TFTPServer::servesPeer(const VCOM::VComSocketAddress& address, uint16_t port) const
{
    for (int slot = 0; slot < TFTP_SENDER_SLOTS; ++slot) {
        if (m_children[static_cast<size_t>(slot)]
            && m_children[static_cast<size_t>(slot)]->peer().matches(address, port))
            return true;
    }
    return false;
}

// Tries the slots in order, and each slot's port is TFTP_CHILD_BASE_PORT plus the slot, e.g. slot
// 2 uses the base port + 2. releaseEnded returns the reservation taken here.
int TFTPServer::freeSenderSlot()
{
    for (int slot = 0; slot < TFTP_SENDER_SLOTS; ++slot) {
        // A port another server of the process holds is skipped.
        if (!m_children[static_cast<size_t>(slot)] && tftp_holdPort(static_cast<uint16_t>(TFTP_CHILD_BASE_PORT + slot)))
            return slot;
    }
    return -1;
}

void TFTPServer::startChild(int slot, const TFTPPeer& peer, const char* name, uint8_t mode)
{
    const size_t index = static_cast<size_t>(slot);
    const uint16_t id = static_cast<uint16_t>(slot);
    // The receiver slot gets a receiver and every other slot a sender. The slot number is also the
    // child's id, which comes back in childEvent.
    if (slot == TFTP_RECEIVER_SLOT)
        m_children[index] = std::make_unique<TFTPReceiver>(this, id, tftp_makeUdpSocket());
    else
        m_children[index] = std::make_unique<TFTPSender>(this, id, tftp_makeUdpSocket());
    // Cleared before the child starts, so an end mark set while it starts or fails is not
    // overwritten.
    m_ended[index] = false;
    TFTPChild& child = *m_children[index];
    const uint8_t code = child.start(m_address, peer, mode, m_root, name);
    // A child whose start returned an error code is failed, and the parent never gets STARTED for
    // it.
    if (code != TFTP_ERR_NONE) {
        child.fail(code);
        return;
    }
    parentEvent(slot, TFTP_EVENT_STARTED);
    child.begin();
}

// Children report here by their slot id. FINISHED and FAILED only mark the slot ended; the
// releaseEnded at the end of each task pass does the freeing. Unknown codes and empty slots give
// TFTP_E_FAIL.
int32_t TFTPServer::childEvent(uint16_t slot, uint32_t code)
{
    if (slot >= TFTP_CHILD_SLOTS || !m_children[slot])
        return TFTP_E_FAIL;
    switch (code) {
    case TFTP_CHILD_FINISHED:
        m_ended[slot] = true;
        parentEvent(slot, TFTP_EVENT_FINISHED);
        break;
    case TFTP_CHILD_RESENT:
        parentEvent(slot, TFTP_EVENT_RESENT);
        break;
    case TFTP_CHILD_FAILED: {
        m_ended[slot] = true;
        parentEvent(slot, TFTP_EVENT_ABORTED);
        char line[64];
        snprintf(line, sizeof line, "[TFTP SERVER ERROR] TFTP::ERR = %d", m_children[slot]->errorCode());
        jlib_log(line);
        break;
    }
    case TFTP_CHILD_BLOCK:
        // Only sender slots keep a byte count.
        if (slot < TFTP_SENDER_SLOTS)
            m_bytesSent[slot].store(m_children[slot]->bytesTransferred());
        parentEvent(slot, TFTP_EVENT_BLOCK_SENT);
        break;
    default:
        return TFTP_E_FAIL;
    }
    return TFTP_OK;
}

void TFTPServer::parentEvent(int slot, uint32_t event)
{
    // The receiver slot is reported to the parent as index 0.
    if (m_parent)
        m_parent->transferEvent(static_cast<uint16_t>(slot == TFTP_RECEIVER_SLOT ? 0 : slot), event);
}

// Closes an ended child's socket before destroying it, zeroes its byte count and returns its
// slot's port, so the next request can take both.
void TFTPServer::releaseEnded()
{
    for (size_t slot = 0; slot < m_children.size(); ++slot) {
        if (!m_ended[slot])
            continue;
        m_ended[slot] = false;
        if (m_children[slot])
            m_children[slot]->closeSocket();
        m_children[slot].reset();
        if (slot < TFTP_SENDER_SLOTS)
            m_bytesSent[slot].store(0);
        tftp_releasePort(static_cast<uint16_t>(TFTP_CHILD_BASE_PORT + slot));
    }
}
