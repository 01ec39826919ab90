#include "ui/fwupdate_ui/fw_firmmodeexit.h"

#include "app/app_log.h"
#include "app/app_quilobject.h"
#include "device/layouts/dev_devstate.h"
#include "ui/fwupdate_ui/fw_deviceobject.h"

#include <QCoreApplication>

#include <algorithm>

namespace Quil {

namespace {

// A link still closing takes no connect request.
constexpr int kExitLinkPollMs = 50;
// How long the window's end keeps asking for a link a present unit refuses;
// after it the slot is left to the user's Connect, as any link that failed.
constexpr int kLinkBackMs = 60000;

int32_t slotValue(QuilObject* core, int slot, const char* path)
{
    JLIB::JVariant value;
    if (core->getValue(slot, QString::fromLatin1(path), &value) < 0)
        return -1;
    return value.toInteger();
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

void FirmModeExit::endWithLinks(QuilObject* core, const QList<int>& linkSlots)
{
    m_ending = true;
    m_core = core;
    for (int slot : linkSlots) {
        const bool known
            = std::any_of(m_links.begin(), m_links.end(), [slot](const LinkBack& link) { return link.slot == slot; });
        if (!known) {
            LinkBack link;
            link.slot = slot;
            m_links.append(link);
        }
    }
    if (m_state == State::Idle)
        pollLinks();
}

bool FirmModeExit::takeOwedLink(int slot)
{
    // The ends of closed windows belong to the application.
    QObject* app = QCoreApplication::instance();
    if (!app)
        return false;
    bool owed = false;
    for (FirmModeExit* exit : app->findChildren<FirmModeExit*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!exit->m_ending)
            continue;
        const int before = exit->m_links.size();
        exit->m_links.erase(std::remove_if(exit->m_links.begin(), exit->m_links.end(),
                                [slot](const LinkBack& link) { return link.slot == slot; }),
            exit->m_links.end());
        owed = owed || exit->m_links.size() != before;
    }
    return owed;
}

void FirmModeExit::pollLinks()
{
    // The links' bound starts once the units have left.
    if (!m_linkPoll.isActive()) {
        m_linkDeadline = QDeadlineTimer(kLinkBackMs);
        m_linkPoll.start();
    }
    const bool late = m_linkDeadline.hasExpired();
    for (int i = m_links.size() - 1; i >= 0; --i) {
        LinkBack& link = m_links[i];
        if (!m_core) {
            m_links.removeAt(i);
            continue;
        }
        if (linkSettled(link)) {
            m_links.removeAt(i);
        } else if (late) {
            appLogWrite(
                QString::asprintf("[ERROR] rack link of slot %d did not come back", link.slot).toUtf8().constData());
            m_links.removeAt(i);
        }
    }
    if (m_links.isEmpty()) {
        m_linkPoll.stop();
        deleteLater();
    }
}

bool FirmModeExit::linkSettled(LinkBack& link)
{
    // A unit that went away meanwhile is placed again by the rack when it
    // returns.
    if (!m_core->hasConnection(link.slot))
        return true;
    const int32_t state = slotValue(m_core, link.slot, kConnectionStatePath);
    if (state < 0)
        return true;
    if (state == stateValue(ConnectionState::Connected)) {
        // Up: ours came through, or the window's close never took it. A
        // close still waiting for the link to take it will.
        return link.asked || slotValue(m_core, link.slot, kDisconnectReqPath) != 1;
    }
    if (state != stateValue(ConnectionState::Disconnected))
        return false; // connecting or closing
    if (link.asked) {
        if (slotValue(m_core, link.slot, kConnectReqPath) == 1)
            return false; // not taken yet
        // Taken and down again: the unit refused it, still in update mode
        // or still holding the window's link.
        link.asked = false;
        ++link.refusals;
        link.askAt = QDeadlineTimer(linkRetryPauseMs(link.refusals));
        appLogWrite(QString::asprintf(
            "rack link of slot %d refused: asked again in %d ms", link.slot, linkRetryPauseMs(link.refusals))
                        .toUtf8()
                        .constData());
        return false;
    }
    if (!link.askAt.hasExpired())
        return false;
    if (m_core->connectSlot(link.slot, false) < 0) {
        appLogWrite(QString::asprintf("[ERROR] connectSlot failed : slot %d", link.slot).toUtf8().constData());
        return true;
    }
    link.asked = true;
    return false;
}

} // namespace Quil
