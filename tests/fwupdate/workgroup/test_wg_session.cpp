// Sessions against the independent unit (workgroup_peer.py session) on
// [::1], with a recording document over real tables and shortened waits.
#include "fwupdate/workgroup/wg_transport.h"
#include "tests/fwupdate/workgroup/wg_fixture.h"
#include "tests/fwupdate/workgroup/wg_session_fixture.h"

#include "tests/support/netns.h"
#include "tests/support/test_support.h"

#include <QPointer>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <net/if.h>
#include <thread>

using namespace WG;
using wgtest::RecordingDocument;
using wgtest::Unit;

namespace {

// Every member in these tests has this device id, so the document's recorded calls name it through
// idText(kDev).
constexpr uint64_t kDev = 0xa1b2c3d4e5f60000ull;
// The own workgroup id as the unit prints it in each message that carries one.
const std::string kSessionOwn = "wg=0251000000010000";

class WorkgroupSession : public ::testing::Test {
protected:
    // QPointer turns null once the code under test has deleted a session, and deleting null does
    // nothing, so each session is freed exactly once.
    void TearDown() override
    {
        for (QPointer<WMSession>& s : sessions)
            delete s.data();
    }
    // A member of the table with a session of the given mode attached.
    WMSession* session(WorkgroupData& table, SessionMode mode, uint16_t slot = 0)
    {
        // The member is added only if it is absent, so a device can sit in both the enumeration
        // and the workgroup table. A second call replaces the member's session pointer, while the
        // earlier session stays tracked for TearDown.
        WorkgroupMember m;
        m.deviceId = kDev;
        m.modelType = 83;
        m.catalogueKind = CategoryDevice;
        m.slotWord = slot;
        auto* s = new WMSession(&doc, kDev, 83, negotiatedWord(300), mode);
        sessions.push_back(s);
        std::lock_guard<WG::DocumentMutex> guard(doc.mutex);
        if (!findMember(table, kDev))
            table.add(m, AddAtPosition, false, slot);
        findMember(table, kDev)->session = s;
        return s;
    }
    // A copy of the member, taken under the document mutex (sessions change
    // the tables from their threads), or null.
    std::unique_ptr<WorkgroupMember> member(WorkgroupData& table)
    {
        // Returns a copy, so the caller reads it without holding the mutex while session threads
        // go on editing the table.
        std::lock_guard<WG::DocumentMutex> guard(doc.mutex);
        const WorkgroupMember* m = findMember(table, kDev);
        return m ? std::make_unique<WorkgroupMember>(*m) : nullptr;
    }
    // Edits the live member under the document mutex; the member must exist, because the find
    // result is dereferenced without a check.
    template <typename Edit> void edit(WorkgroupData& table, Edit change)
    {
        std::lock_guard<WG::DocumentMutex> guard(doc.mutex);
        change(*findMember(table, kDev));
    }
    // A management session the unit has accepted.
    WMSession* joined(Unit& unit)
    {
        // Waits for 1/15, the id the session sends once the unit has accepted 1/0, so callers
        // start with a management session in place.
        WMSession* s = session(doc.workgroup, SessionMode::Management, 0);
        EXPECT_TRUE(s->connectTo("::1", unit.port, ConnectManagement, 0));
        EXPECT_TRUE(unit.expect("MSG 1 1/15"));
        return s;
    }

    // Shortened waits, held for the fixture's lifetime.
    wgtest::ShortWaits waits{300};
    RecordingDocument doc;
    std::vector<QPointer<WMSession>> sessions;
};

} // namespace

