// The firmware update window's behaviour: its state and buttons, the model
// updater's callbacks, package choice and reading, and the unit list.
#include "app/app_log.h"
#include "app/app_quilobject.h"
#include "device/discovery/dev_discovery.h"
#include "device/layouts/dev_devstate.h"
#include "device/layouts/dev_modeltypes.h"
#include "fwupdate/package/fwpkg_result.h"
#include "ui/fwupdate_ui/fw_deviceobject.h"
#include "ui/fwupdate_ui/fw_firmanalysis.h"
#include "ui/fwupdate_ui/fw_firmdante.h"
#include "ui/fwupdate_ui/fw_firmmodeexit.h"
#include "ui/fwupdate_ui/fw_firmrun.h"
#include "ui/fwupdate_ui/fw_firmupdateui.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <cstring>
#include <vector>

namespace Quil {

namespace {

// A model engine's name buffer receives at most this many bytes plus a terminating zero.
constexpr size_t kDeviceNameMax = 32;

// Used only for the state log; any value outside the four states is logged as UNKNOWN.
const char* stateName(int state)
{
    switch (state) {
    case FirmUpdateUI::UPDATE_UI_NOFILE:
        return "UPDATE_UI_NOFILE";
    case FirmUpdateUI::UPDATE_UI_DEVICE_ANALYZING:
        return "UPDATE_UI_DEVICE_ANALYZING";
    case FirmUpdateUI::UPDATE_UI_READY:
        return "UPDATE_UI_READY";
    case FirmUpdateUI::UPDATE_UI_UPDATING:
        return "UPDATE_UI_UPDATING";
    default:
        return "UNKNOWN";
    }
}

// A row counts as failed when its model side failed or ended with SeeNote, or when its Dante side
// failed. openFileSelect asks before replacing such rows.
bool isFailed(const DeviceObject& row)
{
    return row.modelUpdateState() == DeviceObject::Failed || row.modelUpdateState() == DeviceObject::SeeNote
        || row.danteUpdateState() == DeviceObject::Failed;
}

} // namespace

// ---------------------------------------------------------------------------

void FirmUpdateUI::log(const QString& text) const
{
    // Every window message is written to the application log as UTF-8.
    appLogWrite(text.toUtf8().constData());
}

QuilObject* FirmUpdateUI::core() const
{
    return m_core.data();
}

int32_t FirmUpdateUI::init(QuilObject* core)
{
    // A missing core or a failed interface lookup leaves a default HostInterface. The Dante agent
    // is started either way, and its result is what init returns.
    m_core = core;
    if (!core || core->currentNetworkInterface(&m_interface) < 0)
        m_interface = HostInterface();
    return m_dante->initDanteAgent();
}

void FirmUpdateUI::onTimeoutDfuCallback_InitializeDfa()
{
    m_dante->onAgentTimeout();
}

int32_t FirmUpdateUI::setUiState(int state)
{
    // The state is stored first because both button updates read it. Select is enabled only with
    // no file or when ready, so no package can be chosen while analysing or updating.
    m_uiState = state;
    log(QStringLiteral("#### State Changed : ") + QLatin1String(stateName(state)));
    updateUpdateButton();
    updateCancelButton();
    ui.m_btnFileSelect->setEnabled(state == UPDATE_UI_NOFILE || state == UPDATE_UI_READY);
    return 0;
}

void FirmUpdateUI::updateUpdateButton()
{
    bool enable = false;
    // Update is enabled only in READY, and only when at least one selectable row has its model or
    // Dante side checked. Each row's updateStateChanged signal calls this again.
    if (m_uiState == UPDATE_UI_READY) {
        for (const auto& row : m_rows) {
            if (row->isSelectable(m_danteMode) && (row->modelChecked() || row->danteChecked())) {
                enable = true;
                break;
            }
        }
    }
    ui.m_btnUpdate->setEnabled(enable);
}

void FirmUpdateUI::updateCancelButton()
{
    // Cancel is disabled again once a cancel was requested, so it cannot be pressed while that
    // request is pending.
    ui.m_btnCancel->setEnabled(m_uiState == UPDATE_UI_UPDATING && !m_run->cancelRequested());
}

std::vector<uint> FirmUpdateUI::rowIds() const
{
    std::vector<uint> ids;
    for (const auto& row : m_rows)
        ids.push_back(row->id());
    return ids;
}

DeviceObject* FirmUpdateUI::rowById(uint id) const
{
    // Returns null when no row has the id. freeUnitId relies on this lookup to find ids already
    // taken.
    for (const auto& row : m_rows)
        if (row->id() == id)
            return row.get();
    return nullptr;
}

DeviceObject* FirmUpdateUI::rowByDeviceName(const QString& name) const
{
    for (const auto& row : m_rows)
        if (row->deviceName() == name)
            return row.get();
    return nullptr;
}

DeviceObject* FirmUpdateUI::rowByServiceName(const QString& name) const
{
    for (const auto& row : m_rows)
        if (row->serviceName() == name)
            return row.get();
    return nullptr;
}

bool FirmUpdateUI::anyUpdateFailed() const
{
    // One failed row is enough; an empty list counts as no failure.
    return std::any_of(m_rows.begin(), m_rows.end(), [](const auto& row) { return isFailed(*row); });
}

bool FirmUpdateUI::allRowsAnalyzed() const
{
    return m_analysis->allRowsAnalyzed();
}

int32_t FirmUpdateUI::jobIndex() const
{
    return m_run->jobIndex();
}

FirmUpdateUI::RunSide FirmUpdateUI::runningSide() const
{
    return m_run->runningSide();
}

int32_t FirmUpdateUI::danteUpdateStatusChanged(DeviceObject* row)
{
    return m_run->danteUpdateStatusChanged(row);
}

DanteFirmwareUpdateModule* FirmUpdateUI::danteFront() const
{
    return m_dante->front();
}

bool FirmUpdateUI::danteReady() const
{
    return m_dante->ready();
}

int32_t FirmUpdateUI::danteAgentResult() const
{
    return m_dante->agentResult();
}

// IModelUICallback ----------------------------------------------------------

int32_t FirmUpdateUI::deviceName(uint32_t unitId, char* name)
{
    // Fails for an unknown unit or a null buffer. The name is cut to kDeviceNameMax UTF-8 bytes
    // and then zero-terminated, so the buffer must hold 33 bytes.
    const DeviceObject* row = rowById(unitId);
    if (!row || !name)
        return FWUI_E_FAIL;
    const QByteArray bytes = row->deviceName().toUtf8().left(kDeviceNameMax);
    std::memcpy(name, bytes.constData(), static_cast<size_t>(bytes.size()));
    name[bytes.size()] = '\0';
    return 0;
}

bool FirmUpdateUI::unitIdOf(const char* name, uint32_t* unitId)
{
    if (!name)
        return false;
    const DeviceObject* row = rowByDeviceName(QString::fromUtf8(name));
    if (!row)
        return false;
    if (unitId)
        *unitId = row->id();
    // The id is written for any row found when unitId is given, but true is returned only while
    // the row's model side is Analyzing.
    return row->modelState() == DeviceObject::Analyzing;
}

void FirmUpdateUI::modelCallback(uint32_t kind, uint32_t unitId)
{
    DeviceObject* row = rowById(unitId);
    if (!row) {
        log(QString::asprintf("[ERROR] modelCallback : no device id %u", unitId));
        return;
    }
    // Routing by kind and state: an error fails the row's model side in any state. While updating,
    // every kind except WAITING_START goes to the run. WAITING_START goes to the analysis in any
    // state, and every other kind outside an update is only logged.
    if (kind == MODEL_CB_ERROR) {
        onModelError(row);
        return;
    }
    if (m_uiState == UPDATE_UI_UPDATING && kind != MODEL_CB_WAITING_START) {
        m_run->modelRunCallback(kind, row);
        return;
    }
    if (kind != MODEL_CB_WAITING_START) {
        log(QString::asprintf("[ERROR] modelCallback : kind %u in state %d", kind, m_uiState));
        return;
    }
    m_analysis->modelWaitingStart(row);
}

// Choosing and reading a package --------------------------------------------

void FirmUpdateUI::openFileSelect()
{
    // With failed rows listed, choosing another package needs a Yes to the warning, because the
    // new package replaces those rows.
    if (anyUpdateFailed() && showMessage(this, firmMessages().selectWithFailures) != QMessageBox::Yes)
        return;
    QString folder;
    // The dialog opens in the last package's folder while its unpacked copy exists. Otherwise it
    // opens in Documents, then the home location, then the home path.
    if (m_reader.isUnpacked())
        folder = m_packageFolder;
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    if (folder.isEmpty())
        folder = QDir::homePath();
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("Choose a File to load"), folder, QStringLiteral("Firmware File(*.bin)"));
    // A cancelled dialog returns an empty path and leaves the window as it was.
    if (path.isEmpty())
        return;
    loadPackage(path);
}

