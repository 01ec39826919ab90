#include "fwupdate/mavikmgr/mavik_manager.h"

#include "fwupdate/mavik/mavik_package.h"
#include "fwupdate/workgroup/wg_document.h"
#include "fwupdate/workgroup/wg_handoff.h"
#include "fwupdate/workgroup/wg_heartbeat.h"
#include "fwupdate/workgroup/wg_session.h"
#include "fwupdate/workgroup/wg_transport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTimer>
#include <QTimerEvent>

#include <cerrno>
#include <sys/stat.h>

namespace {

constexpr int kInitDelayMs = 10;
constexpr int kSessionReady = 3; // unit state of an established session
constexpr int kFolderNamesTried = 100000;

// The unit reports its progress in the first status byte of 3/1.
uint32_t statusPercent(const WG::FirmUpdateStatusEvent& e)
{
    return e.byte22;
}

// Our own management session, accepted by the unit, and the unit says it
// has its session. The state byte alone is no proof: a unit held by another
// workgroup reports it too, while we only try to intercept it.
bool sessionReady(WG::WorkgroupManagerDoc& doc, const WG::WorkgroupMember& m)
{
    return m.unitState() == kSessionReady && doc.managementEstablished(m.deviceId);
}

} // namespace

MavikManagerTimes& mavikManagerTimes()
{
    static MavikManagerTimes times;
    return times;
}

QString mavik_makeExtractionFolder(const QString& base, const QString& name)
{
    if (base.isEmpty())
        return QString(); // not the root folder
    const QString stem = base + "/" + name;
    for (int n = 0; n < kFolderNamesTried; ++n) {
        const QString candidate = n == 0 ? stem : stem + QString::number(n);
        // mkdir itself decides whether the name is free: no window between
        // a check and the creation.
        if (::mkdir(QFile::encodeName(candidate).constData(), 0700) == 0)
            return candidate + "/";
        if (errno != EEXIST)
            return QString();
    }
    return QString();
}

void MavikProgress::start(uint64_t deviceId)
{
    m_members[deviceId] = 0;
    m_reported = 0;
}

bool MavikProgress::update(uint64_t deviceId, uint32_t percent, bool* moved)
{
    auto it = m_members.find(deviceId);
    if (it == m_members.end())
        return false;
    const auto value = static_cast<uint8_t>(percent > 100 ? 100 : percent);
    if (moved)
        *moved = value != it.value();
    it.value() = value;
    uint32_t sum = 0;
    for (uint8_t p : m_members)
        sum += p;
    const uint32_t average = sum / static_cast<uint32_t>(m_members.size());
    if (average <= m_reported)
        return false;
    m_reported = average;
    return true;
}

void MavikProgress::clear()
{
    m_members.clear();
    m_reported = 0;
}

FirmwareUpdateManager_Mavik::FirmwareUpdateManager_Mavik(QObject* parent)
    : QObject(parent)
{
    QTimer::singleShot(kInitDelayMs, this, &FirmwareUpdateManager_Mavik::slotInit);
}

FirmwareUpdateManager_Mavik::~FirmwareUpdateManager_Mavik()
{
    if (m_document)
        m_document->removeAll();
    removeFolder();
    if (m_timerId)
        killTimer(m_timerId);
    // The window closes now; a unit that stopped reading holds its session's
    // end for seconds, which the reaper waits out. The heartbeat thread
    // calls into the document: it is joined there first.
    WG::WgReaper& reaper = WG::WgReaper::instance();
    reaper.releaseLater(std::move(m_heartbeat));
    WG::WorkgroupManagerDoc::release(std::move(m_document));
}

void FirmwareUpdateManager_Mavik::slotInit()
{
    if (m_document)
        return;
    m_document = std::make_unique<WG::WorkgroupManagerDoc>(this);
    m_heartbeat = std::make_unique<WG::Heartbeat>(m_document.get());
    m_timerId = startTimer(mavikManagerTimes().tickMs, Qt::CoarseTimer);
}