TEST_F(WorkgroupSession, ManagementRequestAcceptedSetsTheOwnId)
{
    // A connect wait that a loaded machine's reply still beats; the test
    // then waits it out.
    constexpr int kConnectWaitMs = 3000;
    // The connect wait is a shared setting, changed here before any session exists.
    WG::sessionTimes().connectWaitMs = kConnectWaitMs;
    Unit unit;
    WMSession* s = session(doc.workgroup, SessionMode::Management, 3);
    ASSERT_TRUE(s->connectTo("::1", unit.port, ConnectManagement, 0));
    EXPECT_EQ(s->hostText(), "::1");
    ASSERT_TRUE(unit.expect("MSG 1 1/0"));
    // slot=3 comes from session(..., 3), and word=256 is what negotiatedWord(300) gave the
    // session.
    EXPECT_EQ(unit.lines.back(), "MSG 1 1/0 total=36 inner=24 " + kSessionOwn + " word=256 slot=3");
    // Allows twice the connect wait for the accepted reply to arrive.
    ASSERT_TRUE(unit.expect("MSG 1 1/15", 2 * kConnectWaitMs))
        << ::testing::PrintToString(unit.lines) << ::testing::PrintToString(doc.calls());
    EXPECT_EQ(unit.lines.back(), "MSG 1 1/15 total=28 inner=16 " + kSessionOwn);
    // The held workgroup id is written from the session's side, so the test pumps events until it
    // appears.
    ASSERT_TRUE(wgtest::pumpUntil([&] { return member(doc.workgroup)->heldWorkgroupId == RecordingDocument::kOwnId; }));
    EXPECT_TRUE(s->managementEstablished()) << "an update may start on it";
    // The reply came in time: the connect wait passes without effect.
    wgtest::pumpFor(kConnectWaitMs + 200);
    // Running past the connect wait must leave no document call, because the reply came in time.
    EXPECT_TRUE(doc.calls().empty());
    EXPECT_FALSE(s->awaitingReply());
    // A session opens one connection only, and mode 4 is refused as well.
    EXPECT_FALSE(s->connectTo("::1", unit.port, ConnectManagement, 0)) << "one connection per session";
    EXPECT_FALSE(s->connectTo("::1", unit.port, 4, 0));
}

TEST_F(WorkgroupSession, RefusedManagementRequestDropsTheSession)
{
    Unit unit({"--refuse", "1/0"});
    QPointer<WMSession> s = session(doc.workgroup, SessionMode::Management);
    ASSERT_TRUE(s->connectTo("::1", unit.port, ConnectManagement, 0));
    ASSERT_TRUE(wgtest::pumpUntil([&] { return s.isNull(); }));
    // A refusal drops the session, and the member with it.
    EXPECT_EQ(doc.calls(), std::vector<std::string>{"drop " + wgtest::idText(kDev)});
    EXPECT_EQ(member(doc.workgroup), nullptr);
}

TEST_F(WorkgroupSession, UnansweredManagementRequestEndsTheSession)
{
    Unit unit({"--mute", "1/0"});
    QPointer<WMSession> s = session(doc.workgroup, SessionMode::Management);
    ASSERT_TRUE(s->connectTo("::1", unit.port, ConnectManagement, 0));
    ASSERT_TRUE(unit.expect("MSG 1 1/0"));
    // The unit never answers 1/0, so the connect wait ends the session.
    ASSERT_TRUE(wgtest::pumpUntil([&] { return s.isNull(); }, 10000));
    // An unanswered request detaches the session instead of dropping it: it is deleted once, and
    // the member stays without a session.
    EXPECT_EQ(doc.calls(), std::vector<std::string>{"detach " + wgtest::idText(kDev)});
    EXPECT_EQ(doc.deletes, 1);
    EXPECT_EQ(member(doc.workgroup)->session, nullptr);
}