void FirmUpdateUI::releaseRows(std::function<void()> next)
{
    // A unit still in update mode refuses the rack's normal link: the rows
    // go, and the rack's links are asked for, only once the units have
    // switched; the window goes on meanwhile.
    if (m_updater)
        m_updater->destroy();
    m_updater.reset();
    const QSet<uint> inUpdateMode = m_analysis->inUpdateMode();
    for (const auto& row : m_rows)
        m_analysis->forget(row->id());
    m_analysis->clearUpdateMode();
    // The rows move to the mode exit, which owns them from here. The list frame is set to zero
    // height so new rows grow it again.
    auto rows = std::move(m_rows);
    m_rows.clear();
    ui.m_DeviceObjframe->resize(ui.m_DeviceObjframe->width(), 0);
    ui.m_lblInfo_modelVersion_msg->clear();
    // Without a follow-up step, the rows simply leave.
    if (!next) {
        m_modeExit->start(std::move(rows), inUpdateMode);
        return;
    }
    // Only the latest choice goes on.
    disconnect(m_modeExit.get(), &FirmModeExit::finished, this, nullptr);
    // The connection handle is shared with the lambda so the lambda can disconnect itself; next
    // runs once, on the first finished after this start.
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = connect(m_modeExit.get(), &FirmModeExit::finished, this, [this, once, next] {
        disconnect(*once);
        next();
    });
    // start may emit finished at once, which is why the connection is made before it.
    m_modeExit->start(std::move(rows), inUpdateMode);
}