void FirmwareUpdateManager_Mavik::report(uint32_t kind, uint32_t row)
{
    // The members of a row end one by one: a report for each would end the
    // row's job while the others still update, and give the row one error
    // line per member.
    if (m_runState != Idle && (kind == MAVIK_CB_FINISH || kind == MAVIK_CB_ERROR)) {
        (kind == MAVIK_CB_FINISH ? m_jobFinished : m_jobFailed) = true;
        return;
    }
    if (m_callback)
        m_callback->appCallback_devID(kind, row);
}

void FirmwareUpdateManager_Mavik::endJob()
{
    if (m_runState == Idle)
        return;
    // Members that all ended with code 8 confirmed no write: a failure.
    const uint32_t kind = m_jobFinished && !m_jobFailed ? MAVIK_CB_FINISH : MAVIK_CB_ERROR;
    resetRun();
    report(kind, m_row);
}

void FirmwareUpdateManager_Mavik::removeFolder()
{
    if (!m_folder.isEmpty())
        QDir(m_folder).removeRecursively();
    m_folder.clear();
}

bool FirmwareUpdateManager_Mavik::failLoad(bool reportIt)
{
    removeFolder();
    m_descriptionPath.clear();
    if (reportIt)
        report(MAVIK_CB_ERROR, 0);
    return false;
}

bool FirmwareUpdateManager_Mavik::loadPackage(const QString& path)
{
    m_waitingStart = false;
    m_folderFailed = false;
    if (path.isEmpty())
        return false;
    removeFolder();
    m_packagePath.clear();
    m_descriptionPath.clear();
    m_packageRoot.clear();
    m_packageVersion.clear();

    const QString name = QFileInfo(path).completeBaseName();
    m_folder = mavik_makeExtractionFolder(QDir::tempPath(), name);
    if (m_folder.isEmpty())
        m_folder = mavik_makeExtractionFolder(QDir::homePath(), name);
    if (m_folder.isEmpty()) {
        m_folderFailed = true;
        return failLoad(true); // nothing unpacked, nothing of the user's removed
    }

    // A package the units cannot use is reported; one whose description
    // names no version is refused silently.
    MavikPackage package;
    const int32_t prepared = mavik_preparePackage(path, m_folder, &package);
    if (prepared != MAVIK_OK)
        return failLoad(prepared != MAVIK_E_NO_VERSION);
    m_packagePath = path;
    m_descriptionPath = package.descriptionPath;
    m_packageRoot = package.rootName;
    m_packageVersion = package.version;
    return true;
}

void FirmwareUpdateManager_Mavik::getPackageVersion(QString* text) const
{
    *text = m_packageVersion.left(MAVIK_PACKAGE_VERSION_MAX);
}

void FirmwareUpdateManager_Mavik::getUnitVersion(uint32_t rowIndex, QString* text, int size)
{
    if (!m_callback || !m_document)
        return;
    QString unit;
    m_callback->rowUnitText(rowIndex, &unit);
    unit.truncate(MAVIK_UNIT_TEXT_MAX);
    if (unit.isEmpty())
        return; // an empty text would match every member
    for (bool discovered : {false, true}) {
        for (const WG::WorkgroupMember& m : m_document->snapshot(discovered)) {
            if (!m.deviceIdText.startsWith(unit))
                continue;
            const uint32_t major = (m.value28 >> 24) & 0xff;
            const uint32_t minor = (m.value28 >> 16) & 0xff;
            *text = QString("V%1%2a").arg(major).arg(minor, 2, 10, QChar('0')).left(size < 0 ? 0 : size);
        }
    }
}

int32_t FirmwareUpdateManager_Mavik::getProgress(uint32_t* value) const
{
    *value = m_progress.reported();
    return MAVIK_OK;
}

int32_t FirmwareUpdateManager_Mavik::setWaitingStart()
{
    if (m_waitingStart)
        return MAVIK_E_FAIL;
    m_waitingStart = true;
    return MAVIK_OK;
}

