/*
 * Adapts the Mavik update manager to the window's IModelFirmUpdater interface, which addresses
 * units by row index. init builds the engine and loads the package, and m_loading keeps the
 * engine's reports from reaching the window while that load runs. Later reports enter through
 * appCallback_devID and are re-emitted as a queued signal. The slot then maps them to the window's
 * callback kinds. The engine asks back for row names through rowUnitText and rowForUnitText, and
 * these pass the window's UTF-8 names through. Version checks turn unit text such as "V201a" into
 * "2.01" and compare it numerically with the package's "major.minor".
 */
#include "ui/fwupdate_ui/fw_mavikupdater.h"

#include "app/app_log.h"
#include "fwupdate/package/fwpkg_result.h"

#include <QStringList>

#include <cstdio>
#include <cstring>

namespace Quil {

namespace {

constexpr int kUnitVersionMax = 16;
// The window copies a row's device name whole; names are far shorter.
constexpr size_t kDeviceNameBuffer = 512;
// The bit pattern of INT32_MIN: the value the window's deviceName returns when there is no row,
// and the value returned here when there is no engine.
constexpr int32_t kFail = static_cast<int32_t>(0x80000000u);

void logIndex(const char* format, uint32_t index)
{
    char line[96];
    // The index is cast to int to match %d, and snprintf cuts the line to 95 characters.
    snprintf(line, sizeof(line), format, static_cast<int>(index));
    appLogWrite(line);
}

// "major.minor" read as two decimal numbers; what does not read is 0.
void splitVersion(const QString& text, long long* major, long long* minor)
{
    const QStringList parts = text.split('.');
    bool ok = false;
    *major = parts.value(0).toLongLong(&ok);
    if (!ok)
        *major = 0;
    *minor = parts.value(1).toLongLong(&ok);
    if (!ok)
        *minor = 0;
}

// "V201a" -> "2.01": the last two digits before the "a" are the minor.
QString unitMajorMinor(QString text)
{
    if (text.startsWith('V'))
        text.remove(0, 1);
    if (text.endsWith('a'))
        text.chop(1);
    // "V5a" becomes "0.5" and "V005a" becomes "0.05"; splitVersion reads both minors as 5, so they
    // compare equal.
    if (text.size() <= 2)
        return "0." + text;
    // "V1005a" becomes "1005" and then "10.05", which reads as major 10, minor 5.
    return text.left(text.size() - 2) + "." + text.right(2);
}

} // namespace

int32_t mavikVersionRelation(const QString& unitVersion, const QString& packageVersion)
{
    long long unitMajor = 0, unitMinor = 0, packageMajor = 0, packageMinor = 0;
    // Minors compare as numbers: unit "V201a" gives 2 and 1, package "2.10" gives 2 and 10, so the
    // result is 1 (package newer).
    splitVersion(unitMajorMinor(unitVersion), &unitMajor, &unitMinor);
    splitVersion(packageVersion, &packageMajor, &packageMinor);
    if (unitMajor != packageMajor)
        return unitMajor < packageMajor ? 1 : -1;
    if (unitMinor != packageMinor)
        return unitMinor < packageMinor ? 1 : -1;
    return 0;
}

ModelFirmUpdater_Mavik::ModelFirmUpdater_Mavik(QObject* parent)
    : QObject(parent)
{
}

ModelFirmUpdater_Mavik::~ModelFirmUpdater_Mavik()
{
    releaseEngine();
}

int32_t ModelFirmUpdater_Mavik::init(IModelUICallback* callback, const QString& pcAddress, const QString& filePath,
    int32_t, const QString& packageVersion)
{
    // A repeated init drops the previous engine before building a new one.
    releaseEngine();
    m_window = callback;
    m_pcAddress = pcAddress;
    m_filePath = filePath;
    m_packageVersion = packageVersion;
    // UniqueConnection keeps repeated inits from connecting twice; queued delivery runs the slot
    // on this object's thread.
    connect(this, &ModelFirmUpdater_Mavik::signalMfuAppCallback_devID, this,
        &ModelFirmUpdater_Mavik::slotMfuAppCallback_devID,
        static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::UniqueConnection));
    m_engine = std::make_unique<FirmwareUpdateManager_Mavik>();
    m_engine->setCallback(this);
    // A failed load goes back to the caller, which shows it: no row exists
    // yet, and the engine's own report of it would end the window's next
    // job as well.
    m_loading = true;
    const bool loaded = m_engine->loadPackage(filePath);
    m_loading = false;
    if (loaded)
        return 0;
    // Separates an unpack folder that failed from a package the engine refused.
    return m_engine->extractionFolderFailed() ? FWPKG_E_UNPACK : FWPKG_E_INVALID;
}

