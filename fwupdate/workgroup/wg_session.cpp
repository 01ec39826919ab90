/*
 * Runs one session with one unit, from connect to teardown. connectTo() makes the transport on the
 * session's thread; the transport reports its connect result as a SessionConnectEvent to
 * customEvent(), which sends the 1/0 or 1/4 request and arms a reply time-out. Messages arrive
 * through receive() on the transport's receive thread, are decoded, and are dispatched by mode;
 * the handlers change the document's tables under the document mutex and post events to the
 * receivers and the document. Ending is two-step: endTask() posts a DeleteWMSession, and release
 * runs teardown() once on the session's thread, leaving the document's ledger as its very last
 * step.
 */
#include "fwupdate/workgroup/wg_session.h"

#include "fwupdate/workgroup/wg_adapters.h"
#include "fwupdate/workgroup/wg_handoff.h"
#include "fwupdate/workgroup/wg_tables.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>

namespace WG {

namespace {

// Packs the class into the high byte and the command into the low one, so that a pair can be a
// case label: key(3, 1) is 0x301, that is 769.
constexpr int key(int messageClass, int command)
{
    return messageClass << 8 | command;
}

uint64_t nextSerial()
{
    // Pre-increment from 0 makes the first serial 1, so no session gets 0, the serial a
    // DeleteWMSession carries for a null session.
    static std::atomic<uint64_t> last{0};
    return ++last;
}

} // namespace

SessionTimes& sessionTimes()
{
    // One set of times shared by every session, made on first use.
    static SessionTimes times;
    return times;
}

void SessionLedger::enter()
{
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_count;
}

void SessionLedger::leave()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Only the last leaver wakes the waiters; waitEmpty() re-checks the count itself.
    if (--m_count == 0)
        m_empty.notify_all();
}

bool SessionLedger::waitEmpty(int ms)
{
    std::unique_lock<std::mutex> guard(m_lock);
    // False when the wait ran out with sessions still counted; the predicate also covers spurious
    // wake-ups.
    return m_empty.wait_for(guard, std::chrono::milliseconds(ms), [this] { return m_count == 0; });
}

DeleteWMSession::DeleteWMSession(WMSession* s)
    : QEvent(kType)
    , session(s)
    , serial(s ? s->serial() : 0)
{
}

QString hardwareSetupText(const QByteArray& payload)
{
    // indexOf() gives -1 when there is no zero, and then the whole payload is taken. Example: a
    // 4-byte payload "AB", 0, "C" gives "AB" followed by two zero characters, 4 characters in all.
    const int zero = payload.indexOf('\0');
    QString text = QString::fromLatin1(payload.constData(), zero < 0 ? payload.size() : zero);
    // Growing a QString leaves the new characters undefined: pad them.
    text.append(QString(payload.size() - text.size(), QChar(0)));
    return text;
}

WMSession::WMSession(
    SessionDocumentIF* document, uint64_t deviceId, uint16_t modelCode, uint16_t negotiatedWord, SessionMode mode)
    : m_document(document)
    , m_deviceId(deviceId)
    , m_serial(nextSerial())
    , m_negotiatedWord(negotiatedWord)
    , m_mode(mode)
    , m_thread(new WgEventThread)
    , m_modelCode(modelCode)
{
    // Paired with the leave() at the end of teardown(); without it a document could stop waiting
    // while this session's threads still call into it.
    if (m_document)
        m_document->sessionLedger().enter();
    // Moved before the thread starts, so that the session's timers and queued calls run on its own
    // thread from the first.
    moveToThread(m_thread);
    m_thread->start(QThread::InheritPriority);
}

WMSession::~WMSession()
{
    // Deleted from inside its own thread: tear down in place and leave the join to the reaper.
    if (QThread::currentThread() == m_thread) {
        teardown();
        m_thread->quit();
        // A session deleted on its own thread cannot join it: the reaper
        // joins and deletes the thread object once it has ended.
        WgThread* const thread = m_thread;
        WgReaper::instance().post([thread] { delete thread; });
        return;
    }
    // A no-op when releaseSession() already began the release; m_releasing lets it run only once.
    beginRelease();
    // The teardown runs on the session's thread, which then ends; a thread
    // that had ended before it ran leaves the teardown to this one.
    m_thread->join();
    // Returns at once when the session's thread already ran it; m_tornDown makes it run once.
    teardown();
    // teardown() ends under this lock: what it changed is ordered before
    // the members go.
    {
        std::lock_guard<std::mutex> ordered(m_lock);
    }
    delete m_thread;
}