int32_t FirmwareUpdateManager_Mavik::startUpdate(uint32_t rowIndex)
{
    QString unit;
    if (m_callback)
        m_callback->rowUnitText(rowIndex, &unit);
    m_row = static_cast<uint8_t>(rowIndex);
    // A start refused here is the row's failure, reported by the caller
    // that sees the result: a report as well would fail the row twice.
    if (!m_document)
        return MAVIK_E_FAIL;
    m_document->removeAll(); // sessions left from a previous run

    std::vector<uint64_t> ids;
    if (m_packageRoot.compare(QLatin1String(MAVIK_PACKAGE_ROOT), Qt::CaseInsensitive) == 0 && !unit.isEmpty()) {
        for (const WG::WorkgroupMember& m : m_document->snapshot(true))
            if (m.modelType == MAVIK_MODEL_CODE && m.deviceIdText == unit)
                ids.push_back(m.deviceId);
    }
    if (ids.empty())
        return MAVIK_E_FAIL;
    m_ticks = 0;
    m_quietTicks = 0;
    m_cancelRequested = false;
    m_jobFinished = false;
    m_jobFailed = false;
    m_jobDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(mavikManagerTimes().jobLimitMs);
    for (uint64_t id : ids)
        m_document->joinMember(id, false, 0); // the next heartbeat opens the session
    m_runState = WaitingForSessions;
    return MAVIK_OK;
}

int32_t FirmwareUpdateManager_Mavik::cancelUpdate()
{
    if (m_runState == Idle)
        return MAVIK_OK;
    // A unit that still reports goes on, as a command-link unit's job does;
    // one whose final result was lost would otherwise hold the row until
    // the whole-job bound.
    m_cancelRequested = true;
    if (stalledAfterCancel())
        failRemaining();
    return MAVIK_OK;
}

bool FirmwareUpdateManager_Mavik::stalledAfterCancel() const
{
    return m_cancelRequested && m_runState != Idle && m_quietTicks >= mavikManagerTimes().stuckTicks;
}

void FirmwareUpdateManager_Mavik::failRemaining()
{
    if (!m_document)
        return;
    m_jobFailed = true;
    for (const WG::WorkgroupMember& m : m_document->snapshot(false))
        handleReply(1, m.deviceId, true);
    // A job whose members were already gone still ends, with its report.
    endJob();
}

void FirmwareUpdateManager_Mavik::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_timerId || !m_document) {
        QObject::timerEvent(event);
        return;
    }
    m_document->ageMembers();
    if (m_waitingStart && m_callback) {
        // A row of several members is ready once: a second report would
        // reach a row that is no longer analysing.
        QSet<uint32_t> ready;
        for (bool discovered : {false, true}) {
            for (const WG::WorkgroupMember& m : m_document->snapshot(discovered)) {
                uint32_t row = 0;
                if (m_callback->rowForUnitText(m.deviceIdText, &row) && !ready.contains(row)) {
                    ready.insert(row);
                    report(MAVIK_CB_WAITING_START, row);
                }
            }
        }
    }
    if (m_runState != Idle)
        ++m_quietTicks;
    if ((m_runState != Idle && std::chrono::steady_clock::now() >= m_jobDeadline) || stalledAfterCancel()) {
        failRemaining();
        return;
    }
    if (m_runState != WaitingForSessions)
        return;
    uint64_t notReady = 0;
    if (sessionsReady(&notReady)) {
        QTimer::singleShot(0, this, &FirmwareUpdateManager_Mavik::slotStartUpdate);
        return;
    }
    if (++m_ticks > mavikManagerTimes().readyTicks)
        handleReply(1, notReady, true);
}

void FirmwareUpdateManager_Mavik::slotStartUpdate()
{
    // Ticks may have scheduled it twice; the start goes out once.
    if (m_runState != WaitingForSessions || !m_document)
        return;
    // A session may have ended since the tick saw it ready; the ticks go on
    // and fail the member if it does not come back in time.
    if (!sessionsReady(nullptr))
        return;
    m_runState = Started;
    QString error;
    if (m_document->prepareFirmwareUpdate(m_descriptionPath, m_folder, m_packagePath, &error)) {
        uint64_t last = 0;
        for (const WG::WorkgroupMember& m : m_document->snapshot(false))
            if (m.session)
                last = m.deviceId;
        if (last != 0)
            m_document->setFirmwareManager(this);
        return;
    }
    // The members' sessions end as after a failed update: the units are
    // handed back with workgroup id 0.
    m_document->removeAll();
    resetRun();
    report(MAVIK_CB_ERROR, m_row);
}