int32_t ModelFirmUpdater_Mavik::prepare(uint32_t, const QString&)
{
    if (!m_engine)
        return kFail;
    m_engine->setWaitingStart();
    return 0;
}

QString ModelFirmUpdater_Mavik::unitFirmwareVersion(uint32_t index)
{
    QString text;
    if (m_engine)
        m_engine->getUnitVersion(index, &text, kUnitVersionMax);
    return text;
}

int32_t ModelFirmUpdater_Mavik::versionRelation(uint32_t index)
{
    if (!m_engine)
        return -1;
    // The whole package version: four characters would turn "10.05" into "10.0".
    return mavikVersionRelation(unitFirmwareVersion(index), m_engine->packageVersion());
}

int32_t ModelFirmUpdater_Mavik::startUpdate(uint32_t index)
{
    return m_engine ? m_engine->startUpdate(index) : kFail;
}

int32_t ModelFirmUpdater_Mavik::overallProgress(int32_t* value)
{
    uint32_t progress = 0;
    if (m_engine)
        m_engine->getProgress(&progress);
    *value = static_cast<int32_t>(progress);
    return 0;
}

int32_t ModelFirmUpdater_Mavik::transferPercent(uint32_t, int32_t* value)
{
    *value = 0;
    return 0;
}

void ModelFirmUpdater_Mavik::setupFinished()
{
    if (m_engine)
        m_engine->clearWaitingStart();
}

int32_t ModelFirmUpdater_Mavik::cancelUpdate(uint32_t)
{
    return m_engine ? m_engine->cancelUpdate() : 0;
}

void ModelFirmUpdater_Mavik::appCallback_devID(uint32_t kind, uint32_t rowIndex)
{
    // Reports raised inside loadPackage are dropped, so a failed load reaches only init's caller.
    if (!m_loading)
        emit signalMfuAppCallback_devID(kind, rowIndex);
}

void ModelFirmUpdater_Mavik::rowUnitText(uint32_t rowIndex, QString* text)
{
    if (!m_window)
        return;
    // Zero-filled, and strnlen below is bounded by the buffer, so a name without a terminator
    // still ends inside it.
    char name[kDeviceNameBuffer] = {};
    if (m_window->deviceName(rowIndex, name) == kFail)
        return;
    // The window's names are UTF-8, whatever the locale.
    *text = QString::fromUtf8(name, static_cast<int>(strnlen(name, sizeof(name))));
}

bool ModelFirmUpdater_Mavik::rowForUnitText(const QString& text, uint32_t* rowIndex)
{
    // False when no window is set.
    return m_window && m_window->unitIdOf(text.toUtf8().constData(), rowIndex);
}

void ModelFirmUpdater_Mavik::slotMfuAppCallback_devID(uint kind, uint index)
{
    uint32_t windowKind = 0;
    switch (kind) {
    case MAVIK_CB_WAITING_START:
        logIndex("Mavik MFU_CALLBACK_WAITING_START : index %d", index);
        windowKind = MODEL_CB_WAITING_START;
        break;
    case MAVIK_CB_PROGRESS:
        logIndex("Mavik MFU_CALLBACK_PROGRESS : index %d", index);
        windowKind = MODEL_CB_WRITING_PROGRESS;
        break;
    case MAVIK_CB_FINISH:
        logIndex("Mavik MFU_CALLBACK_FINISH : index %d", index);
        windowKind = MODEL_CB_FINISHED;
        break;
    case MAVIK_CB_ERROR:
        logIndex("Mavik MFU_CALLBACK_ERROR : index %d", index);
        windowKind = MODEL_CB_ERROR;
        break;
    // Unknown kinds are neither logged nor passed on.
    default:
        return;
    }
    // The window gets the row index unchanged as its unit id.
    if (m_window)
        m_window->modelCallback(windowKind, index);
}

} // namespace Quil
