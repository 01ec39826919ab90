// The PC's picture of the workgroup units on the link: the workgroup table
// (units in the PC's workgroup) and the enumeration table (units seen that
// are not), both filled from heartbeats. It decides when to open or close a
// session, when a silent unit is gone, and it sets up one file server per
// unit for a firmware update. The heartbeat thread, the sessions' threads
// and the update manager's (GUI) thread all enter it; the document mutex
// guards the tables, the maps and every member.
#pragma once

#include "fwupdate/workgroup/wg_heartbeat.h"
#include "fwupdate/workgroup/wg_member.h"
#include "fwupdate/workgroup/wg_session.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class TFTPServer_Mavik;

namespace WG {

class EnumData;
class Ipv6AdapterList;
struct Ipv6AdapterEntry;
class ModelInfoList;
class WorkgroupData;

// Event types the document handles or sends.
constexpr QEvent::Type kTableChangedEvent = static_cast<QEvent::Type>(1000);
constexpr QEvent::Type kWakeManagerEvent = static_cast<QEvent::Type>(1003);
// Management sessions tried per member until the count is zeroed.
constexpr uint16_t kManagementAttempts = 3;
// How long after a unit's release its heartbeats may still carry our id
// from before it took the release: as long as a silent unit is kept (the
// member countdown at the manager's 200 ms tick).
constexpr int kReleaseSettleMs = kMemberCountdown * 200;

class WorkgroupManagerDoc : public QObject, public HeartbeatSinkIF, public SessionDocumentIF, public MemberListsIF {
    Q_OBJECT
public:
    // Enumerates the adapters once; the own workgroup id is the selected
    // adapter's MAC shifted left by 16 bits.
    explicit WorkgroupManagerDoc(QObject* parent = nullptr);
    // Clears the enabled flag, ends every session (management and interrupt)
    // and frees everything. Waits for the sessions' streams: the GUI thread
    // lets a document go with release().
    ~WorkgroupManagerDoc() override;
    // Lets the document go without waiting: its sessions end on their own
    // threads, and the reaper deletes the document once they are gone. The
    // firmware manager and the update receivers hear nothing more from it.
    static void release(std::unique_ptr<WorkgroupManagerDoc> doc);

    // For the update manager.
    std::vector<WorkgroupMember> snapshot(bool enumerated);
    bool joinMember(uint64_t deviceId, bool byCatalogue, uint16_t slot);
    void removeMember(uint64_t deviceId, uint64_t newId);
    void removeAll();
    void setFirmwareManager(QObject* manager);
    // One file server per workgroup member with a session and none yet.
    // False with "No Device", "Cannot use update port" or "Invalid file".
    bool prepareFirmwareUpdate(
        const QString& firmwareFile, const QString& workFolder, const QString& archivePath, QString* errorText);
    // Only on the member's own management session that the unit accepted;
    // false otherwise.
    bool startMemberUpdate(uint64_t deviceId, const QByteArray& fileName, QObject* receiver);
    // The workgroup member's session is our management session and the unit
    // accepted it: an interception still running, or the unit's heartbeat
    // saying it has a session with some PC, is not that.
    bool managementEstablished(uint64_t deviceId);
    // The member is in the workgroup and its current update was started on
    // the session with that serial: its replies and status count.
    bool isCurrentUpdate(uint64_t deviceId, uint64_t session);
    // One ageing step (the manager's 200 ms tick).
    void ageMembers();

    // HeartbeatSinkIF (the heartbeat thread).
    void onHeartbeat(const HeartbeatInfo& record) override;
    Ipv6AdapterList* adapterList() override { return m_adapters.get(); }

    // SessionDocumentIF (the sessions' threads).
    void detachSession(uint64_t deviceId) override;
    void dropSession(uint64_t deviceId) override;
    void closeSession(uint64_t deviceId, bool resetAttempts) override;
    void openManagementSession(uint64_t deviceId) override;
    void startInterruptTask(uint64_t deviceId, int task) override;
    void assignWorkgroupId(uint64_t deviceId, uint64_t id) override;
    void recordError(uint64_t deviceId, uint32_t code) override;
    void expireErrors() override;
    void setPendingLink(uint64_t deviceId, bool value) override;
    void remoteCloseDone() override;
    void markConnected(uint64_t deviceId) override;
    DocumentMutex& documentMutex() override { return m_mutex; }
    WorkgroupData* workgroupTable() override { return m_workgroup; }
    EnumData* enumerationTable() override { return m_enumeration; }
    uint64_t ownWorkgroupId() const override { return m_ownId; }
    bool enabled() const override { return m_enabled; }
    QObject* eventTarget() override { return this; }