void FirmwareUpdateManager_Mavik::customEvent(QEvent* event)
{
    WG::acceptHandoff();
    if (event->type() == WG::kWakeManagerEvent) {
        m_quietTicks = 0; // the start is news from the job
        startMembers();
    } else if (event->type() == WG::FirmUpdateReplyEvent::kType) {
        // A reply still queued from a session of an earlier job (ended,
        // cancelled, timed out) must not end the unit's new job.
        const auto* e = static_cast<WG::FirmUpdateReplyEvent*>(event);
        if (m_document && m_document->isCurrentUpdate(e->deviceId, e->session))
            handleReply(e->result, e->deviceId, true);
    } else if (event->type() == WG::FirmUpdateStatusEvent::kType) {
        // Only members whose start went out take part in the average.
        // A unit that repeats its figure is not moving: a status that only
        // says the same again is no news for a cancelled job.
        const auto* e = static_cast<WG::FirmUpdateStatusEvent*>(event);
        bool moved = false;
        if (m_document && m_document->isCurrentUpdate(e->deviceId, e->session)) {
            const bool rose = m_progress.update(e->deviceId, statusPercent(*e), &moved);
            if (moved)
                m_quietTicks = 0;
            if (rose)
                report(MAVIK_CB_PROGRESS, m_row);
        }
    }
}

void FirmwareUpdateManager_Mavik::startMembers()
{
    if (!m_document || m_runState != Started)
        return;
    const QByteArray fileName = QFile::encodeName(QFileInfo(m_descriptionPath).fileName());
    // A member whose session ended before its start went out fails here:
    // passed over, it would hold the row until the job's limit.
    for (const WG::WorkgroupMember& m : m_document->snapshot(false)) {
        if (m_document->startMemberUpdate(m.deviceId, fileName, this)) {
            m_progress.start(m.deviceId);
            report(MAVIK_CB_PROGRESS, m_row);
        } else {
            // The member fails; the row hears of it with its job's end.
            report(MAVIK_CB_ERROR, m_row);
            handleReply(1, m.deviceId, false);
        }
    }
}

bool FirmwareUpdateManager_Mavik::sessionsReady(uint64_t* notReady)
{
    for (const WG::WorkgroupMember& m : m_document->snapshot(false)) {
        if (!sessionReady(*m_document, m)) {
            if (notReady)
                *notReady = m.deviceId;
            return false;
        }
    }
    return true;
}

bool FirmwareUpdateManager_Mavik::isSessionMember(uint64_t deviceId) const
{
    for (const WG::WorkgroupMember& m : m_document->snapshot(false))
        if (m.deviceId == deviceId)
            return true;
    return false;
}

void FirmwareUpdateManager_Mavik::handleReply(uint16_t result, uint64_t deviceId, bool reportIt)
{
    if (!m_document || !isSessionMember(deviceId))
        return;
    m_quietTicks = 0;
    if (reportIt && result == 0)
        report(MAVIK_CB_FINISH, m_row);
    else if (reportIt && result != 8)
        report(MAVIK_CB_ERROR, m_row);
    m_document->removeMember(deviceId, 0);
    endRunIfNoMemberLeft();
}

void FirmwareUpdateManager_Mavik::endRunIfNoMemberLeft()
{
    if (!m_document->snapshot(false).empty())
        return;
    endJob();
}

void FirmwareUpdateManager_Mavik::resetRun()
{
    m_runState = Idle;
    m_progress.clear();
    m_ticks = 0;
    m_quietTicks = 0;
    m_cancelRequested = false;
    m_jobFinished = false;
    m_jobFailed = false;
}