void WMSession::beginRelease()
{
    // exchange() returns the old value, so a second caller returns here.
    if (m_releasing.exchange(true))
        return;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The update is reported with result 1 while the receivers are still set, before they are
        // cleared below.
        if (m_updateRunning)
            finishUpdateLocked(1);
        // The receive thread runs until the teardown has joined it; what
        // it reads from now on reaches no receiver.
        m_firmwareReceiver = nullptr;
        m_hardwareReceiver = nullptr;
    }
    // Queued to the session's thread; quit() ends its event loop once the teardown is done.
    queueHandoff(this, [this] {
        teardown();
        m_thread->quit();
    });
}

void releaseSession(std::unique_ptr<WMSession> session)
{
    if (!session)
        return;
    session->beginRelease();
    // The reaper owns the session from here and deletes it once its thread has ended.
    WgReaper::instance().destroyLater(std::move(session));
}

void WMSession::teardown()
{
    // Once only; it also turns every pending arm() or later() call into a no-op.
    if (m_tornDown.exchange(true))
        return;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_updateRunning)
            finishUpdateLocked(1);
    }
    delete m_statusTimer;
    m_statusTimer = nullptr;
    // The transport is moved out under the lock, so a send() from another thread then finds none
    // and returns false, while the stop and join below run without holding that lock.
    std::unique_ptr<TCPCommunication> transport;
    {
        std::lock_guard<std::mutex> guard(m_transportLock);
        transport = std::move(m_transport);
    }
    if (transport)
        transport->stopConnecting(sessionTimes().connectStopMs);
    // Stops the receive thread: no message reaches the session after this.
    transport.reset();
    // Last, under the lock the destructor takes after this: the document
    // may go once every session has left.
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_document)
        m_document->sessionLedger().leave();
}

bool WMSession::connectTo(const QString& addressText, int port, int kind, int scopeId)
{
    m_connecting = true;
    // Only the four connection kinds, 0 to 3, are accepted.
    if (kind < ConnectManagement || kind > ConnectInitWorkgroupId) {
        m_connecting = false;
        return false;
    }
    if (scopeId < 0) {
        Ipv6AdapterList* adapters = m_document ? m_document->adapterList() : nullptr;
        // No adapter list gives scope 0, which leaves the address without a scope.
        scopeId = adapters ? static_cast<int>(adapters->selectedInterfaceIndex()) : 0;
    }
    // Example: "fe80::1" with scope id 5 becomes "fe80::1%5".
    const QString host = scopeId == 0 ? addressText : addressText + QLatin1Char('%') + QString::number(scopeId);
    TCPCommunication* transport = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_transportLock);
        if (m_transport) // one connection per session
            return false;
        // The transport keeps the kind and echoes it in its SessionConnectEvent, which is how
        // customEvent() picks the slot.
        m_transport = std::make_unique<TCPCommunication>(this, kind);
        m_transport->moveToThread(m_thread);
        transport = m_transport.get();
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_host = host;
    }
    // The connect runs on the session's thread; its result comes back later through customEvent().
    queueHandoff(transport, [transport, host, port] { transport->connectTo(host, port); });
    return true;
}

QString WMSession::hostText() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_host;
}

bool WMSession::firmwareUpdateRunning() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_updateRunning;
}

bool WMSession::send(const QByteArray& message)
{
    std::lock_guard<std::mutex> guard(m_transportLock);
    // False before a connect, after teardown, or when the transport's own send fails.
    return m_transport && m_transport->send(message);
}

void WMSession::arm(int ms, void (WMSession::*slot)())
{
    // The torn-down check happens when the timer fires, not when it is armed.
    const auto fire = [this, slot] {
        if (!m_tornDown)
            (this->*slot)();
    };
    // A single-shot timer is started on the thread that runs the session's events; from any other
    // thread the start itself is handed over first.
    if (QThread::currentThread() == m_thread)
        QTimer::singleShot(ms, this, fire);
    else
        queueHandoff(this, [this, ms, fire] { QTimer::singleShot(ms, this, fire); });
}