int32_t FirmUpdateUI::loadPackage(const QString& path)
{
    // Nothing is chosen while the old units leave update mode.
    setUiState(UPDATE_UI_NOFILE);
    int32_t result = 0;
    bool done = false;
    // If the units leave at once, this lambda runs inside releaseRows and sets done with the
    // read's result. Otherwise loadPackageRead runs later from finished, and 0 is returned here.
    releaseRows([this, path, &result, &done] {
        result = loadPackageRead(path);
        done = true;
    });
    // The units left at once (none was in update mode): the result is known.
    return done ? result : 0;
}

int32_t FirmUpdateUI::makeModelUpdater(int32_t type)
{
    // A missing factory, or one that returns null, leaves no updater and fails the load.
    m_updater = m_factory ? m_factory(type) : nullptr;
    if (!m_updater) {
        log(QString::asprintf("[ERROR] no model updater for device type %d", type));
        return FWUI_E_FAIL;
    }
    // An engine that refuses the package (a model package it cannot load)
    // makes it an invalid file, as for every other family; one that cannot
    // unpack it says so as the package reader does.
    const int32_t rc = m_updater->init(this, m_interface.address, m_modelPath, m_packageType, m_packageVersion);
    if (rc < 0) {
        log(QString::asprintf("[ERROR] model updater refused the package : type %d", type));
        m_updater->destroy();
        m_updater.reset();
        // Nothing of the refused package may stay on disk or be offered.
        m_reader.forgetRefused();
        m_modelPath.clear();
        // FWPKG_E_UNPACK shows the reader's unpack message; any other negative result shows the
        // invalid-file message. The shown name, type and version are cleared in both cases.
        showMessage(this, rc == FWPKG_E_UNPACK ? packageErrorMessage(rc) : firmMessages().invalidFile);
        ui.m_lblFileName->clear();
        ui.m_lblInfo_type->setText(QStringLiteral("----"));
        ui.m_lblInfo_modelVersion->setText(QStringLiteral("----"));
        return FWUI_E_FAIL;
    }
    return 0;
}

