// Runs a Mavik-D firmware update for the firmware update window: unpacks the
// package, finds the workgroup members that are the row's unit, opens their
// update sessions, starts the update on each and folds their progress into
// one figure. Everything runs on the GUI thread; the workgroup sessions hand
// their replies and status over as posted events.
#pragma once

#include "fwupdate/mavik/mavik_contents.h" // MAVIK_OK, MAVIK_E_FAIL
#include "fwupdate/workgroup/wg_times.h"

#include <QMap>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>

namespace WG {
class Heartbeat;
class WorkgroupManagerDoc;
} // namespace WG

// Report kinds of appCallback_devID.
enum MavikCallbackKind : uint32_t {
    MAVIK_CB_WAITING_START = 1,
    MAVIK_CB_PROGRESS = 2,
    MAVIK_CB_FINISH = 3,
    MAVIK_CB_ERROR = 4,
};

// What the manager asks of its owner (the model updater of the window).
class MfuAppCallbackIF_Mavik {
public:
    virtual ~MfuAppCallbackIF_Mavik() = default;
    virtual void appCallback_devID(uint32_t kind, uint32_t rowIndex) = 0;
    // The text by which the row's unit is known in the workgroup.
    virtual void rowUnitText(uint32_t rowIndex, QString* text) = 0;
    // The row that shows the unit with that text, if any.
    virtual bool rowForUnitText(const QString& text, uint32_t* rowIndex) = 0;
};

// The longest a Mavik job may take as a whole, from its start to the
// unit's last reply. A unit that keeps answering the status polls but whose
// final reply is lost would otherwise hold its row for ever. The unit does
// what a model unit's update does (erase, fetch the firmware, write it):
// a model job is allowed 60 s to erase, 45 min to transfer and 180 s to
// write, so a Mavik job gets the same 49 minutes.
constexpr int MAVIK_JOB_LIMIT_MS = 60000 + 2700000 + 180000;

// The manager's coarse timer in the program.
constexpr int MAVIK_TICK_MS = 200;

// Ticks without news from a job (a member's percentage changing, a reply,
// the start) after which a cancelled job counts as stuck and ends at once.
// A unit may hold its figure while it writes, answering all along, and its
// session gives a unit the longest write of the model scale
// (kUnitWriteSilenceMs, 180 s) before it gives up: a cancelled job is given
// no less. One tick more, as the first tick after the news may come at once.
// A job that moves goes on to its own result.
constexpr int MAVIK_STUCK_TICKS = WG::kUnitWriteSilenceMs / MAVIK_TICK_MS + 1;

// The manager's clock; tests shorten it.
struct MavikManagerTimes {
    int tickMs = MAVIK_TICK_MS; // the coarse timer
    int readyTicks = 50; // ticks a member may take to reach its session
    int jobLimitMs = MAVIK_JOB_LIMIT_MS;
    int stuckTicks = MAVIK_STUCK_TICKS;
};
MavikManagerTimes& mavikManagerTimes();

constexpr uint16_t MAVIK_MODEL_CODE = 83;
constexpr char MAVIK_PACKAGE_ROOT[] = "MAVIK-D";
constexpr int MAVIK_UNIT_TEXT_MAX = 30; // characters of a row's unit text compared
constexpr int MAVIK_PACKAGE_VERSION_MAX = 4;

// The members' progress folded into one figure: the integer average over the
// members, reported only when it rises.
class MavikProgress {
public:
    // The member takes part at 0; the figure starts again from 0.
    void start(uint64_t deviceId);
    // The member's percentage (above 100 read as 100); true when the
    // figure rose. moved tells whether the member's own figure changed.
    // Members not started are ignored.
    bool update(uint64_t deviceId, uint32_t percent, bool* moved = nullptr);
    void clear();
    uint32_t reported() const { return m_reported; }

private:
    QMap<uint64_t, uint8_t> m_members;
    uint32_t m_reported = 0;
};