void WMSession::later(void (WMSession::*slot)())
{
    queueHandoff(this, [this, slot] {
        if (!m_tornDown)
            (this->*slot)();
    });
}

void WMSession::postDelete()
{
    if (QObject* target = m_document->eventTarget())
        postHandoff(target, new DeleteWMSession(this));
}

void WMSession::removeFromEnumeration()
{
    std::lock_guard<DocumentMutex> guard(m_document->documentMutex());
    // Removes the unit under the document mutex.
    m_document->enumerationTable()->remove(m_deviceId);
}

bool WMSession::heldByUnitLocked() const
{
    // Both tables are searched for the unit; only a member whose session pointer is this session
    // counts.
    for (WorkgroupData* table :
        {m_document->workgroupTable(), static_cast<WorkgroupData*>(m_document->enumerationTable())})
        if (const WorkgroupMember* m = findMember(*table, m_deviceId))
            if (m->session == this)
                return true;
    return false;
}

void WMSession::detachSelf()
{
    std::lock_guard<DocumentMutex> guard(m_document->documentMutex());
    // A unit that has moved on to another session keeps it: only a unit still holding this one is
    // detached.
    if (heldByUnitLocked())
        m_document->detachSession(m_deviceId);
}

void WMSession::dropSelf()
{
    std::lock_guard<DocumentMutex> guard(m_document->documentMutex());
    if (heldByUnitLocked())
        m_document->dropSession(m_deviceId);
}

void WMSession::endTask(bool leaveEnumeration)
{
    // True for an interception, whose unit was taken from the enumeration table.
    if (leaveEnumeration)
        removeFromEnumeration();
    detachSelf();
    postDelete();
}

// ---------------------------------------------------------------------------
// Connect results.

void WMSession::customEvent(QEvent* event)
{
    if (event->type() != SessionConnectEvent::kType)
        return;
    acceptHandoff();
    // A connect result that arrives after teardown is dropped.
    if (m_tornDown)
        return;
    const auto* e = static_cast<SessionConnectEvent*>(event);
    switch (e->kind()) {
    case ConnectManagement:
        slotTcpConnectStatusForManagementSession(e->success());
        break;
    case ConnectInterception:
        slotTcpConnectStatusForInterception(e->success());
        break;
    case ConnectIdentify:
        slotTcpConnectStatusForIdentify(e->success());
        break;
    case ConnectInitWorkgroupId:
        slotTcpConnectStatusForInitWorkgroupID(e->success());
        break;
    default:
        break;
    }
    // Cleared only after the slot has acted on the result.
    m_connecting = false;
}

void WMSession::slotTcpConnectStatusForManagementSession(bool success)
{
    if (!success) {
        endTask(false);
        return;
    }
    bool present = false;
    uint16_t slot = 0;
    {
        std::lock_guard<DocumentMutex> guard(m_document->documentMutex());
        // The slot word comes from the unit's workgroup record; a unit that is no longer in that
        // table gets no request and no time-out.
        if (const WorkgroupMember* m = findMember(*m_document->workgroupTable(), m_deviceId)) {
            present = true;
            slot = m->slotWord;
        }
    }
    if (!present)
        return;
    // Set before sending, so that a quick reply is never followed by a
    // time-out that ends the session.
    m_awaitingReply = true;
    send(buildManagementRequest(m_document->ownWorkgroupId(), m_negotiatedWord, slot));
    arm(sessionTimes().connectWaitMs, &WMSession::slotConnectTimeout);
}

void WMSession::interruptStarted(bool success, int task)
{
    if (!success) {
        // Only a failed interception also takes the unit out of the enumeration table.
        endTask(task == TaskInterception);
        return;
    }
    // Stored before the request goes out, so that the dispatch of the 1/5 reply sees the task.
    m_task = task;
    m_awaitingReply = true;
    send(buildInterruptRequest(m_document->ownWorkgroupId()));
    arm(sessionTimes().connectWaitMs, &WMSession::slotConnectTimeout);
}

void WMSession::slotTcpConnectStatusForInterception(bool success)
{
    interruptStarted(success, TaskInterception);
}

void WMSession::slotTcpConnectStatusForIdentify(bool success)
{
    interruptStarted(success, TaskIdentify);
}

void WMSession::slotTcpConnectStatusForInitWorkgroupID(bool success)
{
    interruptStarted(success, TaskInitWorkgroupId);
}