TEST_F(WorkgroupSession, InterruptTasksRunInOrder)
{
    const std::string dev = wgtest::idText(kDev);
    {
        // Interception: the unit leaves its workgroup, then the PC opens a
        // management session to it.
        Unit unit;
        // The same device is also placed in the enumeration, so the test can check what
        // interception leaves there.
        session(doc.enumeration, SessionMode::Interrupt);
        QPointer<WMSession> s = session(doc.workgroup, SessionMode::Interrupt);
        // The attempt count is set to 3 so that resetting it to 0 is visible.
        edit(doc.workgroup, [](WorkgroupMember& m) { m.attemptCount = 3; });
        ASSERT_TRUE(s->connectTo("::1", unit.port, ConnectInterception, 0));
        ASSERT_TRUE(wgtest::pumpUntil([&] { return s.isNull(); }, 10000));
        // Gathers the unit's output for a while before the message sequence is compared.
        unit.count("MSG", 100);
        // Each interrupt task is wrapped between 1/4 first and 1/6 last; for an interception the
        // task step is 1/2.
        EXPECT_EQ(unit.messages(), "MSG 1 1/4; MSG 1 1/2; MSG 1 1/6; ");
        EXPECT_EQ(doc.calls(), (std::vector<std::string>{"detach " + dev, "open " + dev}));
        EXPECT_EQ(member(doc.workgroup)->attemptCount, 0);
        EXPECT_NE(member(doc.enumeration), nullptr);
    }
    {
        Unit unit;
        // With the workgroup member gone, the identify session works on the enumeration entry
        // alone.
        doc.workgroup.remove(kDev);
        QPointer<WMSession> s = session(doc.enumeration, SessionMode::Interrupt);
        ASSERT_TRUE(s->connectTo("::1", unit.port, ConnectIdentify, 0));
        ASSERT_TRUE(wgtest::pumpUntil([&] { return s.isNull(); }, 10000));
        unit.count("MSG", 100);
        EXPECT_EQ(unit.messages(), "MSG 1 1/4; MSG 1 2/0; MSG 1 1/6; ");
        // Identify sends 2/0 with value=1.
        EXPECT_NE(
            std::find(unit.lines.begin(), unit.lines.end(), "MSG 1 2/0 total=32 inner=20 " + kSessionOwn + " value=1"),
            unit.lines.end());
    }
    {
        Unit unit;
        QPointer<WMSession> s = session(doc.enumeration, SessionMode::Interrupt);
        ASSERT_TRUE(s->connectTo("::1", unit.port, ConnectInitWorkgroupId, 0));
        ASSERT_TRUE(wgtest::pumpUntil([&] { return s.isNull(); }, 10000));
        unit.count("MSG", 100);
        EXPECT_EQ(unit.messages(), "MSG 1 1/4; MSG 1 1/15; MSG 1 1/6; ");
        // Setting up the workgroup id sends an all-zero id in 1/15.
        EXPECT_NE(std::find(unit.lines.begin(), unit.lines.end(), "MSG 1 1/15 total=28 inner=16 wg=0000000000000000"),
            unit.lines.end());
    }
}

TEST_F(WorkgroupSession, RefusedInterceptionStepsLeaveTheEnumeration)
{
    Unit unit({"--refuse", "1/2"});
    session(doc.enumeration, SessionMode::Interrupt);
    QPointer<WMSession> s = session(doc.workgroup, SessionMode::Interrupt);
    ASSERT_TRUE(s->connectTo("::1", unit.port, ConnectInterception, 0));
    ASSERT_TRUE(wgtest::pumpUntil([&] { return s.isNull(); }, 10000));
    unit.count("MSG", 100);
    // A refused 1/2 still ends with 1/6, and it removes the member from the enumeration.
    EXPECT_EQ(unit.messages(), "MSG 1 1/4; MSG 1 1/2; MSG 1 1/6; ");
    EXPECT_EQ(member(doc.enumeration), nullptr);

    // A refused 1/4 ends an interception at once.
    Unit refusing({"--refuse", "1/4"});
    // A new enumeration entry, because the previous case removed it.
    session(doc.enumeration, SessionMode::Interrupt);
    QPointer<WMSession> r = session(doc.workgroup, SessionMode::Interrupt);
    ASSERT_TRUE(r->connectTo("::1", refusing.port, ConnectInterception, 0));
    ASSERT_TRUE(wgtest::pumpUntil([&] { return r.isNull(); }, 10000));
    EXPECT_EQ(member(doc.enumeration), nullptr);
}

TEST_F(WorkgroupSession, FailedInterceptionConnectLeavesTheEnumeration)
{
    // In a namespace of its own: the name lookup must not leave this machine.
    QTEST_IN_NETNS();
    session(doc.enumeration, SessionMode::Interrupt);
    QPointer<WMSession> s = session(doc.workgroup, SessionMode::Interrupt);
    // connectTo succeeds even though the name cannot resolve; the failure arrives later as a
    // detach, and the enumeration entry is removed.
    ASSERT_TRUE(s->connectTo("no-such-unit.invalid", 50000, ConnectInterception, 0));
    ASSERT_TRUE(wgtest::pumpUntil([&] { return s.isNull(); }, 10000));
    EXPECT_EQ(member(doc.enumeration), nullptr);
    EXPECT_EQ(doc.calls(), std::vector<std::string>{"detach " + wgtest::idText(kDev)});
}