    // MemberListsIF (the catalogue, under the mutex).
    const MemberList& joinedMembers() const override;
    const MemberList& discoveredMembers() const override;

    // State the tests and the window read.
    const ModelInfoList& catalogue() const { return *m_catalogue; }
    QList<uint64_t> releasedList();
    uint32_t errorCode(uint64_t deviceId);
    bool hasFileServer(uint64_t deviceId);
    QObject* firmwareManager();
    std::vector<uint64_t> idSet(bool listB);
    // Sessions made and not yet let go.
    int liveSessions();

signals:
    void signalUpdateTable();

public slots:
    void slotInteranlErrTimeOut();
    void slotFirmwareUpdateFinished();

protected:
    void customEvent(QEvent* event) override;

private:
    struct ErrorEntry {
        std::chrono::steady_clock::time_point recorded;
        uint32_t code = 0;
    };

    WorkgroupMember* joined(uint64_t deviceId);
    WorkgroupMember* enumerated(uint64_t deviceId);
    WorkgroupMember memberFrom(const HeartbeatInfo& r, int32_t membership) const;
    bool applyLinks(const HeartbeatInfo& r, bool listB);
    // predatesRelease: a claim of our id that the unit sent before it took
    // our release; it is not cleared.
    void updateEnumerated(const HeartbeatInfo& r, bool predatesRelease);
    // The heartbeat claims our id but was sent before the unit took the
    // release we sent it; ends the unit's settling once it beats without
    // our id or the settling time has passed.
    bool claimPredatesRelease(const HeartbeatInfo& r);
    // The unit was sent its release: its claims of our id settle.
    void settle(uint64_t deviceId);
    void updateWorkgroupMember(WorkgroupMember& m, const HeartbeatInfo& r);
    void moveToEnumeration(uint64_t deviceId);
    WMSession* newSession(const WorkgroupMember& m, SessionMode mode);
    // Sends the disconnect request (with disconnectId), detaches and asks
    // for the deletion.
    void endSession(WorkgroupMember& m, bool resetAttempts, uint64_t disconnectId);
    // The PC's adapter whose interface index is the scope id, or null.
    std::unique_ptr<Ipv6AdapterEntry> adapterOf(uint32_t scopeId) const;
    // Its link-local address with the scope; false without the adapter.
    bool adapterAddress(uint32_t scopeId, QHostAddress* address) const;
    void expire(uint64_t deviceId, bool inWorkgroup);
    void wakeManager();
    // Disables the document, detaches every session (a workgroup member's
    // is asked to disconnect) and hands them all over; frees the file
    // servers and forgets the manager. Waits for nothing.
    std::map<uint64_t, std::unique_ptr<WMSession>> takeSessions();
    bool addWithCatalogue(WorkgroupData* table, const WorkgroupMember& m, bool byCatalogue, uint16_t slot);

    std::unique_ptr<Ipv6AdapterList> m_adapters;
    ModelInfoList* m_catalogue; // children
    WorkgroupData* m_workgroup;
    EnumData* m_enumeration;
    const uint64_t m_ownId;
    const uint16_t m_documentWord = kDocumentWord;
    DocumentMutex m_mutex;
    std::vector<uint64_t> m_idsA;
    std::vector<uint64_t> m_idsB;
    std::atomic<bool> m_enabled{true};
    QList<uint64_t> m_released;
    // Units released with workgroup id set and disconnect, until they beat
    // without our id or kReleaseSettleMs has passed.
    std::map<uint64_t, std::chrono::steady_clock::time_point> m_settling;
    QPointer<QObject> m_manager;
    QMap<uint64_t, ErrorEntry> m_errors;
    std::map<uint64_t, std::unique_ptr<TFTPServer_Mavik>> m_servers;
    // Every session made and not yet let go, by serial: only the document
    // lets one go, once.
    std::map<uint64_t, std::unique_ptr<WMSession>> m_sessions;
};

} // namespace WG