// ---------------------------------------------------------------------------
// Time-outs.

void WMSession::slotConnectTimeout()
{
    // exchange() decides the race with the reply: if the reply cleared the flag first, the
    // time-out does nothing.
    if (m_awaitingReply.exchange(false))
        endTask(m_task == TaskInterception);
}

void WMSession::slotInterruptSessionDisconnectReqTimeout()
{
    if (!m_disconnectRequested)
        return;
    // As a refused 1/7.
    WgMessage refused;
    // A refused 1/7 takes the path of a real refusal: detach, no management session, delete.
    refused.messageClass = ClassSession;
    refused.command = 7;
    refused.result = kResultFailure;
    dispatchInterrupt(refused);
}

void WMSession::slotManageSessionDisconnectReqTimeout()
{
    if (!m_disconnectRequested)
        return;
    // An unanswered 1/2 still goes on to the interrupt disconnect, with the unit out of the
    // enumeration table.
    removeFromEnumeration();
    requestInterruptDisconnect(m_document->ownWorkgroupId());
    m_awaitingReply = false;
    m_disconnectRequested = false;
}

void WMSession::slotRemoteControlSessionCloseReqTimeout()
{
    if (!m_disconnectRequested)
        return;
    m_document->remoteCloseDone();
    m_awaitingReply = false;
    m_disconnectRequested = false;
}

void WMSession::slotMonitorSessionCloseReqTimeout() { }

void WMSession::slotInteranlErrTimeOut()
{
    m_document->expireErrors();
}

// ---------------------------------------------------------------------------
// Requests.

bool WMSession::sendKeepAlive(uint64_t workgroupId)
{
    // Only management sessions send keep-alives; any other mode returns false without sending.
    return m_mode == SessionMode::Management && send(buildKeepAlive(workgroupId));
}

bool WMSession::requestManagementDisconnect(uint64_t workgroupId)
{
    // Only an interception arms the time-out; the other callers just send.
    if (m_task == TaskInterception) {
        m_disconnectRequested = true;
        arm(sessionTimes().disconnectWaitMs, &WMSession::slotManageSessionDisconnectReqTimeout);
    }
    return send(buildManagementDisconnect(workgroupId));
}

bool WMSession::requestInterruptDisconnect(uint64_t ownId)
{
    // Set before arming: the time-out acts only while this flag is set, and the replies clear it.
    m_disconnectRequested = true;
    arm(sessionTimes().disconnectWaitMs, &WMSession::slotInterruptSessionDisconnectReqTimeout);
    return send(buildInterruptDisconnect(ownId));
}

bool WMSession::setWorkgroupId(uint64_t id)
{
    {
        std::lock_guard<DocumentMutex> guard(m_document->documentMutex());
        // The member's held id is recorded before the 1/15 goes out.
        if (WorkgroupMember* m = findMember(*m_document->workgroupTable(), m_deviceId))
            m->heldWorkgroupId = id;
    }
    return send(buildWorkgroupIdSet(id));
}

bool WMSession::requestStatus()
{
    return send(buildStatusRequest(m_document->ownWorkgroupId()));
}

void WMSession::setHardwareSetupReceiver(QObject* receiver)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_hardwareReceiver = receiver;
}

// ---------------------------------------------------------------------------
// Firmware update.

bool WMSession::startFirmwareUpdate(
    const QByteArray& fileName, uint16_t serverPort, QObject* receiver, const uint8_t* pcAddress)
{
    if (fileName.isEmpty() || !m_document || !pcAddress)
        return false;
    const QByteArray message = buildFirmwareUpdateStart(m_document->ownWorkgroupId(), pcAddress, serverPort, fileName);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_firmwareReceiver = receiver;
        m_statusTicks = 0;
        // The status timer must be made on the session's thread, so its start is queued there.
        later(&WMSession::slotFirmUpdateStart);
        // Set under the lock and before the send, so that status ticks and a quick 3/3 find the
        // update running.
        m_updateRunning = true;
    }
    return send(message);
}

void WMSession::slotFirmUpdateStart()
{
    // Made once and reused; start() below restarts its interval.
    if (!m_statusTimer) {
        m_statusTimer = new QTimer(this);
        connect(m_statusTimer, &QTimer::timeout, this, &WMSession::slotFirmUpdateStatusTimeout);
    }
    m_statusTimer->start(sessionTimes().statusTickMs);
}