class FirmwareUpdateManager_Mavik : public QObject {
    Q_OBJECT
public:
    enum RunState : int32_t { Idle = 0, WaitingForSessions = 1, Started = 2 };

    explicit FirmwareUpdateManager_Mavik(QObject* parent = nullptr);
    ~FirmwareUpdateManager_Mavik() override;

    void setCallback(MfuAppCallbackIF_Mavik* callback) { m_callback = callback; }
    bool loadPackage(const QString& path);
    // At most four characters of the package version.
    void getPackageVersion(QString* text) const;
    // "V" + major + minor in two digits + "a" of the row's member, cut to
    // size characters; text stays as it was without a member.
    void getUnitVersion(uint32_t rowIndex, QString* text, int size);
    int32_t getProgress(uint32_t* value) const;
    int32_t setWaitingStart();
    void clearWaitingStart() { m_waitingStart = false; }
    // MAVIK_E_FAIL, without a report, when no member belongs to the row:
    // the caller fails the row on that result.
    int32_t startUpdate(uint32_t rowIndex);
    // The operator's cancel of the running job: a job that still moves goes
    // on to its own result; one without news for the stuck bound (now or
    // later) ends as a failure, every member's session ended as a failed
    // update ends it. 0, also when idle.
    int32_t cancelUpdate();

    // The whole package version text and what the tests look at.
    QString packageVersion() const { return m_packageVersion; }
    QString extractionFolder() const { return m_folder; }
    QString descriptionPath() const { return m_descriptionPath; }
    // The last loadPackage failed for want of a folder to unpack into, not
    // for the package.
    bool extractionFolderFailed() const { return m_folderFailed; }
    RunState runState() const { return m_runState; }
    // Null until slotInit ran.
    WG::WorkgroupManagerDoc* document() const { return m_document.get(); }

public slots:
    void slotInit();
    void slotStartUpdate();

protected:
    void timerEvent(QTimerEvent* event) override;
    void customEvent(QEvent* event) override;

private:
    // Finish and failure of a running job are kept for its end, which the
    // row hears of once; everything else goes to the owner at once.
    void report(uint32_t kind, uint32_t row);
    void endJob();
    bool stalledAfterCancel() const;
    void startMembers();
    // A member's reply; reportIt false ends the session without a report.
    void handleReply(uint16_t result, uint64_t deviceId, bool reportIt);
    bool isSessionMember(uint64_t deviceId) const;
    // Every member in our own management session; else false with the
    // first that is not (notReady may be null).
    bool sessionsReady(uint64_t* notReady);
    void endRunIfNoMemberLeft();
    // Every member still in the job fails with result 1.
    void failRemaining();
    void resetRun();
    void removeFolder();
    bool failLoad(bool reportIt);

    std::unique_ptr<WG::WorkgroupManagerDoc> m_document;
    std::unique_ptr<WG::Heartbeat> m_heartbeat;
    MfuAppCallbackIF_Mavik* m_callback = nullptr;
    MavikProgress m_progress;
    RunState m_runState = Idle;
    QString m_folder;
    QString m_descriptionPath;
    QString m_packagePath;
    QString m_packageRoot;
    QString m_packageVersion;
    uint8_t m_row = 0;
    int32_t m_ticks = 0;
    int m_timerId = 0;
    bool m_waitingStart = false;
    std::chrono::steady_clock::time_point m_jobDeadline;
    bool m_folderFailed = false;
    // What the members' ends said so far in this job.
    bool m_jobFinished = false;
    bool m_jobFailed = false;
    bool m_cancelRequested = false;
    int32_t m_quietTicks = 0; // ticks since the job's last news
};

// A new folder for the package below base: base + "/" + name, then name
// with 1, 2, 3 ... appended while the name is taken. Made with mode 0700;
// empty when base takes no new folder.
QString mavik_makeExtractionFolder(const QString& base, const QString& name);