int32_t FirmUpdateUI::loadPackageRead(const QString& path)
{
    // Every failure below puts the window back in NOFILE, so only a complete load reaches READY
    // through setupDevices or the analysis.
    if (readFile(path) < 0) {
        setUiState(UPDATE_UI_NOFILE);
        return FWUI_E_FAIL;
    }
    // A package with Dante files needs the Dante TFTP server; a model-only package releases it.
    if (m_danteMode) {
        if (m_dante->initDanteTftp() < 0) {
            setUiState(UPDATE_UI_NOFILE);
            return FWUI_E_FAIL;
        }
    } else {
        m_dante->releaseTftp();
    }
    int32_t type = 0;
    if (m_reader.getModelType(&type) < 0) {
        setUiState(UPDATE_UI_NOFILE);
        return FWUI_E_FAIL;
    }
    // Suspended slots are resumed only when the package type differs from the previous one.
    if (type != m_packageType)
        resumeSuspendedSlots();
    m_packageType = type;
    if (makeModelUpdater(type) < 0 || setupDevices() < 0) {
        setUiState(UPDATE_UI_NOFILE);
        return FWUI_E_FAIL;
    }
    return 0;
}

int32_t FirmUpdateUI::readFile(QString filePath)
{
    // The shown info is cleared first, so a failed read leaves no old values.
    ui.m_lblInfo_type->setText(QStringLiteral("----"));
    ui.m_lblInfo_modelVersion->setText(QStringLiteral("----"));
    for (QLabel* label : {ui.m_lblInfo_danteVersion_BN2, ui.m_lblInfo_danteModel_BN2, ui.m_lblInfo_danteVersion_BN3,
             ui.m_lblInfo_danteModel_BN3})
        label->clear();
    m_packagePath = filePath;
    FwPackageReader::splitPath(filePath, &m_packageFolder, &m_packageFileName);
    QString header;
    QStringList versions;
    const JResult rc = m_reader.openPackage(filePath, nullptr, nullptr, &header, &versions);
    if (rc < 0) {
        showMessage(this, packageErrorMessage(rc));
        if ((static_cast<uint32_t>(rc) & 0x7fffffffu) == 2)
            ui.m_lblInfo_type->setText(QStringLiteral("Illegal File"));
        ui.m_lblFileName->clear();
        return rc;
    }
    // A header equal to "Brox-D3" marks a package whose file is itself the model firmware and
    // which never uses Dante. Any other package has its texts and Dante files read through the
    // reader.
    m_thirdGeneration = header == QLatin1String("Brox-D3");
    m_danteLines.clear();
    m_danteFiles.clear();
    m_progressMax = 0;
    if (m_thirdGeneration) {
        m_danteMode = false;
        m_modelPath = filePath;
        ui.m_lblFileName->setText(filePath);
        ui.m_lblInfo_type->setText(header);
        // The first version string is the package version, or empty when there is none; the shown
        // text starts with a capital letter.
        m_packageVersion = versions.value(0);
        QString shown = formatModelVersion(m_packageVersion);
        if (!shown.isEmpty())
            shown[0] = shown.at(0).toUpper();
        ui.m_lblInfo_modelVersion->setText(shown);
        return 0;
    }
    // The reader leaves the texts alone for a package without Dante files.
    m_packageVersion.clear();
    QString modelName, formatted, summary;
    QStringList danteLines;
    bool hasDante = false;
    m_reader.displayTexts(
        header, &modelName, versions, &m_packageVersion, &formatted, &danteLines, &summary, &hasDante);
    // Only a package that carries Dante files needs the Dante agent.
    m_danteMode = hasDante;
    // A package with Dante files is refused when the Dante agent failed. A masked code of 1 picks
    // the service-missing message, and any other code picks the init-failed message.
    if (m_danteMode && m_dante->agentResult() < 0) {
        const uint32_t code = static_cast<uint32_t>(m_dante->agentResult()) & 0x7fffffffu;
        showMessage(this, code == 1 ? firmMessages().danteServiceMissing : firmMessages().danteInitFailed);
        log(QString::asprintf("  -- Error Type [%u]", code));
        // Refused before any engine saw it: its unpacked copy goes too.
        m_reader.forgetRefused();
        m_modelPath.clear();
        ui.m_lblFileName->clear();
        return FWUI_E_FAIL;
    }
    m_reader.getFirmwarePath(&m_modelPath);
    m_reader.getDanteFiles(&m_danteFiles);
    // The progress maximum is the size of the first Dante file, or 0 without Dante files; each
    // connected row takes it for its Dante progress.
    m_progressMax = m_danteFiles.isEmpty() ? 0 : FirmUpdateUIFileManager::getFileSize(m_danteFiles.first());
    ui.m_lblFileName->setText(filePath);
    ui.m_lblInfo_type->setText(modelName);
    if (m_packageVersion.isEmpty())
        m_packageVersion = versions.value(0);
    // The package's model version is shown beside its Dante files only; a
    // model-only package keeps "----".
    if (hasDante) {
        QString shown = formatted;
        // A trailing "a" is dropped from the shown version, so a formatted "v1.23a" shows as
        // "v1.23".
        if (shown.endsWith(QLatin1Char('a')))
            shown.chop(1);
        ui.m_lblInfo_modelVersion->setText(shown);
        m_dante->showDanteFileInfo(danteLines);
        m_danteLines = danteLines;
    }
    return 0;
}

