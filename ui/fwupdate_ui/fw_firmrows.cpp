// The firmware update window's rows as units come and go: a side's failure
// by its state, discovery while the window is open, what waited while it
// was busy, lost and disconnected units, and the window's close and end.
#include "app/app_log.h"
#include "app/app_quilobject.h"
#include "device/discovery/dev_discovery.h"
#include "ui/fwupdate_ui/fw_deviceobject.h"
#include "ui/fwupdate_ui/fw_firmanalysis.h"
#include "ui/fwupdate_ui/fw_firmdante.h"
#include "ui/fwupdate_ui/fw_firmmodeexit.h"
#include "ui/fwupdate_ui/fw_firmrun.h"
#include "ui/fwupdate_ui/fw_firmupdateui.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMessageBox>

namespace Quil {

// A side of a row fails -----------------------------------------------------

void FirmUpdateUI::onModelError(DeviceObject* row)
{
    log(QStringLiteral("[ERROR] Device Error : MODEL"));
    // The running job ends even when its unit's link dropped meanwhile.
    if (m_run->isRunning(row, RunSide::Model)) {
        m_run->sideError(row, RunSide::Model);
        return;
    }
    switch (row->modelState()) {
    case DeviceObject::StateNone:
    case DeviceObject::Analyzed:
    case DeviceObject::Done:
        row->markModelUnavailable();
        break;
    case DeviceObject::Analyzing:
        m_analysis->modelFailed(row);
        break;
    case DeviceObject::Updating:
        m_run->sideError(row, RunSide::Model);
        break;
    default:
        break;
    }
}

void FirmUpdateUI::onDanteError(DeviceObject* row)
{
    log(QStringLiteral("[ERROR] Device Error : DANTE"));
    // The running job ends even when its unit's link dropped meanwhile.
    if (m_run->isRunning(row, RunSide::Dante)) {
        m_run->sideError(row, RunSide::Dante);
        return;
    }
    switch (row->danteState()) {
    case DeviceObject::StateNone:
    case DeviceObject::Analyzed:
    case DeviceObject::Done:
        row->markDanteUnavailable();
        break;
    case DeviceObject::Analyzing:
        row->danteAnalyzed(false);
        break;
    case DeviceObject::Updating:
        m_run->sideError(row, RunSide::Dante);
        break;
    default:
        break;
    }
}

// Discovery -------------------------------------------------------------------

int32_t FirmUpdateUI::processPendingLists()
{
    if (m_uiState != UPDATE_UI_READY)
        return FWUI_E_FAIL;
    const QStringList lost = m_lostWhileBusy;
    m_lostWhileBusy.clear();
    for (const QString& name : lost)
        handleLostDevice(name);
    QSet<uint> modelFailed;
    for (const QString& name : m_modelFailed) {
        if (const DeviceObject* row = rowByServiceName(name))
            modelFailed.insert(row->id());
    }
    m_modelFailed.clear();
    int danteFailed = 0;
    for (const QString& name : m_danteFailed) {
        if (DeviceObject* row = rowByServiceName(name)) {
            row->setDanteListed(false);
            ++danteFailed;
        }
    }
    m_danteFailed.clear();
    int wanted = 0;
    const QStringList found = m_foundWhileBusy;
    m_foundWhileBusy.clear();
    for (const QString& name : found) {
        log(QStringLiteral("/////////////  try Ready foundDevice : %1  /////////////////").arg(name));
        wanted += handleFoundDevice(name) ? 1 : 0;
    }
    if (wanted > 0 || !modelFailed.isEmpty()) {
        m_analysis->startAnalyzing(modelFailed);
    } else if (danteFailed > 0 && m_danteMode) {
        // Only Dante jobs failed: the list is asked again in the analysing
        // state, so its answer is taken and those Dante sides analysed anew.
        setUiState(UPDATE_UI_DEVICE_ANALYZING);
        log(QStringLiteral("NO Model. So start from DANTE search"));
        if (m_dante->requestDeviceList() < 0)
            m_dante->listFailed();
    }
    return 0;
}

void FirmUpdateUI::onJsdpFoundDevice(QString serviceName)
{
    if (m_uiState == UPDATE_UI_DEVICE_ANALYZING || m_uiState == UPDATE_UI_UPDATING) {
        if (!m_foundWhileBusy.contains(serviceName))
            m_foundWhileBusy.append(serviceName);
    } else if (m_uiState == UPDATE_UI_READY && handleFoundDevice(serviceName)) {
        m_analysis->startAnalyzing();
    }
    if (DeviceObject* row = rowByServiceName(serviceName))
        row->setFound(true);
}

bool FirmUpdateUI::handleFoundDevice(const QString& serviceName)
{
    QMap<QString, DeviceEntry> found;
    if (m_core)
        m_core->getFoundDevices(&found);
    const auto entry = found.constFind(serviceName);
    if (DeviceObject* row = rowByServiceName(serviceName)) {
        log(QStringLiteral("Device Re-Found : %1").arg(serviceName));
        row->setModelState(DeviceObject::StateNone);
        row->setDanteState(DeviceObject::StateNone);
        return entry != found.constEnd() && row->setIpAddress(entry->address) >= 0 && row->createConnection() >= 0;
    }
    log(QStringLiteral("Device Found New : %1").arg(serviceName));
    if (entry == found.constEnd()
        || !unitFitsPackage(m_packageType, modelTypeFromName(entry->model.toUtf8().constData())))
        return false;
    showMessage(this, firmMessages().newDeviceFound);
    return createDeviceObject(*entry) >= 0;
}

void FirmUpdateUI::onJsdpLostDevice(QString serviceName)
{
    if (m_uiState == UPDATE_UI_DEVICE_ANALYZING || m_uiState == UPDATE_UI_UPDATING) {
        if (!m_lostWhileBusy.contains(serviceName))
            m_lostWhileBusy.append(serviceName);
    } else if (m_uiState == UPDATE_UI_READY) {
        handleLostDevice(serviceName);
    }
    if (DeviceObject* row = rowByServiceName(serviceName))
        row->setFound(false);
}

void FirmUpdateUI::handleLostDevice(const QString& serviceName)
{
    if (DeviceObject* row = rowByServiceName(serviceName)) {
        log(QStringLiteral("Device Lost : %1").arg(serviceName));
        // A listed row stays, to be found again; either way a running job
        // of the unit ends failed.
        if (row->wasAssociated())
            dropRowLink(row);
        else
            removeRow(row, false);
    }
    m_modelFailed.removeAll(serviceName);
    m_danteFailed.removeAll(serviceName);
}

void FirmUpdateUI::onDisconnectedDeviceObj(uint id)
{
    DeviceObject* row = rowById(id);
    if (!row)
        return;
    // A row once associated and named is listed: it stays, however its link
    // went (giving up has already cleared its associated flag).
    if (row->wasAssociated()) {
        dropRowLink(row);
    } else {
        removeRow(row, true);
        if (m_danteMode)
            m_dante->startDanteSearch();
    }
    // The row was the last one the analysis waited for.
    m_analysis->analysisSettled();
}

void FirmUpdateUI::dropRowLink(DeviceObject* row)
{
    row->dropConnection();
    // The row shows Disconnected before its running job ends: that end may
    // end the run and show its box.
    if (m_run->isRunning(row, RunSide::Model))
        onModelError(row);
    else if (m_run->isRunning(row, RunSide::Dante))
        onDanteError(row);
}

int32_t FirmUpdateUI::resumeSuspendedSlots()
{
    while (!m_suspended.isEmpty()) {
        if (!m_core || m_core->connectSlot(m_suspended.first(), false) < 0) {
            log(QString::asprintf("[ERROR] connectSlot failed : slot %d", m_suspended.first()));
            return FWUI_E_FAIL;
        }
        m_suspended.removeFirst();
    }
    return 0;
}

// Closing -----------------------------------------------------------------------

void FirmUpdateUI::closeEvent(QCloseEvent* event)
{
    if (m_uiState == UPDATE_UI_UPDATING) {
        showMessage(this, firmMessages().updateInProgress);
        event->ignore();
        return;
    }
    if (anyUpdateFailed() && showMessage(this, firmMessages().closeWithFailures) != QMessageBox::Yes) {
        event->ignore();
        return;
    }
    event->accept();
}

void FirmUpdateUI::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        if (m_uiState == UPDATE_UI_UPDATING) {
            showMessage(this, firmMessages().updateInProgress);
            return;
        }
        if (anyUpdateFailed() && showMessage(this, firmMessages().closeWithFailures) != QMessageBox::Yes)
            return;
    }
    ZScaledDialog::keyPressEvent(event);
}

FirmUpdateUI::~FirmUpdateUI()
{
    disconnect(m_foundConnection);
    disconnect(m_lostConnection);
    FirmModeExit* exit = m_modeExit.get();
    // A package load waiting for the exit goes with the window.
    disconnect(exit, nullptr, this, nullptr);
    // The units leave update mode after the window: the exit outlives it,
    // keeps the rows an earlier exit still waits for, and asks for the rack
    // links once the units have switched. Rack links still closing count
    // among those taken.
    releaseRows(nullptr);
    const QList<int> taken = m_suspended;
    m_suspended.clear();
    exit->setParent(QCoreApplication::instance());
    m_modeExit.release()->endWithLinks(m_core, taken);
    // Stops the agent and its server first: no callback runs after.
    m_dante->releaseFront();
}

} // namespace Quil
