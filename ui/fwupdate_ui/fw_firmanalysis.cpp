#include "ui/fwupdate_ui/fw_firmanalysis.h"

#include "app/app_quilobject.h"
#include "device/layouts/dev_devstate.h"
#include "device/layouts/dev_modeltypes.h"
#include "ui/fwupdate_ui/fw_deviceobject.h"
#include "ui/fwupdate_ui/fw_firmdante.h"
#include "ui/fwupdate_ui/fw_firmmodeexit.h"
#include "ui/fwupdate_ui/fw_firmupdateui.h"

namespace Quil {

namespace {

constexpr int kLinkPollMs = 20;
// The pause between two asks to close a link that is still coming up; one
// that is up is asked at once.
constexpr int kLinkAskAgainMs = 250;

} // namespace

FirmAnalysis::FirmAnalysis(FirmUpdateUI* window)
    : QObject(window)
    , m_window(*window)
{
    m_linkPoll.setInterval(kLinkPollMs);
    connect(&m_linkPoll, &QTimer::timeout, this, &FirmAnalysis::pollRackLinks);
}

FirmAnalysis::~FirmAnalysis() = default;

void FirmAnalysis::setState(State state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged(state);
}

bool FirmAnalysis::rowPending(const DeviceObject& row) const
{
    if (m_closing.contains(row.id()))
        return true;
    if (!row.isAssociated())
        return row.isConnecting();
    return !row.isSelectable(m_window.danteMode());
}

bool FirmAnalysis::allRowsAnalyzed() const
{
    for (const auto& row : m_window.rows())
        if (rowPending(*row))
            return false;
    return true;
}

void FirmAnalysis::analysisSettled()
{
    if (m_window.uiState() != FirmUpdateUI::UPDATE_UI_DEVICE_ANALYZING || !allRowsAnalyzed())
        return;
    m_linkPoll.stop();
    setState(State::Idle);
    if (IModelFirmUpdater* updater = m_window.modelUpdater())
        updater->setupFinished();
    m_window.setUiState(FirmUpdateUI::UPDATE_UI_READY);
    m_window.processPendingLists();
}

// Starting: rack links close, rows connect ------------------------------------

int32_t FirmAnalysis::startAnalyzing(const QSet<uint>& modelAgain)
{
    m_window.setUiState(FirmUpdateUI::UPDATE_UI_DEVICE_ANALYZING);
    setState(State::Analyzing);
    for (uint id : m_window.rowIds()) {
        DeviceObject* row = m_window.rowById(id);
        if (!row || m_closing.contains(id))
            continue;
        if (row->isAssociated()) {
            m_window.log(QStringLiteral("SCP connection is already established"));
            if (modelAgain.contains(id))
                analyzeModelAgain(row);
            continue;
        }
        if (row->isConnecting())
            continue;
        if (!closeRackLink(row))
            connectRow(id);
    }
    if (!m_closing.isEmpty()) {
        setState(State::ClosingLinks);
        m_linkPoll.start();
        // A wait already over (none allowed) ends here.
        pollRackLinks();
        return 0;
    }
    // Nothing to wait for: ready at once.
    analysisSettled();
    return 0;
}

bool FirmAnalysis::closeRackLink(DeviceObject* row)
{
    // The rack links are keyed by unit number, never by the row's index.
    QuilObject* core = m_window.core();
    int slot = -1;
    if (!core || core->findSlotByDeviceId(&slot, row->unitNumber()) < 0 || slot < 0)
        return false;
    // A link an earlier window's end still asks for is this window's now:
    // closed, as it may be coming up, and given back at this window's end.
    // So is a link still coming up: the row never connects beside it.
    const bool owed = FirmModeExit::takeOwedLink(slot);
    if ((!owed && rackLink(slot) == RackLink::Down) || core->disconnectSlot(slot) < 0)
        return false;
    LinkClose close;
    close.slot = slot;
    close.deadline = QDeadlineTimer(m_window.timings().linkCloseMs);
    close.askAgainAt = QDeadlineTimer(kLinkAskAgainMs);
    m_closing.insert(row->id(), close);
    return true;
}

int32_t FirmAnalysis::slotValue(int slot, const char* path) const
{
    QuilObject* core = m_window.core();
    JLIB::JVariant value;
    if (!core || core->getValue(slot, QString::fromLatin1(path), &value) < 0)
        return -1;
    return value.toInteger();
}

FirmAnalysis::RackLink FirmAnalysis::rackLink(int slot) const
{
    QuilObject* core = m_window.core();
    if (!core || !core->hasConnection(slot))
        return RackLink::Down;
    const int32_t state = slotValue(slot, kConnectionStatePath);
    if (state < 0)
        return RackLink::Down;
    if (state == stateValue(ConnectionState::Disconnecting))
        return RackLink::Closing;
    if (state == stateValue(ConnectionState::Disconnected) && slotValue(slot, kConnectReqPath) != 1)
        return RackLink::Down;
    return RackLink::Up;
}

void FirmAnalysis::askCloseAgain(LinkClose& close, RackLink link)
{
    // Ours is still waiting to be taken, or the link is already closing.
    if (link != RackLink::Up || slotValue(close.slot, kDisconnectReqPath) == 1)
        return;
    // Taken and dropped: a link that reads the unit takes no close. Once up
    // it takes the next one, asked at once.
    const bool up = slotValue(close.slot, kConnectionStatePath) == stateValue(ConnectionState::Connected);
    if (!up && !close.askAgainAt.hasExpired())
        return;
    if (QuilObject* core = m_window.core())
        core->disconnectSlot(close.slot);
    close.askAgainAt = QDeadlineTimer(kLinkAskAgainMs);
}

void FirmAnalysis::pollRackLinks()
{
    // The unit keeps one link: a row connects once its rack link is really
    // down (a link still closing takes no new request), and never beside a
    // link that is up or coming up.
    for (uint id : m_closing.keys()) {
        const auto it = m_closing.find(id);
        if (it == m_closing.end())
            continue;
        LinkClose& close = *it;
        const RackLink link = rackLink(close.slot);
        const bool down = link == RackLink::Down;
        if (!down && !close.deadline.hasExpired()) {
            askCloseAgain(close, link);
            continue;
        }
        const int slot = close.slot;
        m_closing.remove(id);
        if (!m_window.rowById(id))
            continue;
        // A close asked for may still go through after the wait: the link
        // is the window's to give back either way.
        m_window.m_suspended.append(slot);
        if (down) {
            connectRow(id);
            continue;
        }
        // The unit cannot be reached beside its rack link: the row goes,
        // as a row whose connection failed.
        m_window.log(QString::asprintf("[ERROR] rack link of slot %d still up", slot));
        m_window.onDisconnectedDeviceObj(id);
    }
    if (m_closing.isEmpty()) {
        m_linkPoll.stop();
        if (m_state == State::ClosingLinks)
            setState(State::Analyzing);
        analysisSettled();
    }
}

void FirmAnalysis::connectRow(uint id)
{
    DeviceObject* row = m_window.rowById(id);
    if (!row)
        return;
    // A connect that fails at once keeps its retries: the row ends
    // connected or gone.
    if (row->connect() < 0) {
        m_window.onModelError(row);
        m_window.onDanteError(row);
    }
}

void FirmAnalysis::forget(uint id)
{
    // A link asked to close is the window's to give back, down or not yet.
    if (m_closing.contains(id))
        m_window.m_suspended.append(m_closing.take(id).slot);
    stopSetup(id);
    m_inUpdateMode.remove(id);
}

// A connected unit --------------------------------------------------------------

void FirmAnalysis::onConnected(DeviceObject* row)
{
    if (m_window.danteMode()) {
        m_window.dante()->startDanteSearch();
        return;
    }
    if (startModelAnalysis(row) >= 0) {
        if (row->modelState() != DeviceObject::Analyzed)
            row->setModelState(DeviceObject::Analyzing);
        return;
    }
    // A unit that cannot even be asked would hold the analysis for good.
    if (row->modelState() != DeviceObject::Analyzed) {
        row->setModelState(DeviceObject::Analyzing);
        modelFailed(row);
    }
}

bool FirmAnalysis::analyzeModelAgain(DeviceObject* row)
{
    // The engine's job for the unit has ended: left as it is, the row would
    // stay ticked while every later run failed to start it.
    row->setModelState(DeviceObject::StateNone);
    if (startModelAnalysis(row) < 0) {
        row->setModelState(DeviceObject::Analyzing);
        modelFailed(row);
        return false;
    }
    if (row->modelState() != DeviceObject::Analyzed)
        row->setModelState(DeviceObject::Analyzing);
    return true;
}

bool FirmAnalysis::usesUpdateMode() const
{
    const ModelTraits* traits = modelTraits(m_window.packageDeviceType());
    return traits && traits->firmware.queryUpdateMode;
}

int32_t FirmAnalysis::startModelAnalysis(DeviceObject* row)
{
    if (row->modelState() == DeviceObject::Analyzed)
        return 0;
    if (usesUpdateMode())
        return row->queryUpdateMode();
    return requestModelSetup(row);
}

int32_t FirmAnalysis::requestModelSetup(DeviceObject* row)
{
    IModelFirmUpdater* updater = m_window.modelUpdater();
    if (!updater || updater->prepare(row->id(), row->ipAddress()) < 0) {
        m_window.log(QString::asprintf("[ERROR] Mfu startSetup failed: id = %u", row->id()));
        m_window.onModelError(row);
        return FWUI_E_FAIL;
    }
    // The engine's answer is awaited for a bounded time only.
    const uint id = row->id();
    auto timer = std::make_shared<QTimer>();
    timer->setSingleShot(true);
    connect(timer.get(), &QTimer::timeout, this, [this, id] { onSetupTimeout(id); });
    timer->start(m_window.timings().modelSetupMs);
    m_setup.insert(id, timer);
    return 0;
}

void FirmAnalysis::stopSetup(uint id)
{
    if (auto timer = m_setup.take(id))
        timer->stop();
}

void FirmAnalysis::onSetupTimeout(uint id)
{
    stopSetup(id);
    DeviceObject* row = m_window.rowById(id);
    if (!row || row->modelState() != DeviceObject::Analyzing)
        return;
    m_window.log(QString::asprintf("!!! Timeout : Mfu setup id = %u", id));
    m_window.onModelError(row);
}

void FirmAnalysis::modelWaitingStart(DeviceObject* row)
{
    stopSetup(row->id());
    if (m_window.uiState() != FirmUpdateUI::UPDATE_UI_DEVICE_ANALYZING) {
        m_window.log(QString::asprintf(
            "[ERROR] modelCallback : kind %u in state %d", MODEL_CB_WAITING_START, m_window.uiState()));
        return;
    }
    IModelFirmUpdater* updater = m_window.modelUpdater();
    const QString version = formatModelVersion(updater->unitFirmwareVersion(row->id()));
    row->setModelVersion(version, m_window.packageVersion(), updater->versionRelation(row->id()));
    row->modelAnalyzed(true);
    analysisSettled();
}

void FirmAnalysis::modelFailed(DeviceObject* row)
{
    stopSetup(row->id());
    row->modelAnalyzed(false);
    analysisSettled();
}

// Update mode -------------------------------------------------------------------

void FirmAnalysis::onReceiveFWUpdatemode(DeviceObject* row, bool isOn)
{
    m_window.log(isOn ? QStringLiteral("FirmUpdateUI : onReceiveUpdatemode : ON")
                      : QStringLiteral("FirmUpdateUI : onReceiveUpdatemode : OFF"));
    // A unit already in update mode is switched off and on again. Either
    // way it is in update mode or on its way there until it reports
    // otherwise, so leaving waits for it.
    if (row->setUpdateMode(!isOn) >= 0 || isOn)
        m_inUpdateMode.insert(row->id());
}

void FirmAnalysis::onReceiveFWUpdatemodeChanged(uint id, bool isOn)
{
    if (isOn)
        m_inUpdateMode.insert(id);
    else
        m_inUpdateMode.remove(id);
    DeviceObject* row = m_window.rowById(id);
    if (!row || m_window.uiState() != FirmUpdateUI::UPDATE_UI_DEVICE_ANALYZING)
        return;
    m_window.log(QString::asprintf("received  updatemode(runmode) changed %d", isOn ? 1 : 0));
    // A model set up without update mode was asked for its setup when it
    // connected; a run-mode report (the answer to an earlier row's mode set,
    // or another client's) neither sets it up twice nor switches it on.
    if (!usesUpdateMode())
        return;
    if (isOn)
        requestModelSetup(row);
    else if (row->setUpdateMode(true) >= 0)
        m_inUpdateMode.insert(id);
}

void FirmAnalysis::onTimeoutFWUpdatemodeReceive(DeviceObject* row)
{
    m_window.log(QStringLiteral("!!! Timeout : receive updateMode On"));
    m_window.onModelError(row);
}

} // namespace Quil