TEST_F(WorkgroupSession, ManagementMessagesReachTheDocument)
{
    // With 1/2 left unanswered, the session stays alive after the release until the test itself
    // sends 1/3.
    Unit unit({"--mute", "1/2"});
    WMSession* s = joined(unit);
    const std::string dev = wgtest::idText(kDev);
    // Set first, so that the effect of 1/14 clearing it shows.
    edit(doc.workgroup, [](WorkgroupMember& m) { m.remoteControlFlag = true; });
    unit.say("unit 1/10 result=0 dev=1234");
    unit.say("unit 1/14 result=0");
    unit.say("unit 2/2 dev=" + dev);
    unit.say("unit 3/8 dev=" + dev + " code=7");
    ASSERT_TRUE(wgtest::pumpUntil([&] { return doc.called("expire-errors"); }, 10000))
        << ::testing::PrintToString(doc.calls());
    // The document sees the calls in the order the messages were sent, with the expiry following
    // the error.
    EXPECT_EQ(doc.calls(),
        (std::vector<std::string>{"pending 1234 0", "remote-close-done", "error " + dev + " 7", "expire-errors"}));
    EXPECT_FALSE(member(doc.workgroup)->remoteControlFlag);
    EXPECT_TRUE(member(doc.workgroup)->expireFlag);

    // Released by the unit: id cleared, disconnect requested with the own id.
    unit.say("unit 1/17 dev=" + dev);
    // A release from the unit makes the session send 1/15 with a zero id, then 1/2 with the own
    // id.
    ASSERT_TRUE(unit.expect("MSG 1 1/2"));
    EXPECT_EQ(unit.lines.back(), "MSG 1 1/2 total=28 inner=16 " + kSessionOwn);
    EXPECT_NE(std::find(unit.lines.begin(), unit.lines.end(), "MSG 1 1/15 total=28 inner=16 wg=0000000000000000"),
        unit.lines.end());
    EXPECT_TRUE(member(doc.workgroup)->releaseFlag);
    EXPECT_EQ(member(doc.workgroup)->heldWorkgroupId, 0u);
    // The unit accepts the disconnect (1/3): the document drops the session.
    QPointer<WMSession> guard = s;
    // An accepted disconnect makes the document drop the session; the QPointer shows its deletion.
    unit.say("unit 1/3 result=0");
    ASSERT_TRUE(wgtest::pumpUntil([&] { return guard.isNull(); }, 10000));
    EXPECT_TRUE(doc.called("drop " + dev));
}

