/*
 * Runs the Dante side of the firmware update window: it starts the agent with the adapter's
 * hardware address, starts the front's TFTP server with the package's Dante files, asks for one
 * Dante device list once the rows have connected, reads each listed unit's versions, module and
 * update phase, and then starts the model analysis of the remaining rows. requestDeviceList needs
 * m_tftpReady, which only a successful initDanteTftp sets. The front's callbacks come through
 * onAppCallback and onAppErrorCallback. m_state records where the agent and the list stand. m_dfu
 * owns the front, and m_dfuLive mirrors it for readers on other threads.
 */
#include "ui/fwupdate_ui/fw_firmdante.h"

#include "ui/fwupdate_ui/fw_deviceobject.h"
#include "ui/fwupdate_ui/fw_firmanalysis.h"
#include "ui/fwupdate_ui/fw_firmupdateui.h"

#include <QLabel>
#include <QLineEdit>

#include <algorithm>
#include <cstring>
#include <vector>

namespace Quil {

namespace {

constexpr uint16_t kDanteTftpPort = 1999;
constexpr uint32_t kLastNamedStage = DFU_STAGE_SET_DANTE_IF;

// Indexed by stage number: onAppErrorCallback reads it for any stage up to kLastNamedStage, so it
// must hold one entry for each stage from zero through that one.
const char* const kStageNames[] = {"", "INITIALIZE", "DEVICE_LIST", "ETHER_IF_LIST", "DANTE_IF", "ETHER_IF",
    "GET_DEVICE", "DEVICE_STATUS", "START_UPDATE", "UPDATE_STATUS", "TYPE_REBOOT", "TFTP", "SET_FILE", "SET_DANTE_IF"};

QString dotted(const DfuVersion& v)
{
    // Major 4, minor 1 and third 7 give "4.1.7".
    return QString::asprintf("%u.%u.%u", v.major, v.minor, v.third);
}

} // namespace

// The front and its agent ---------------------------------------------------

FirmDante::FirmDante(FirmUpdateUI* window)
    : QObject(window)
    , m_window(*window)
{
    // initDanteAgent starts this timer, and the DANTE_IF event or a SET_DANTE_IF error stops it;
    // if neither comes within agentMs, the window's handler runs.
    m_agentTimer.setSingleShot(true);
    connect(&m_agentTimer, &QTimer::timeout, window, &FirmUpdateUI::onTimeoutDfuCallback_InitializeDfa);
}

FirmDante::~FirmDante()
{
    // Runs before the members go, so the front's tasks are stopped while the window and this
    // object still exist.
    releaseFront();
}

void FirmDante::setState(State state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged(state);
}

void FirmDante::adoptFront(std::unique_ptr<DanteFirmwareUpdateModule> front)
{
    m_dfu = std::move(front);
    // Kept beside the unique_ptr so that label() can read the front from a task thread through the
    // atomic.
    m_dfuLive = m_dfu.get();
}

void FirmDante::releaseFront()
{
    // Stops the agent and its server first: no callback runs after.
    m_dfu.reset();
    // Cleared only after reset returns, so callbacks that run while the front's destructor stops
    // its tasks still find it.
    m_dfuLive = nullptr;
}

QString FirmDante::label() const
{
    // Zero-filled and one byte longer than a label. An empty QString comes back when no front is
    // live or the read fails.
    char name[kDanteLabelChars + 1] = {};
    DanteFirmwareUpdateModule* front = m_dfuLive.load();
    if (!front || !front->getTargetDeviceName(name, sizeof name))
        return QString();
    return QString::fromUtf8(name);
}

// The agent and the TFTP side -------------------------------------------------

int32_t FirmDante::initDanteAgent()
{
    // Unless a front was adopted, the first call creates one.
    if (!m_dfu)
        adoptFront(std::make_unique<DanteFirmwareUpdateModule>());
    // Checks the TFTP side, not the agent state; a repeat call after TFTP is up only logs and
    // returns 0.
    if (m_tftpReady) {
        m_window.log(QStringLiteral("[ERROR] DFA has already initialized!"));
        return 0;
    }
    // The agent needs the six bytes of the adapter's hardware address.
    const QStringList parts = m_window.m_interface.mac.split(QLatin1Char(':'));
    uint8_t mac[6] = {};
    bool valid = m_window.core() && parts.size() >= 6;
    for (int i = 0; valid && i < 6; ++i) {
        bool ok = false;
        const uint value = parts.at(i).toUInt(&ok, 16);
        valid = ok && value <= 0xff;
        mac[i] = static_cast<uint8_t>(value);
    }
    if (!valid) {
        m_window.setUiState(FirmUpdateUI::UPDATE_UI_NOFILE);
        showMessage(&m_window, firmMessages().invalidNetwork);
        m_window.log(QStringLiteral("!!! Network Invalid"));
        return FWUI_E_FAIL;
    }
    const DfuResult rc = m_dfu->InitializeDfa(&m_window, mac);
    if (rc < 0) {
        m_window.log(QStringLiteral("!!! Dfu InitializeDfa Error!"));
        // agentResult keeps the front's negative code; it becomes 0 only when the DANTE_IF event
        // arrives.
        m_agentResult = rc;
        setState(State::AgentFailed);
        return FWUI_E_FAIL;
    }
    // The agent counts as ready only when DFU_EVENT_DANTE_IF reaches onAppCallback.
    setState(State::AgentStarting);
    m_agentTimer.start(m_window.timings().agentMs);
    return 0;
}

void FirmDante::onAgentTimeout()
{
    // Only stops the timer and logs; m_state stays as it was.
    m_agentTimer.stop();
    m_window.log(QStringLiteral("[ERROR] Dfu Callback Timeout : initializeDfa"));
}

void FirmDante::releaseTftp()
{
    // Only Dante packages need the front's server; the model pulls take
    // port 1999 for their own.
    m_tftpReady = false;
    if (m_dfu)
        m_dfu->releaseTftp();
}

int32_t FirmDante::initDanteTftp()
{
    m_window.log(QStringLiteral("DfuCallback_DANTE_IF"));
    // Cleared first, so a failure at any later step leaves ready() false and requestDeviceList
    // refusing.
    m_tftpReady = false;
    const QStringList& files = m_window.m_danteFiles;
    std::array<std::array<char16_t, DFU_PATH_CHARS>, DFU_SLOTS> paths{};
    // Files beyond DFU_SLOTS are ignored. One path too long aborts the whole setup before the
    // server starts.
    for (int i = 0; i < static_cast<int>(DFU_SLOTS) && i < files.size(); ++i) {
        if (!danteFileSlot(files.at(i), &paths[static_cast<size_t>(i)])) {
            m_window.log(QStringLiteral("[ERROR] Dante file path too long : %1").arg(files.at(i)));
            showMessage(&m_window, packageErrorMessage(static_cast<JResult>(0x80000002u)));
            m_window.ui.m_lblFileName->clear();
            return FWUI_E_FAIL;
        }
    }
    uint8_t address[4] = {};
    if (!m_dfu || !danteTftpAddress(m_window.m_interface.address, address)
        || m_dfu->InitializeTftp(address, kDanteTftpPort, paths[0].data(), paths[1].data()) < 0) {
        m_window.log(QStringLiteral("[ERROR] Dfu InitializeTftp Err"));
        // Without a server, no unit can be updated, so every row's Dante side fails.
        for (uint id : m_window.rowIds())
            if (DeviceObject* row = m_window.rowById(id))
                m_window.onDanteError(row);
        return FWUI_E_FAIL;
    }
    // The server counts as ready even when the file versions fail to set; that failure is only
    // logged.
    m_tftpReady = true;
    if (setDanteFileVersions() < 0)
        m_window.log(QStringLiteral("[ERROR] setDanteFileVersions failed"));
    return 0;
}

int32_t FirmDante::setDanteFileVersions()
{
    const QStringList& lines = m_window.m_danteLines;
    // The first line that does not parse stops the loop with FWUI_E_FAIL, and a front error is
    // returned as is. Versions already set for earlier lines stay set.
    for (int i = 0; i < static_cast<int>(DFU_SLOTS) && i < lines.size(); ++i) {
        DfuVersion version{};
        int type = -1;
        if (!danteLineVersion(lines.at(i), &version, &type))
            return FWUI_E_FAIL;
        if (const DfuResult rc = m_dfu->setDanteFileVersion(version, static_cast<uint32_t>(type)); rc < 0)
            return rc;
    }
    return 0;
}

void FirmDante::showDanteFileInfo(const QStringList& lines)
{
    const struct {
        QLabel* version;
        QLabel* model;
        int type;
        const char* text;
    } modules[] = {
        {m_window.ui.m_lblInfo_danteVersion_BN2, m_window.ui.m_lblInfo_danteModel_BN2, 0, "for Brooklyn-2"},
        {m_window.ui.m_lblInfo_danteVersion_BN3, m_window.ui.m_lblInfo_danteModel_BN3, 1, "for Brooklyn-3"},
    };
    // For each of the two modules, the first package line of its type is shown, or "Not Available"
    // when none matches; the model label is set either way.
    for (const auto& m : modules) {
        const auto line = std::find_if(
            lines.begin(), lines.end(), [&](const QString& l) { return danteLineModuleType(l) == m.type; });
        m.version->setText(line != lines.end() ? *line : QStringLiteral("Not Available"));
        m.model->setText(QLatin1String(m.text));
    }
}

// The Dante analysis ------------------------------------------------------------

int32_t FirmDante::requestDeviceList()
{
    if (!m_tftpReady || !m_dfu) {
        m_window.log(QStringLiteral("[ERROR] DFA has not initialized!"));
        return FWUI_E_FAIL;
    }
    if (m_dfu->reqDeviceList() != DFU_OK) {
        m_window.log(QStringLiteral("[ERROR] Dfu reqDeviceList Error!"));
        return FWUI_E_FAIL;
    }
    // ListAsked lets the list and error callbacks know that a list is pending.
    setState(State::ListAsked);
    return 0;
}

int32_t FirmDante::startDanteSearch()
{
    // One list for every unit: wait until each row has connected or failed;
    // a row still waiting for its rack link or its connection is neither.
    for (const auto& row : m_window.rows()) {
        // A row blocks the search while both its sides are live and it is not associated or its
        // rack link is still closing. In that case this call returns 0 without asking; only a call
        // that finds no such row asks for the list.
        if (row->modelState() != DeviceObject::Disconnected && row->danteState() != DeviceObject::Disconnected
            && (!row->isAssociated() || m_window.analysis()->isClosingLink(row->id())))
            return 0;
    }
    m_window.log(QStringLiteral("All MFU are ready. Start DANTE search"));
    if (requestDeviceList() < 0) {
        // A list that cannot be asked for fails every row's Dante side and then falls back to the
        // model analysis.
        for (uint id : m_window.rowIds())
            if (DeviceObject* row = m_window.rowById(id))
                m_window.onDanteError(row);
        listFailed();
        return FWUI_E_FAIL;
    }
    for (const auto& row : m_window.rows()) {
        const int model = row->modelState();
        const int dante = row->danteState();
        // Rows with both sides live and either side still StateNone move both sides to Analyzing;
        // rows already further on keep their states.
        if (model != DeviceObject::Disconnected && dante != DeviceObject::Disconnected
            && (model == DeviceObject::StateNone || dante == DeviceObject::StateNone)) {
            row->setModelState(DeviceObject::Analyzing);
            row->setDanteState(DeviceObject::Analyzing);
        }
    }
    return 0;
}

void FirmDante::listFailed()
{
    // Without a list the model sides would wait for good: the Dante sides
    // fail and the model analysis starts at once.
    if (m_state == State::ListAsked)
        setState(State::AgentReady);
    if (m_window.uiState() != FirmUpdateUI::UPDATE_UI_DEVICE_ANALYZING)
        return;
    m_window.log(QStringLiteral("[ERROR] No DANTE device list. Start MODEL analysis"));
    for (const auto& row : m_window.rows()) {
        if (!row->isAssociated())
            continue;
        if (row->modelState() == DeviceObject::StateNone)
            row->setModelState(DeviceObject::Analyzing);
        // Rows whose Dante side has not settled are closed with danteAnalyzed(false). Rows already
        // Disconnected or analysed keep their state.
        if (row->danteState() == DeviceObject::StateNone || row->danteState() == DeviceObject::Analyzing) {
            row->setDanteState(DeviceObject::Analyzing);
            row->danteAnalyzed(false);
        }
    }
    // The low byte counts the rows whose model analysis was started. When it is zero, the analysis
    // is asked to settle at once.
    if ((startModelAnalysisAll() & 0xff) == 0)
        m_window.analysis()->analysisSettled();
}

int32_t FirmDante::onDeviceList()
{
    // A list that arrives outside the analysing state is refused and changes nothing.
    if (m_window.uiState() != FirmUpdateUI::UPDATE_UI_DEVICE_ANALYZING) {
        m_window.log(QString::asprintf("[ERROR] DfuCallback_DEVICE_LIST in state %d", m_window.uiState()));
        return FWUI_E_FAIL;
    }
    m_window.log(QStringLiteral("got DfuCallback_DEVICE_LIST"));
    if (m_state == State::ListAsked)
        setState(State::AgentReady);
    // A message box runs events, which may delete rows: walk by id.
    for (uint id : m_window.rowIds()) {
        DeviceObject* row = m_window.rowById(id);
        if (!row || row->danteState() == DeviceObject::Disconnected)
            continue;
        row->setDanteListed(true);
        const int32_t rc = setupDanteList(row);
        // setupDanteList marks a failed version read by OR-ing 1 into FWUI_E_FAIL, and only that
        // result shows the settings message.
        if (rc < 0 && (static_cast<uint32_t>(rc) & 0xffffu) == 1)
            showMessage(&m_window, firmMessages().danteSettingFailed);
    }
    // The window state is checked again because the message boxes ran events that may have moved
    // it.
    if (m_window.uiState() == FirmUpdateUI::UPDATE_UI_DEVICE_ANALYZING && (startModelAnalysisAll() & 0xff) == 0)
        m_window.analysis()->analysisSettled();
    return 0;
}

int32_t FirmDante::setupDanteList(DeviceObject* row)
{
    // onDeviceList sets the listed flag just before its call, so rows it skips never reach here.
    if (!row->isDanteListed())
        return FWUI_E_FAIL;
    const QByteArray name = row->deviceName().toUtf8();
    m_window.log(QString::asprintf("setupDanteList %u : Device Name is %s", row->id(), name.constData()));
    DfuVersion firmware{}, software{};
    if (!m_dfu || m_dfu->getDeviceVersion(name.constData(), DFU_VERSION_DANTE_FW, &firmware) < 0
        || m_dfu->getDeviceVersion(name.constData(), DFU_VERSION_MANF_SW, &software) < 0) {
        m_window.log(QString::asprintf("!!! getTargetDeviceVersion Err : id %u", row->id()));
        m_window.onDanteError(row);
        return FWUI_E_FAIL | 1;
    }
    // Firmware 4.1.7 and software 1.2.0 show as "4.1.7 ,  1.2.0", together with the front's
    // comparison result.
    row->setDanteVersion(
        dotted(firmware) + QStringLiteral(" ,  ") + dotted(software), m_dfu->compareVersion(name.constData()));
    const uint32_t module = m_dfu->getDeviceModuleType(name.constData());
    row->setDanteModule(module == DFU_MODULE_BKLYN2 ? QStringLiteral("Brooklyn-2")
            : module == DFU_MODULE_BKLYN3           ? QStringLiteral("Brooklyn-3")
                                                    : QString());
    char16_t path[DFU_PATH_CHARS] = {};
    // The analysis goes on without a package file path, but the row can no longer be chosen for an
    // update.
    if (m_dfu->getDntFilePath(name.constData(), path) < 0)
        row->setUpdatable(false);
    // A unit that the front already reports in an update phase fails its Dante side.
    if (m_dfu->getDeviceUpdatePhase(name.constData()) != DFU_PHASE_NONE) {
        m_window.onDanteError(row);
        return FWUI_E_FAIL;
    }
    row->danteAnalyzed(true);
    return 0;
}

int32_t FirmDante::startModelAnalysisAll()
{
    int32_t count = 0;
    int32_t failures = 0;
    for (uint id : m_window.rowIds()) {
        DeviceObject* row = m_window.rowById(id);
        // Rows that are gone, disconnected or already analysed are skipped, so a repeat call does
        // not restart finished rows.
        if (!row || row->modelState() == DeviceObject::Disconnected || row->modelState() == DeviceObject::Analyzed)
            continue;
        if (m_window.analysis()->startModelAnalysis(row) < 0) {
            // A unit that cannot even be asked fails its model side now.
            if (row->modelState() == DeviceObject::Analyzing)
                m_window.analysis()->modelFailed(row);
            failures = FWUI_E_FAIL;
            continue;
        }
        if (failures == 0)
            ++count;
    }
    // The count stops after the first failure. For example, if row A starts, B fails and C starts,
    // the result is 1 | FWUI_E_FAIL.
    return (count & 0xff) | failures;
}

// Dante callbacks, queued to the GUI thread ---------------------------------------

void FirmDante::onAppCallback(uint callbackType, const QString& label)
{
    m_window.log(QString::asprintf("receiveDfuAppCallback [Type %u]", callbackType));
    // A callback that names a device no row has is dropped before any handling, whatever its type.
    if (!label.isEmpty() && !m_window.rowByDeviceName(label)) {
        m_window.log(QStringLiteral("[ERROR] receiveDfuAppCallback : no device %1").arg(label));
        return;
    }
    switch (callbackType) {
    case DFU_EVENT_DEVICE_LIST:
        onDeviceList();
        break;
    case DFU_EVENT_DANTE_IF:
        m_agentTimer.stop();
        m_agentResult = 0;
        // The event readies the agent even after an earlier failure. ListAsked and AgentReady stay
        // as they are, so a pending list is not lost.
        if (m_state == State::AgentStarting || m_state == State::AgentFailed || m_state == State::Idle)
            setState(State::AgentReady);
        break;
    case DFU_EVENT_UPDATE_STATUS:
        if (DeviceObject* row = m_window.rowByDeviceName(label); row && !label.isEmpty())
            m_window.danteUpdateStatusChanged(row);
        else
            m_window.log(QStringLiteral("[ERROR] receiveDfuAppCallback : upgrade status without a target"));
        break;
    default:
        m_window.log(QStringLiteral("   --- receiveDfuAppCallback other"));
        break;
    }
}

void FirmDante::onAppErrorCallback(uint stage, const QString& label)
{
    // Device-status stage errors are ignored entirely: nothing is logged and no row fails.
    if (stage == DFU_STAGE_DEVICE_STAT)
        return;
    // Stages past the table are handled as usual without a name in the log.
    if (stage <= kLastNamedStage)
        m_window.log(QStringLiteral("[ERROR] DfuAppErrorCallback : ") + QLatin1String(kStageNames[stage]));
    // The agent's start ends here: the timer stops and the network message shows, but m_state is
    // not changed.
    if (stage == DFU_STAGE_SET_DANTE_IF) {
        m_agentTimer.stop();
        showMessage(&m_window, firmMessages().invalidNetwork);
    }
    if (!label.isEmpty()) {
        DeviceObject* row = m_window.rowByDeviceName(label);
        // A named row fails unless its Dante update has already failed; an error with no label
        // fails every row.
        if (row && row->danteUpdateState() != DeviceObject::Failed)
            m_window.onDanteError(row);
    } else {
        for (uint id : m_window.rowIds()) {
            if (DeviceObject* row = m_window.rowById(id))
                m_window.onDanteError(row);
        }
    }
    // Only an initialize or list-stage error while a list is pending gives up on the list.
    if (m_state == State::ListAsked && (stage == DFU_STAGE_INITIALIZE || stage == DFU_STAGE_DEVICE_LIST))
        listFailed();
}

} // namespace Quil