// The unit list ---------------------------------------------------------------

int32_t FirmUpdateUI::setupDevices()
{
    // Dante not being ready is only logged; the rows are still made.
    if (m_danteMode && !m_dante->ready())
        log(QStringLiteral("[ERROR] setupDevices : DFA TFTP has not initialized"));
    if (createDeviceObjects(m_packageType) < 0)
        return FWUI_E_FAIL;
    const HostInterface adapter
        = m_core ? m_core->findNetworkInterface(m_interface.mac, m_interface.address) : HostInterface();
    // With no fitting unit the window goes straight to READY. With rows, a usable adapter starts
    // the analysis, and without one every row gets both error handlers. Discovery is connected in
    // every case, so units that appear later are handled.
    if (m_rows.empty()) {
        setUiState(UPDATE_UI_READY);
    } else if (adapter.isUsable()) {
        m_analysis->startAnalyzing();
    } else {
        for (const auto& row : m_rows) {
            onModelError(row.get());
            onDanteError(row.get());
        }
    }
    connectDiscovery();
    return 0;
}

void FirmUpdateUI::connectDiscovery()
{
    // Old connections are dropped first so that another package load does not deliver each
    // discovery signal twice.
    disconnect(m_foundConnection);
    disconnect(m_lostConnection);
    JsdpZDiscovery* discovery = m_core ? m_core->discovery() : nullptr;
    if (!discovery)
        return;
    // Queued, so discovery events are handled on the window's thread after the current event.
    m_foundConnection = connect(
        discovery, &JsdpZDiscovery::foundServSignal, this, &FirmUpdateUI::onJsdpFoundDevice, Qt::QueuedConnection);
    m_lostConnection = connect(
        discovery, &JsdpZDiscovery::lostServSignal, this, &FirmUpdateUI::onJsdpLostDevice, Qt::QueuedConnection);
}

int32_t FirmUpdateUI::createDeviceObjects(int32_t packageType)
{
    QMap<QString, DeviceEntry> found;
    if (m_core)
        m_core->getFoundDevices(&found);
    // Only units whose model type fits the package are listed. The first row whose connection
    // fails stops the listing with a failure, and the rows already made are kept.
    for (const DeviceEntry& entry : found) {
        if (!unitFitsPackage(packageType, modelTypeFromName(entry.model.toUtf8().constData())))
            continue;
        if (createDeviceObject(entry) < 0)
            return FWUI_E_FAIL;
    }
    return 0;
}

