#include "ui/fwupdate_ui/fw_deviceobject.h"

#include "app/app_log.h"

#include <QFrame>
#include <QHostAddress>

#include <algorithm>

namespace Quil {

namespace {

constexpr int kRetryPauseMaxMs = 2000;

} // namespace

int linkRetryPauseMs(int refusals, int firstMs)
{
    return std::min(firstMs << std::clamp(refusals - 1, 0, 8), kRetryPauseMaxMs);
}

DeviceObject::DeviceObject(uint id, ModelType deviceType, const DeviceObjectTimings& timings)
    : m_id(id)
    , m_deviceType(deviceType)
    , m_timings(timings)
{
    m_connectionTimer.setInterval(m_timings.connectionMs);
    m_updateModeTimer.setInterval(m_timings.updateModeMs);
    m_model.blink.setInterval(m_timings.blinkMs);
    m_dante.blink.setInterval(m_timings.blinkMs);
    QObject::connect(&m_connectionTimer, &QTimer::timeout, this, &DeviceObject::OnScpConnectionTimer);
    QObject::connect(&m_updateModeTimer, &QTimer::timeout, this, &DeviceObject::OnReceivedFWUpdatemodeTimer);
    QObject::connect(&m_model.blink, &QTimer::timeout, this, &DeviceObject::OnTimerUpdateBlink_model);
    QObject::connect(&m_dante.blink, &QTimer::timeout, this, &DeviceObject::OnTimerUpdateBlink_dante);
    QObject::connect(&m_danteTimeout, &QTimer::timeout, this, &DeviceObject::OnTimerDfaCallbackTimeout);
    m_retryPause.setSingleShot(true);
    QObject::connect(&m_retryPause, &QTimer::timeout, this, &DeviceObject::connectAgain);
}

DeviceObject::~DeviceObject()
{
    delete m_rowFrame.data();
    releaseConnection();
}

void DeviceObject::releaseConnection()
{
    if (!m_connection)
        return;
    // Its last disconnection, reported while it goes, is no news to us.
    QObject::disconnect(m_connection.get(), nullptr, this, nullptr);
    // Joins the connection's thread; its queued signals to us go with it.
    m_connection.reset();
}

void DeviceObject::log(const QString& text) const
{
    appLogWrite(text.toLatin1().constData());
}

// ---------------------------------------------------------------------------
// Discovery data and the connection.

JResult DeviceObject::setDiscoveryData(const QString& serviceName, const QString& modelName, uint16_t unitNumber,
    uint16_t port, const QString& ipAddress, const QString& interfaceAddress)
{
    m_serviceName = serviceName;
    m_modelName = modelName;
    m_unitNumber = unitNumber;
    m_port = port;
    m_ipAddress = ipAddress;
    m_interfaceAddress = interfaceAddress;
    return 0;
}

JResult DeviceObject::setIpAddress(const QString& text)
{
    QHostAddress address;
    if (!address.setAddress(text))
        return DEVOBJ_E_FAIL;
    m_ipAddress = text;
    return 0;
}

JResult DeviceObject::createConnection()
{
    if (m_connection)
        return DEVOBJ_E_FAIL;
    m_connection = std::make_unique<ScpClientThread_fwUpdate>(
        m_id, m_ipAddress, m_port, m_interfaceAddress, static_cast<int>(m_deviceType), this);
    ScpClientThread_fwUpdate* c = m_connection.get();
    QObject::connect(c, &ScpClientThread_fwUpdate::connected, this, &DeviceObject::OnConnectedScp);
    QObject::connect(c, &ScpClientThread_fwUpdate::disconnected, this, &DeviceObject::OnDisconnectedScp);
    QObject::connect(c, &ScpClientThread_fwUpdate::associated, this, &DeviceObject::OnConnectionAssociated);
    QObject::connect(
        c, &ScpClientThread_fwUpdate::receiveFWUpdateProgress, this, &DeviceObject::dispTransferProgress_model);
    QObject::connect(c, &ScpClientThread_fwUpdate::receiveFWUpdateMode, this, &DeviceObject::OnReceiveFWUpdatemode);
    QObject::connect(
        c, &ScpClientThread_fwUpdate::receiveFWUpdatemodeChanged, this, &DeviceObject::OnReceiveFWUpdatemodeChanged);
    QObject::connect(c, &ScpClientThread_fwUpdate::connectionTimeout, this, &DeviceObject::OnScpConnectionTimer);
    return 0;
}

JResult DeviceObject::connect()
{
    if (!m_connection)
        return DEVOBJ_E_FAIL;
    m_retries = DEVOBJ_CONNECT_RETRIES;
    m_connecting = true;
    m_closeAsked = false;
    m_refusals = 0;
    m_retryPause.stop();
    m_connectionTimer.start(m_timings.connectionMs);
    const JResult rc = m_connection->connectNetwork();
    m_linkOpen = rc >= 0;
    if (rc < 0) {
        // The caller takes the failure; the timer's retries go on, and the
        // row ends associated or given up.
        log(QString::asprintf("!!! scpClientThread connectNetwork Error %d", static_cast<int>(m_id)));
    }
    return rc;
}

JResult DeviceObject::disconnect()
{
    m_retries = 0;
    m_connecting = false;
    m_retryPause.stop();
    return m_connection ? m_connection->disconnectNetwork() : DEVOBJ_E_FAIL;
}

JResult DeviceObject::dropConnection()
{
    if (!rowMade())
        return DEVOBJ_E_FAIL;
    m_associated = false;
    m_connecting = false;
    m_danteListed = false;
    m_modeQueryPending = false;
    m_connectionTimer.stop();
    m_retryPause.stop();
    m_updateModeTimer.stop();
    releaseConnection();
    setModelState(Disconnected);
    setDanteState(Disconnected);
    return 0;
}

bool DeviceObject::connectionAssociated() const
{
    return m_connection && m_connection->isAssociated();
}

JResult DeviceObject::setUpdateMode(bool on)
{
    if (!connectionAssociated())
        return DEVOBJ_E_FAIL;
    // Both legs are bounded: a unit that never reports its switch fails.
    const JResult rc = m_connection->setFWUpdateMode(on);
    if (rc >= 0)
        m_updateModeTimer.start(m_timings.updateModeMs);
    return rc;
}

JResult DeviceObject::queryUpdateMode()
{
    if (!connectionAssociated())
        return DEVOBJ_E_FAIL;
    m_modeQueryPending = true;
    const JResult rc = m_connection->requestFWUpdateMode();
    if (rc < 0)
        m_modeQueryPending = false;
    else
        m_updateModeTimer.start(m_timings.updateModeMs); // a query never answered fails too
    return rc;
}

JResult DeviceObject::sendDanteProgress(uint percent)
{
    if (!connectionAssociated())
        return DEVOBJ_E_FAIL;
    return m_connection->sendDanteUpdateProgress(percent);
}

void DeviceObject::OnConnectedScp()
{
    log(QString::asprintf("scpConnected %d", static_cast<int>(m_id)));
}

void DeviceObject::OnConnectionAssociated()
{
    log(QString::asprintf("scpAssociated %d", static_cast<int>(m_id)));
    m_connectionTimer.stop();
    m_associated = true;
    m_connecting = false;
    m_retries = 0;
    if (!m_connection)
        return;
    // A tag the unit never reported leaves the text empty. Such a unit can
    // never be analysed: it ends like a connection that failed.
    QString name;
    if (m_connection->getDeviceInfo(QStringLiteral("devicename"), name) < 0 || name.isEmpty()) {
        log(QString::asprintf("!!! devicename Err %d", static_cast<int>(m_id)));
        giveUp();
        return;
    }
    m_deviceName = name;
    QString version;
    if (m_connection->getDeviceInfo(QStringLiteral("version"), version) < 0 || version.isEmpty()) {
        log(QString::asprintf("!!! version Err %d", static_cast<int>(m_id)));
        giveUp();
        return;
    }
    // Read as the window shows it; the window reads it again when it needs it.
    displayVersionText(m_deviceType, version.toLatin1().constData());
    m_wasAssociated = true;
    emit connectedDeviceObj(m_id);
}

void DeviceObject::OnDisconnectedScp()
{
    log(QString::asprintf("scpDisconnected %d", static_cast<int>(m_id)));
    const bool refused = !m_closeAsked;
    m_closeAsked = false;
    if (m_retries > 0 && m_connection) {
        --m_retries;
        m_linkOpen = false;
        if (refused) {
            // Tries at once would all fall into the time the unit still
            // holds an earlier link (the rack's, or a closed window's row):
            // paced, they reach the unit once it has let that go. The pause
            // is no part of the try's bound.
            m_connectionTimer.stop();
            m_retryPause.start(linkRetryPauseMs(++m_refusals, DEVOBJ_ROW_RETRY_PAUSE_MS));
            return;
        }
        connectAgain();
        return;
    }
    giveUp();
}

void DeviceObject::connectAgain()
{
    if (!m_connection)
        return;
    // Every try has the row's whole bound to connect and associate.
    m_connectionTimer.start(m_timings.connectionMs);
    m_linkOpen = m_connection->connectNetwork() >= 0;
}

void DeviceObject::giveUp()
{
    m_connectionTimer.stop();
    m_retryPause.stop();
    m_associated = false;
    m_connecting = false;
    m_retries = 0;
    emit disconnectedDeviceObj(m_id);
}

void DeviceObject::OnScpConnectionTimer()
{
    m_connectionTimer.stop();
    m_retryPause.stop();
    if (m_retries > 0 && m_connection) {
        // The disconnection that follows takes the retry. A connect that
        // failed at once (no socket free) left nothing to close, so no
        // disconnection would ever come: the retry is taken here.
        m_closeAsked = true;
        if (m_linkOpen)
            m_connection->disconnectNetwork();
        else
            OnDisconnectedScp();
        return;
    }
    giveUp();
}

void DeviceObject::OnReceiveFWUpdatemode(uint value)
{
    if (!m_associated || !m_modeQueryPending)
        return;
    m_modeQueryPending = false;
    m_updateModeTimer.stop();
    emit receiveFWUpdatemode(m_id, value != 0);
}

void DeviceObject::OnReceiveFWUpdatemodeChanged(bool isOn)
{
    if (!m_associated)
        return;
    m_updateModeTimer.stop();
    emit receiveFWUpdatemodeChanged(m_id, isOn);
}

void DeviceObject::OnReceivedFWUpdatemodeTimer()
{
    m_updateModeTimer.stop();
    emit timeoutFWUpdatemodeReceive(m_id);
}

JResult DeviceObject::startDanteTimeout(int ms)
{
    m_danteTimeout.start(ms);
    return 0;
}

JResult DeviceObject::stopDanteTimeout()
{
    m_danteTimeout.stop();
    return 0;
}

void DeviceObject::OnTimerDfaCallbackTimeout()
{
    m_danteTimeout.stop();
    emit danteUpdateFailedByDfa(m_id);
}

} // namespace Quil