void WMSession::slotFirmUpdateStatusTimeout()
{
    bool ask = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_updateRunning)
            return;
        ++m_statusTicks;
        // Each tick counts one quiet interval, and any 3/1 resets the count. With statusLimit 5,
        // ticks 1 to 5 only count, each tick from 6 on asks for 3/2, and reaching unansweredLimit
        // ends the update with result 1.
        if (m_statusTicks >= sessionTimes().unansweredLimit) {
            // A unit that stopped answering ends its update as a failure.
            finishUpdateLocked(1);
            later(&WMSession::slotFirmUpdateFininshed);
            return;
        }
        ask = m_statusTicks > sessionTimes().statusLimit;
    }
    // The request is sent after the lock is released; send() takes the transport lock.
    if (ask)
        requestStatus();
}

void WMSession::slotFirmUpdateFininshed()
{
    // Deleting the timer stops the polling; this runs on the session's thread through later().
    delete m_statusTimer;
    m_statusTimer = nullptr;
}

void WMSession::finishUpdateLocked(uint16_t result)
{
    // The receiver is a QPointer and reads null once its object is gone; the document gets its own
    // copy of the event.
    if (m_firmwareReceiver)
        postHandoff(m_firmwareReceiver, new FirmUpdateReplyEvent(result, m_deviceId, m_serial));
    if (QObject* target = m_document->eventTarget())
        postHandoff(target, new FirmUpdateReplyEvent(result, m_deviceId, m_serial));
    // Cleared so that teardown() and beginRelease() do not report the update a second time.
    m_updateRunning = false;
}

// ---------------------------------------------------------------------------
// Received messages, on the transport's receive thread.

bool WMSession::receive(const uint8_t* buffer, uint32_t length)
{
    // A disabled document refuses every message, as a bad header does.
    if (!m_document || !m_document->enabled())
        return false;
    WgMessage m;
    switch (decodeMessage(buffer, length, m_mode, &m)) {
    case Decode::Refused:
        return false;
    case Decode::Ignored:
        return true;
    case Decode::Message:
        break;
    }
    if (m_mode == SessionMode::Management)
        dispatchManagement(m);
    else
        dispatchInterrupt(m);
    return true;
}

void WMSession::onManagementReply(const WgMessage& m)
{
    // Cleared first, so that a pending connect time-out does nothing.
    m_awaitingReply = false;
    if (resultFailed(m.result)) {
        // A refused request drops the session only while the unit still holds it.
        dropSelf();
        return;
    }
    // The 1/15 is queued and the flag set under the lock that
    // managementEstablished() takes, with the member's held id under the
    // document mutex: whoever has seen the 1/15 or the held id finds the
    // session established, and nothing of ours (an update start) can go out
    // on the session before the 1/15.
    std::lock_guard<DocumentMutex> document(m_document->documentMutex());
    // The document mutex is taken first, then this lock, in the order that m_establishLock's
    // declaration sets.
    std::lock_guard<std::mutex> guard(m_establishLock);
    setWorkgroupId(m_document->ownWorkgroupId());
    m_established = true;
}

bool WMSession::managementEstablished() const
{
    if (m_mode != SessionMode::Management)
        return false;
    std::lock_guard<std::mutex> guard(m_establishLock);
    return m_established;
}