uint FirmUpdateUI::freeUnitId() const
{
    // Ids stay unique after rows were deleted: lookups take the first match.
    uint id = 0;
    // This yields the smallest id not in use: with rows 0, 1 and 3, the next row gets 2.
    while (rowById(id))
        ++id;
    return id;
}

int32_t FirmUpdateUI::createDeviceObject(const DeviceEntry& entry)
{
    auto row = std::make_unique<DeviceObject>(freeUnitId(), m_packageType, m_timings.rows);
    row->setDiscoveryData(
        entry.key, entry.model, entry.id, static_cast<uint16_t>(entry.port), entry.address, m_interface.address);
    // A row whose connection fails is dropped here, before any signal is connected to it.
    if (row->createConnection() < 0)
        return FWUI_E_FAIL;
    DeviceObject* r = row.get();
    // Each signal carries the row's id, and the handlers look the row up again because it may have
    // gone meanwhile.
    connect(r, &DeviceObject::updateStateChanged, this, &FirmUpdateUI::updateUpdateButton);
    connect(r, &DeviceObject::connectedDeviceObj, this, &FirmUpdateUI::onConnectedDeviceObj);
    connect(r, &DeviceObject::disconnectedDeviceObj, this, &FirmUpdateUI::onDisconnectedDeviceObj);
    connect(r, &DeviceObject::receiveFWUpdatemode, this, &FirmUpdateUI::onReceiveFWUpdatemode);
    connect(r, &DeviceObject::receiveFWUpdatemodeChanged, this, &FirmUpdateUI::onReceiveFWUpdatemodeChanged);
    connect(r, &DeviceObject::timeoutFWUpdatemodeReceive, this, &FirmUpdateUI::onTimeoutFWUpdatemodeReceive);
    connect(r, &DeviceObject::danteUpdateFailedByDfa, this, &FirmUpdateUI::onTimerDanteUpdateFailed);
    // The window owns the row; it is drawn into the list only when connectedDeviceObj arrives.
    m_rows.push_back(std::move(row));
    return 0;
}

void FirmUpdateUI::removeRow(DeviceObject* row, bool later)
{
    // An unknown row is ignored. The id is read while the row still exists, and its signals to the
    // window are cut so nothing reaches a removed row.
    auto it = std::find_if(m_rows.begin(), m_rows.end(), [row](const auto& r) { return r.get() == row; });
    if (it == m_rows.end())
        return;
    std::unique_ptr<DeviceObject> owned = std::move(*it);
    m_rows.erase(it);
    const uint id = row->id();
    m_analysis->forget(id);
    QObject::disconnect(owned.get(), nullptr, this, nullptr);
    if (later)
        owned.release()->deleteLater(); // its own signal is still running
    else
        owned.reset();
    // Last: the job's end may start the next one or end the run.
    m_run->rowRemoved(id);
}

// The rows' events, handed to the analysis ------------------------------------

void FirmUpdateUI::onConnectedDeviceObj(uint id)
{
    log(QString::asprintf("device is connected : deviceID = %u", id));
    DeviceObject* row = rowById(id);
    if (!row)
        return;
    // The row is drawn only once connected, and it takes the current package's Dante progress
    // maximum before the analysis sees it.
    addRowWidget(row);
    row->setDanteProgressMaximum(static_cast<int>(m_progressMax));
    m_analysis->onConnected(row);
}

void FirmUpdateUI::onReceiveFWUpdatemode(uint id, bool isOn)
{
    // Events for rows that have gone are dropped.
    if (DeviceObject* row = rowById(id))
        m_analysis->onReceiveFWUpdatemode(row, isOn);
}

void FirmUpdateUI::onReceiveFWUpdatemodeChanged(uint id, bool isOn)
{
    // Unlike its neighbours, this passes the id on without looking up the row.
    m_analysis->onReceiveFWUpdatemodeChanged(id, isOn);
}

void FirmUpdateUI::onTimeoutFWUpdatemodeReceive(uint id)
{
    if (DeviceObject* row = rowById(id))
        m_analysis->onTimeoutFWUpdatemodeReceive(row);
}

} // namespace Quil
