#include "ui/fwupdate_ui/fw_firmmodeexit.h"

#include "app/app_log.h"
#include "app/app_quilobject.h"
#include "device/layouts/dev_devstate.h"
#include "ui/fwupdate_ui/fw_deviceobject.h"

#include <algorithm>

namespace Quil {

namespace {

// A link still closing takes no connect request.
constexpr int kExitLinkPollMs = 50;
// A close the window asked for may reach a link that is still up well after
// the window's own wait: the window's end watches each link this long at
// least.
constexpr int kLinkEndWaitMs = 5000;

int32_t exitLinkState(QuilObject* core, int slot)
{
    JLIB::JVariant state;
    if (core->getValue(slot, QString::fromLatin1(kConnectionStatePath), &state) < 0)
        return -1;
    return state.toInteger();
}

} // namespace

FirmModeExit::FirmModeExit(int waitMs, QObject* parent)
    : QObject(parent)
    , m_waitMs(waitMs)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &FirmModeExit::finish);
    m_linkPoll.setInterval(kExitLinkPollMs);
    connect(&m_linkPoll, &QTimer::timeout, this, &FirmModeExit::pollLinks);
}

FirmModeExit::~FirmModeExit()
{
    m_timer.stop();
    releaseRows();
}

void FirmModeExit::setState(State state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged(state);
}

void FirmModeExit::start(std::vector<std::unique_ptr<DeviceObject>> rows, const QSet<uint>& inUpdateMode)
{
    // Rows handed over earlier stay until their units have said they left
    // too: let go now, a unit still switching would refuse the rack's link.
    for (auto& row : rows) {
        QObject::disconnect(row.get(), nullptr, parent(), nullptr);
        if (row->setUpdateMode(false) >= 0 && inUpdateMode.contains(row->id())) {
            m_pending.insert(row->id());
            connect(row.get(), &DeviceObject::receiveFWUpdatemodeChanged, this, &FirmModeExit::onModeChanged);
        }
        m_rows.push_back(std::move(row));
    }
    if (m_pending.isEmpty()) {
        finish();
        return;
    }
    setState(State::Waiting);
    m_timer.start(m_waitMs);
}

void FirmModeExit::onModeChanged(uint id, bool isOn)
{
    if (isOn)
        return;
    m_pending.remove(id);
    if (m_pending.isEmpty() && m_state == State::Waiting)
        finish();
}

void FirmModeExit::releaseRows()
{
    for (const auto& row : m_rows) {
        QObject::disconnect(row.get(), nullptr, this, nullptr);
        row->disconnect();
    }
    m_rows.clear();
}

void FirmModeExit::finish()
{
    m_timer.stop();
    m_pending.clear();
    releaseRows();
    setState(State::Idle);
    emit finished();
    if (m_ending)
        pollLinks();
}

void FirmModeExit::endWithLinks(QuilObject* core, const QList<int>& linkSlots, int linkWaitMs)
{
    m_ending = true;
    m_core = core;
    for (int slot : linkSlots) {
        if (!m_links.contains(slot))
            m_links.append(slot);
    }
    m_linkWaitMs = linkWaitMs;
    if (m_state == State::Idle)
        pollLinks();
}

void FirmModeExit::pollLinks()
{
    // The links' wait starts once the units have left.
    if (!m_linkPoll.isActive()) {
        m_linkDeadline = QDeadlineTimer(std::max(m_linkWaitMs, kLinkEndWaitMs));
        m_linkPoll.start();
    }
    const bool late = m_linkDeadline.hasExpired();
    for (int i = m_links.size() - 1; i >= 0; --i) {
        const int slot = m_links.at(i);
        const int32_t state = m_core ? exitLinkState(m_core, slot) : -1;
        const bool down = state == stateValue(ConnectionState::Disconnected);
        if (m_core && !late && !down)
            continue;
        // A link that never went down has nothing to be given back.
        if (state != stateValue(ConnectionState::Connected) && (!m_core || m_core->connectSlot(slot, false) < 0))
            appLogWrite(QString::asprintf("[ERROR] connectSlot failed : slot %d", slot).toUtf8().constData());
        m_links.removeAt(i);
    }
    if (m_links.isEmpty()) {
        m_linkPoll.stop();
        deleteLater();
    }
}

} // namespace Quil
