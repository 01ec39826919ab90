#include "ui/fwupdate_ui/fw_firmmodeexit.h"

#include "ui/fwupdate_ui/fw_deviceobject.h"

namespace Quil {

FirmModeExit::FirmModeExit(int waitMs, QObject* parent)
    : QObject(parent)
    , m_waitMs(waitMs)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &FirmModeExit::finish);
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
    // Rows handed over earlier go now: only one exit waits at a time.
    m_timer.stop();
    releaseRows();
    m_pending.clear();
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
}

} // namespace Quil