TEST_F(WorkgroupSession, FirmwareStatusPolling)
{
    Unit unit;
    WMSession* s = joined(unit);
    wgtest::UpdateReceiver receiver;
    const uint8_t pc[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // An empty file name is refused, and so is a missing PC address.
    EXPECT_FALSE(s->startFirmwareUpdate("", 50111, &receiver, pc));
    EXPECT_FALSE(s->startFirmwareUpdate("fw.xml", 50111, &receiver, nullptr));
    ASSERT_TRUE(s->startFirmwareUpdate("updater_contents.xml", 50111, &receiver, pc));
    ASSERT_TRUE(unit.expect("MSG 1 3/0"));
    // The request carries the PC address in compressed form, the port, and the file name.
    EXPECT_EQ(unit.lines.back(),
        "MSG 1 3/0 total=68 inner=56 " + kSessionOwn + " addr=fe80::1 port=50111 name=updater_contents.xml pad=0");

    // Status every 2 ticks: never asked for.
    unit.say("pulse 12 80 3/1 status=2 b22=1 b24=2 b26=3 b27=4 text=writing");
    // While the unit keeps reporting status, the session never asks with 3/2.
    EXPECT_EQ(unit.count("MSG 1 3/2", 1000), 0);
    ASSERT_TRUE(wgtest::pumpUntil([&] { return receiver.statusTexts.size() >= 12; }));
    EXPECT_EQ(receiver.statusTexts.back(), "writing");
    EXPECT_EQ(receiver.statusWords.back(), 2);
    // Quiet: after 5 ticks, a request on every tick.
    const int asked = unit.count("MSG 1 3/2", 700);
    EXPECT_GE(asked, 8) << unit.messages();
    EXPECT_TRUE(s->firmwareUpdateRunning());
    // Quiet past the limit: the update ends as a failure (two events, to
    // the receiver and to the document).
    ASSERT_TRUE(wgtest::pumpUntil([&] { return !receiver.replies.empty() && !doc.replies.empty(); }, 30000));
    EXPECT_EQ(receiver.replies, std::vector<uint16_t>{1});
    EXPECT_EQ(doc.replies, std::vector<uint16_t>{1});
    EXPECT_FALSE(s->firmwareUpdateRunning());
    unit.count("MSG", 200); // what was asked before the end
    EXPECT_EQ(unit.count("MSG 1 3/2", 300), 0) << "polling stops with the update";
}

// A unit may write its firmware for a long time without a word: the
// session keeps the update for far longer than 30 quiet ticks.
TEST_F(WorkgroupSession, QuietUnitKeepsItsUpdateWhileItMayStillWrite)
{
    const SessionTimes defaults;
    // Restores the default limit that the fixture's short waits replaced, so the session waits as
    // long as a writing unit may need.
    sessionTimes().unansweredLimit = defaults.unansweredLimit.load();
    Unit unit;
    WMSession* s = joined(unit);
    wgtest::UpdateReceiver receiver;
    const uint8_t pc[16] = {0xfe, 0x80};
    ASSERT_TRUE(s->startFirmwareUpdate("a.xml", 69, &receiver, pc));
    // Every quiet tick past the fifth asks for the status once.
    const int writeTicks = kUnitWriteSilenceMs / kStatusTickMs;
    int asked = 0;
    ASSERT_TRUE(wgtest::pumpUntil(
        [&] {
            asked += unit.count("MSG 1 3/2", 20);
            // Half of writeTicks requests with no reply is enough to show the update outlasted 30
            // quiet ticks, without waiting out the whole write.
            return asked >= writeTicks / 2 || !receiver.replies.empty();
        },
        60000));
    EXPECT_TRUE(receiver.replies.empty()) << "released after " << asked << " status requests";
    ASSERT_TRUE(wgtest::pumpUntil([&] { return !receiver.replies.empty(); }, 60000));
    EXPECT_EQ(receiver.replies, std::vector<uint16_t>{1});
}

TEST_F(WorkgroupSession, FirmwareUpdateEnds)
{
    Unit unit;
    WMSession* s = joined(unit);
    wgtest::UpdateReceiver receiver;
    const uint8_t pc[16] = {0xfe, 0x80};
    ASSERT_TRUE(s->startFirmwareUpdate("a.xml", 69, &receiver, pc));
    unit.say("unit 3/3 result=0");
    ASSERT_TRUE(wgtest::pumpUntil([&] { return !doc.replies.empty() && !receiver.replies.empty(); }));
    // Pumps a little longer, so that a second reply would be seen.
    wgtest::pumpFor(100);
    EXPECT_EQ(receiver.replies, std::vector<uint16_t>{0});
    EXPECT_EQ(doc.replies, std::vector<uint16_t>{0});

    // Destroyed mid-update: result 1 to both.
    wgtest::UpdateReceiver second;
    ASSERT_TRUE(s->startFirmwareUpdate("a.xml", 69, &second, pc));
    {
        std::lock_guard<WG::DocumentMutex> guard(doc.mutex);
        // The member's pointer is cleared first, so nothing reaches the session through the table
        // once it is deleted.
        findMember(doc.workgroup, kDev)->session = nullptr;
    }
    delete s;
    wgtest::pumpFor(50);
    // Destroying a session mid-update reports result 1 to the receiver and the document, after the
    // earlier 0.
    EXPECT_EQ(second.replies, std::vector<uint16_t>{1});
    EXPECT_EQ(doc.replies, (std::vector<uint16_t>{0, 1}));
}

TEST_F(WorkgroupSession, DispatchByMode)
{
    const std::string dev = wgtest::idText(kDev);
    const auto bytes = [](const std::string& hex) { return wgtest::fromHex(hex); };
    // Builds five messages in order: 3/1 status, 2/2, 3/5 set-up with payload ab, 1/1 with another
    // magic, and an accepted 1/1.
    const auto built = wgtest::peerLines({"build", "3/1", "status=1", "text=x", "--", "2/2", "dev=" + dev, "--", "3/5",
        "word=9", "payload=ab", "--", "1/1", "result=0", "magic=VRSM", "--", "1/1", "dev=" + dev, "result=0"});
    ASSERT_EQ(built.size(), 5u);
    wgtest::UpdateReceiver receiver;
    const uint8_t pc[16] = {};

    WMSession* interrupt = session(doc.enumeration, SessionMode::Interrupt);
    // Started on an interrupt session only so that an ignored 3/1 can be told apart; the result is
    // not checked.
    interrupt->startFirmwareUpdate("a", 1, &receiver, pc);
    for (int i = 0; i < 2; ++i) {
        const QByteArray m = bytes(built[i]);
        // receive() accepts these messages even though an interrupt session does nothing with
        // them.
        EXPECT_TRUE(interrupt->receive(reinterpret_cast<const uint8_t*>(m.constData()), m.size()));
    }
    wgtest::pumpFor(50);
    EXPECT_TRUE(receiver.statusTexts.empty()) << "an interrupt session ignores 3/1";
    EXPECT_FALSE(member(doc.enumeration)->expireFlag) << "and 2/2";
    const QByteArray accepted = bytes(built[4]);
    EXPECT_TRUE(interrupt->receive(reinterpret_cast<const uint8_t*>(accepted.constData()), accepted.size()));
    EXPECT_FALSE(interrupt->managementEstablished()) << "an accepted 1/1 makes no interception a management session";

    WMSession* management = session(doc.workgroup, SessionMode::Management);
    management->setHardwareSetupReceiver(&receiver);
    const QByteArray setup = bytes(built[2]);
    EXPECT_TRUE(management->receive(reinterpret_cast<const uint8_t*>(setup.constData()), setup.size()));
    const QByteArray foreign = bytes(built[3]);
    // A message with another magic is refused.
    EXPECT_FALSE(management->receive(reinterpret_cast<const uint8_t*>(foreign.constData()), foreign.size()));
    // With the document disabled, the same set-up message is refused, so only the earlier one
    // reaches the receiver.
    doc.on = false;
    EXPECT_FALSE(management->receive(reinterpret_cast<const uint8_t*>(setup.constData()), setup.size()))
        << "refused while the document is disabled";
    ASSERT_TRUE(wgtest::pumpUntil([&] { return receiver.setupTexts.size() == 1; }));
    EXPECT_EQ(receiver.setupTexts[0], "ab");

    // The set-up text stops at a zero byte and is padded with zero characters.
    const QString padded = hardwareSetupText(QByteArray("ab\0cd", 5));
    // A zero byte ends the text, and the rest of the length is filled with zeros: "ab\0cd" gives
    // "ab" followed by three zero characters.
    EXPECT_EQ(padded.size(), 5);
    EXPECT_EQ(padded, QString::fromLatin1("ab\0\0\0", 5));
}

TEST_F(WorkgroupSession, NegativeScopeTakesTheSelectedAdapter)
{
    QTEST_IN_NETNS();
    qtest::NetnsBed bed;
    ASSERT_TRUE(bed.ready()) << bed.error();
    Ipv6AdapterList adapters;
    // The session reads the selected adapter through the document.
    doc.adapters = &adapters;
    Unit unit;
    WMSession* s = session(doc.workgroup, SessionMode::Management);
    ASSERT_TRUE(s->connectTo("::1", unit.port, ConnectManagement, -1));
    // A scope of -1 takes the selected adapter's index, appended to the host after %.
    EXPECT_EQ(s->hostText().toStdString(), "::1%" + std::to_string(if_nametoindex(qtest::NetnsBed::kLocalInterface)));
    // Bounded for a loaded machine under the race detector: it costs time
    // only when the reply never comes.
    EXPECT_TRUE(unit.expect("MSG 1 1/15", 20000));
    WMSession* plain = session(doc.workgroup, SessionMode::Management);
    // An explicit scope, here 7, is appended as given; the connect result is not checked.
    plain->connectTo("fe80::1", 9, ConnectManagement, 7);
    EXPECT_EQ(plain->hostText(), "fe80::1%7");
}

namespace {

std::mutex g_qtWarningsLock;
std::vector<std::string> g_qtWarnings;

// Collects Qt messages from any thread, under a lock, so the test can look for cross-thread
// warnings at the end.
void recordQtWarning(QtMsgType, const QMessageLogContext&, const QString& text)
{
    std::lock_guard<std::mutex> guard(g_qtWarningsLock);
    g_qtWarnings.push_back(text.toStdString());
}

} // namespace

TEST_F(WorkgroupSession, SessionsComeAndGoWhileMessagesArrive)
{
    g_qtWarnings.clear();
    // The previous handler is put back at the end of the test.
    const QtMessageHandler previous = qInstallMessageHandler(recordQtWarning);
    Unit unit;
    std::atomic<bool> stop{false};
    // Keep-alives as the heartbeat thread sends them: under the document
    // mutex, to whichever members have a session.
    struct Joiner {
        std::atomic<bool>& stop;
        std::thread& thread;
        // The thread is stopped and joined on every exit, including a failed ASSERT returning
        // early, so no joinable thread is ever destroyed.
        ~Joiner()
        {
            stop = true;
            if (thread.joinable())
                thread.join();
        }
    };
    std::thread heartbeat([&] {
        while (!stop) {
            {
                std::lock_guard<WG::DocumentMutex> guard(doc.mutex);
                // Reads the table under the mutex, racing the creation and deletion of sessions on
                // the test thread.
                for (const auto& m : doc.workgroup.members())
                    if (m->session)
                        m->session->sendKeepAlive(m->heldWorkgroupId);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // Pumps events and reads the unit's lines, so its output never fills.
    const auto pump = [&](auto pred, int ms = 5000) {
        // Polls pred until the deadline, reading the unit's output between checks and discarding
        // it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!pred()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            unit.count("", 2);
            unit.lines.clear();
        }
        return true;
    };
    Joiner joiner{stop, heartbeat};
    const uint8_t pc[16] = {0xfe, 0x80};
    wgtest::UpdateReceiver receiver;
    // Four rounds of three sessions, each ended a different way.
    for (int round = 0; round < 4; ++round) {
        std::vector<QPointer<WMSession>> live;
        for (uint64_t i = 1; i <= 3; ++i) {
            WorkgroupMember m;
            m.deviceId = kDev + i;
            m.modelType = 83;
            // The member's session pointer is set under the mutex, because the heartbeat thread
            // reads it.
            auto* s = new WMSession(&doc, m.deviceId, 83, 256, SessionMode::Management);
            live.push_back(s);
            {
                std::lock_guard<WG::DocumentMutex> guard(doc.mutex);
                doc.workgroup.add(m, AddAtPosition, false, 0);
                findMember(doc.workgroup, m.deviceId)->session = s;
            }
            ASSERT_TRUE(s->connectTo("::1", unit.port, ConnectManagement, 0));
        }
        // All three must hold the own id before they are ended, so each is fully set up.
        ASSERT_TRUE(pump([&] {
            std::lock_guard<WG::DocumentMutex> guard(doc.mutex);
            for (uint64_t i = 1; i <= 3; ++i)
                if (findMember(doc.workgroup, kDev + i)->heldWorkgroupId != RecordingDocument::kOwnId)
                    return false;
            return true;
        })) << round
            << " " << [&] {
                   // The diagnostic lists each member's held id and the document calls; it is
                   // evaluated only when the check fails.
                   std::lock_guard<WG::DocumentMutex> guard(doc.mutex);
                   std::string out;
                   for (const auto& m : doc.workgroup.members())
                       out += wgtest::idText(m->deviceId) + "=" + wgtest::idText(m->heldWorkgroupId) + " ";
                   return out + ::testing::PrintToString(doc.calls());
               }();
        // Only the third session has an update, which ends with result 1 when it is deleted.
        live[2]->startFirmwareUpdate("f.xml", 69, &receiver, pc);
        // Status and expiry messages keep arriving while the sessions are being ended.
        unit.say("pulse 20 2 3/1 status=1 text=x");
        unit.say("pulse 20 2 2/2 dev=" + wgtest::idText(kDev + 3));
        // One through DeleteWMSession, one dropped (deleteLater on its own
        // thread), one deleted here mid-update.
        {
            // Pointers are cleared before deletion, so the heartbeat thread cannot reach sessions
            // that are about to go.
            std::lock_guard<WG::DocumentMutex> guard(doc.mutex);
            findMember(doc.workgroup, kDev + 1)->session = nullptr;
            findMember(doc.workgroup, kDev + 3)->session = nullptr;
        }
        // Session 0 is ended by an event to the document, and session 1 is ended by drop.
        QCoreApplication::postEvent(&doc, new DeleteWMSession(live[0]));
        doc.dropSession(kDev + 2);
        // A short pump lets the posted event and the drop begin before session 2 is deleted
        // directly.
        pump([] { return false; }, 20);
        delete live[2].data();
        // Only sessions 0 and 1 are waited for; session 2 was deleted here.
        ASSERT_TRUE(pump([&] { return live[0].isNull() && live[1].isNull(); })) << round;
        // Members 1 and 3 are removed by hand; member 2 went with the drop.
        std::lock_guard<WG::DocumentMutex> guard(doc.mutex);
        doc.workgroup.remove(kDev + 1);
        doc.workgroup.remove(kDev + 3);
    }
    stop = true;
    heartbeat.join();
    pump([] { return false; }, 50);
    qInstallMessageHandler(previous);
    // One update per round gives four replies.
    EXPECT_EQ(receiver.replies.size(), 4u) << "each update ended once, with result 1";
    // No warning may come from a timer or thread used on the wrong thread.
    for (const std::string& w : g_qtWarnings) {
        EXPECT_EQ(w.find("Destroyed while thread"), std::string::npos) << w;
        EXPECT_EQ(w.find("Timers cannot be stopped from another thread"), std::string::npos) << w;
        EXPECT_EQ(w.find("Timers cannot be started from another thread"), std::string::npos) << w;
        EXPECT_EQ(w.find("from another thread"), std::string::npos) << w;
    }
}

namespace {

// Counts deletions that ran anywhere but on the reaper.
template <class Base> class EndsOnReaper : public Base {
public:
    // Forwards the remaining arguments to Base, so any QObject or WMSession constructor can be
    // used.
    template <class... Args>
    explicit EndsOnReaper(std::atomic<int>* elsewhere, std::atomic<int>* ended, Args&&... args)
        : Base(std::forward<Args>(args)...)
        , m_elsewhere(elsewhere)
        , m_ended(ended)
    {
    }
    // Each destruction is counted, and those that ran off the reaper thread are counted
    // separately.
    ~EndsOnReaper() override
    {
        if (QThread::currentThread() != &WgReaper::instance())
            ++*m_elsewhere;
        ++*m_ended;
    }

private:
    std::atomic<int>* m_elsewhere;
    std::atomic<int>* m_ended;
};

} // namespace

// A session whose unit stopped reading, or a document still waiting for
// its sessions, takes seconds to end: what is let go always ends on the
// reaper, never on the letting thread, however soon the reaper gets to it.
TEST(WorkgroupReaper, WhatIsLetGoEndsOnTheReaper)
{
    std::atomic<int> elsewhere{0};
    std::atomic<int> ended{0};
    // Many objects are handed over quickly, so some are released before the reaper has caught up.
    constexpr int kObjects = 4000;
    constexpr int kSessions = 200;
    for (int i = 0; i < kObjects; ++i)
        WgReaper::instance().releaseLater(std::make_unique<EndsOnReaper<QObject>>(&elsewhere, &ended));
    for (int i = 0; i < kSessions; ++i)
        releaseSession(std::make_unique<EndsOnReaper<WMSession>>(
            &elsewhere, &ended, nullptr, kDev + i, 83, 256, SessionMode::Management));
    // Waits until all 4200 objects have ended.
    ASSERT_TRUE(wgtest::pumpUntil([&] { return ended == kObjects + kSessions; }, 60000)) << ended;
    EXPECT_EQ(elsewhere, 0);
}