void WMSession::dispatchManagement(const WgMessage& m)
{
    const uint64_t own = m_document->ownWorkgroupId();
    switch (key(m.messageClass, m.command)) {
    case key(1, 1):
        onManagementReply(m);
        break;
    case key(1, 3):
        // A successful 1/3 drops this session through the document.
        if (!resultFailed(m.result))
            dropSelf();
        break;
    case key(1, 10):
        // The 1/10 names its member in the message, not this session's unit.
        m_document->setPendingLink(m.deviceId, false);
        break;
    case key(1, 14):
        // The remote-control flag is cleared only on success; either way the close is done and
        // both flags are cleared, so the close time-out does nothing.
        if (!resultFailed(m.result)) {
            std::lock_guard<DocumentMutex> guard(m_document->documentMutex());
            if (WorkgroupMember* member = findMember(*m_document->workgroupTable(), m_deviceId))
                member->remoteControlFlag = false;
        }
        m_document->remoteCloseDone();
        m_awaitingReply = false;
        m_disconnectRequested = false;
        break;
    case key(1, 17): {
        std::lock_guard<DocumentMutex> guard(m_document->documentMutex());
        if (WorkgroupMember* member = findMember(*m_document->workgroupTable(), m_deviceId))
            member->releaseFlag = true;
    }
        // The unit's id is cleared before the disconnect request goes out; setWorkgroupId() takes
        // the document mutex itself after the block above has released it.
        setWorkgroupId(0);
        requestManagementDisconnect(own);
        break;
    case key(2, 2): {
        std::lock_guard<DocumentMutex> guard(m_document->documentMutex());
        // The 2/2 marks the member that the message names, not this session's unit.
        if (WorkgroupMember* member = findMember(*m_document->workgroupTable(), m.deviceId))
            member->expireFlag = true;
        break;
    }
    case key(3, 1): {
        std::lock_guard<std::mutex> guard(m_lock);
        // Any status report restarts the quiet count, so a unit that answers is never timed out.
        m_statusTicks = 0;
        if (m_firmwareReceiver) {
            auto* e = new FirmUpdateStatusEvent;
            e->statusWord = m.result;
            e->byte22 = m.statusBytes[0];
            e->byte24 = m.statusBytes[1];
            e->byte26 = m.statusBytes[2];
            e->byte27 = m.statusBytes[3];
            e->text = QString::fromLatin1(m.text);
            e->deviceId = m_deviceId;
            e->session = m_serial;
            postHandoff(m_firmwareReceiver, e);
        }
        break;
    }
    case key(3, 3): {
        // The timer is deleted on the session's thread; the result is reported here under the
        // lock.
        later(&WMSession::slotFirmUpdateFininshed);
        std::lock_guard<std::mutex> guard(m_lock);
        finishUpdateLocked(m.result);
        break;
    }
    case key(3, 5):
    case key(3, 7): {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_hardwareReceiver)
            postHandoff(m_hardwareReceiver, new HardwareSetupReplyEvent(m.result, hardwareSetupText(m.payload)));
        break;
    }
    case key(3, 8):
        m_document->recordError(m.deviceId, m.errorCode);
        // The error is recorded at once; the expiry runs errorWaitMs later on the session's
        // thread.
        arm(sessionTimes().errorWaitMs, &WMSession::slotInteranlErrTimeOut);
        break;
    default:
        break;
    }
}

void WMSession::dispatchInterrupt(const WgMessage& m)
{
    const uint64_t own = m_document->ownWorkgroupId();
    const bool failed = resultFailed(m.result);
    switch (key(m.messageClass, m.command)) {
    case key(1, 5):
        m_awaitingReply = false;
        // A refused 1/4 ends only an interception here; the other tasks do nothing more on it.
        if (failed) {
            if (m_task == TaskInterception)
                endTask(true);
        } else if (m_task == TaskInterception) {
            requestManagementDisconnect(own);
        } else if (m_task == TaskIdentify) {
            // Identify is sent first, then the interrupt disconnect, in that order on the same
            // transport.
            send(buildIdentify(own));
            requestInterruptDisconnect(own);
        } else if (m_task == TaskInitWorkgroupId) {
            setWorkgroupId(0);
            requestInterruptDisconnect(own);
        }
        break;
    case key(1, 3):
        // A refused 1/3 takes the unit out of the enumeration table; the interrupt disconnect is
        // sent either way.
        if (failed)
            removeFromEnumeration();
        requestInterruptDisconnect(own);
        m_awaitingReply = false;
        m_disconnectRequested = false;
        break;
    case key(1, 7):
        detachSelf();
        // Only a successful interception resets the attempt count and asks the document for a
        // management session; every 1/7 ends with the session's deletion.
        if (!failed && m_task == TaskInterception) {
            {
                std::lock_guard<DocumentMutex> guard(m_document->documentMutex());
                if (WorkgroupMember* member = findMember(*m_document->workgroupTable(), m_deviceId))
                    member->attemptCount = 0;
            }
            m_document->openManagementSession(m_deviceId);
        }
        postDelete();
        m_awaitingReply = false;
        m_disconnectRequested = false;
        break;
    case key(1, 1):
        // A 1/1 on an interrupt session is handled as on a management one, but
        // managementEstablished() still returns false for this mode.
        onManagementReply(m);
        break;
    default:
        break;
    }
}

} // namespace WG
