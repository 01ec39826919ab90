// What real clients cannot do, through the raw peer (tests/peers/tftp_peer.py):
// lost, repeated and malformed packets, silence, many peers at once.
#include "tests/fwupdate/tftp/tftp_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace {

using namespace tftptest;

struct PeerCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files; // in the root before
    std::vector<std::string> args;
    std::vector<std::string> transcript;
    std::vector<std::pair<std::string, std::string>> after; // root files after ("" = absent)
};

std::string sizeAndMd5(const std::string& bytes)
{
    return "SIZE " + std::to_string(bytes.size()) + " MD5 " + md5(bytes);
}

std::vector<PeerCase> peerCases()
{
    const std::string k = pattern(1024);
    const std::string old = pattern(3000, 1);
    return {
        {"1024 bytes: two full blocks and an empty one", {{"k.bin", k}}, {"get", "k.bin"},
            {"DATA 1 512", "DATA 2 512", "DATA 3 0", sizeAndMd5(k)}, {}},
        {"a duplicate ACK is ignored", {{"k.bin", k}}, {"dupack", "k.bin"},
            {"DATA 1 512", "DATA 2 512", "DATA 3 0", sizeAndMd5(k)}, {}},
        {"a stranger's datagrams to a child's port are ignored", {{"k.bin", k}}, {"stray", "k.bin"},
            {"DATA 1 512", "DATA 2 512", "DATA 3 0", sizeAndMd5(k)}, {}},
        {"an ACK of the wrong length gets ERROR 4", {{"k.bin", k}}, {"badack", "k.bin"},
            {"DATA 1 512", "ERROR 4 00050004"}, {}},
        {"a missing file gets ERROR 1, 4 bytes", {}, {"get", "none.bin"}, {"ERROR 1 00050001", sizeAndMd5("")}, {}},
        {"datagrams that are no request are dropped", {{"s.bin", "abc"}}, {"garbage", "s.bin"}, {"NONE", "DATA 1 3"},
            {}},
        {"two peers, each answered to itself", {{"a.bin", "aaaa"}, {"b.bin", "bbbb"}}, {"twopeers", "a.bin", "b.bin"},
            {"P1 DATA 1 4 61616161", "P2 DATA 1 4 62626262"}, {}},
        {"the same peer asking twice gets one child", {{"k.bin", k}}, {"twice", "k.bin"}, {"SOURCES 1"}, {}},
        {"a write with one lost ACK recovers", {}, {"put", "w.bin", "1500", "4", "--lose-ack", "1"},
            {"ACK 0", "ACK 1", "ACK 1", "ACK 2", "ACK 3"}, {{"w.bin", pattern(1500, 4)}}},
        {"DATA shorter than 4 bytes gets ERROR 4", {}, {"baddata", "w.bin", "000300"}, {"ACK 0", "ERROR 4 00050004"},
            {{"w.bin", ""}}},
        {"DATA longer than a block gets ERROR 4", {}, {"baddata", "w.bin", "00030001" + std::string(2 * 513, 'a')},
            {"ACK 0", "ERROR 4 00050004"}, {{"w.bin", ""}}},
        {"a write over a longer file leaves exactly the new bytes", {{"o.bin", old}}, {"put", "o.bin", "700", "6"},
            {"ACK 0", "ACK 1", "ACK 2"}, {{"o.bin", pattern(700, 6)}}},
        {"a write aborted halfway leaves the old file", {{"o.bin", old}},
            {"put", "o.bin", "2000", "6", "--abort-after", "2"}, {"ACK 0", "ACK 1", "ACK 2", "ERROR 4 00050004"},
            {{"o.bin", old}}},
        // The read ends first, while the write still runs.
        {"a read and a write at the same time", {{"r.bin", pattern(1000, 2)}},
            {"readwrite", "r.bin", "rw.bin", "6000", "8"}, {"READ 1000 MD5 " + md5(pattern(1000, 2)), "WROTE 6000"},
            {{"rw.bin", pattern(6000, 8)}}},
    };
}

class TftpPeer : public TftpNetTest {
protected:
    // Nothing but the files a case names: no temporary file stays behind.
    std::vector<std::string> rootListing()
    {
        std::string out;
        qtest::runCommand("ls -A " + root->path(), &out);
        std::istringstream in(out);
        std::vector<std::string> names;
        for (std::string name; in >> name;)
            names.push_back(name);
        return names;
    }
};

TEST_F(TftpPeer, TableOfCases)
{
    QTEST_IN_NETNS();
    // The transcripts are exact: a peer slowed by a loaded machine must not
    // see a block sent again. The case that never acknowledges ends after
    // six of these periods.
    TFTPTimings patient = quickTimings();
    patient.resendMs = 1000;
    tftp_setTimings(patient);
    startServer();
    for (const PeerCase& c : peerCases()) {
        SCOPED_TRACE(c.name);
        qtest::runCommand("rm -rf " + root->path() + "/* " + root->path() + "/.[!.]*");
        for (const auto& f : c.files)
            put(f.first, f.second);
        EXPECT_EQ(peer(c.args), c.transcript);
        // Every transfer has ended before the next case.
        ASSERT_TRUE(qtest::waitFor([&] { return events.settled(); }, 20000));
        for (const auto& f : c.after) {
            if (f.second.empty())
                EXPECT_NE(access(file(f.first).c_str(), F_OK), 0) << f.first;
            else
                EXPECT_TRUE(qtest::readFile(file(f.first)) == f.second) << f.first;
        }
        // An aborted write's partial file goes just after its end is
        // reported: give it the moment a slow machine needs.
        const auto partials = [&] {
            std::vector<std::string> found;
            for (const std::string& name : rootListing())
                if (name.find(".tftp-") != std::string::npos)
                    found.push_back(name);
            return found;
        };
        qtest::waitFor([&] { return partials().empty(); }, 5000);
        for (const std::string& name : partials())
            ADD_FAILURE() << "left behind: " << name;
    }
    EXPECT_GE(log.count("[WARRNING] TFTP: Received message Last Blok does not match. wait for next packet."), 1);
    EXPECT_GE(log.count("[ERROR] TFTP : Received message is not the expected one!"), 3);
    EXPECT_EQ(log.count("[ERROR] TFTP: sendError ERR_FILE_NOT_FOUND"), 1);
}

// The resend schedule on a tick the test moves, so it is exact: the last
// packet goes again 500 ms after it went, five times, and 500 ms after the
// fifth resend the transfer gives up with the time-out ERROR (event 4).
// Stamps are ms from the last block event before the peer falls silent.
struct ScheduleCase {
    const char* name;
    std::vector<std::string> args;
    size_t blocks; // block events (5) before the peer falls silent
    std::vector<std::string> transcript; // a DATA line's arrival time cut off
    std::vector<std::pair<uint32_t, uint32_t>> stamps; // (event, ms)
};

std::vector<ScheduleCase> scheduleCases()
{
    const std::string timeout = "ERROR 0 00050000" + qtest::hex(std::string("timeout!", 9));
    const std::vector<std::pair<uint32_t, uint32_t>> resends
        = {{3, 500}, {3, 1000}, {3, 1500}, {3, 2000}, {3, 2500}, {4, 3000}};
    ScheduleCase read{"a read never acknowledged", {"noack", "k.bin", "120000"}, 1,
        std::vector<std::string>(6, "DATA 1 512"), {{1, 0}, {5, 0}}};
    read.transcript.push_back(timeout);
    ScheduleCase write{"a write whose peer falls silent", {"put", "w.bin", "2000", "1", "--silent-after", "1"}, 2,
        std::vector<std::string>(7, "ACK 1"), {{1, 0}, {5, 0}, {5, 0}}};
    write.transcript[0] = "ACK 0";
    write.transcript.push_back(timeout);
    for (ScheduleCase* c : {&read, &write})
        c->stamps.insert(c->stamps.end(), resends.begin(), resends.end());
    return {read, write};
}

std::vector<std::string> withoutArrivalTimes(std::vector<std::string> lines)
{
    for (std::string& line : lines) {
        if (line.rfind("DATA ", 0) == 0)
            line = line.substr(0, line.rfind(' '));
    }
    return lines;
}

TEST_F(TftpPeer, ResendScheduleIsExactOnASteppedTick)
{
    QTEST_IN_NETNS();
    // The program's period and count; a tick finer than its 100 ms, so the
    // period shows to 10 ms. The schedule crosses the tick's wrap.
    TFTPTimings timings;
    timings.tickMs = 10;
    tftp_setTimings(timings);
    SteppedTick tick(0u - 1234);
    startServer();
    ASSERT_TRUE(tick.join());
    put("k.bin", pattern(1024));
    const std::string timedOut = "[ERROR] TFTP : send ERR_TIMEOUT";
    uint32_t blocks = 0;
    for (const ScheduleCase& c : scheduleCases()) {
        SCOPED_TRACE(c.name);
        const size_t before = events.of(0).size();
        const int timeouts = log.count(timedOut);
        const std::unique_ptr<qtest::ChildProcess> child = startPeer(c.args);
        // The tick stands still until the peer has fallen silent.
        blocks += static_cast<uint32_t>(c.blocks);
        ASSERT_TRUE(events.waitCount(TFTP_EVENT_BLOCK_SENT, blocks, qtest::ChildProcess::kChildWaitMs));
        const uint32_t start = tick.now();
        // Step by step until the give-up, at most twice the schedule's 3000 ms.
        while (log.count(timedOut) == timeouts && tick.now() - start < 6000)
            ASSERT_TRUE(tick.step(10)) << "the task did not tick at +" << tick.now() - start << " ms";
        ASSERT_TRUE(events.waitCount(TFTP_EVENT_ABORTED, static_cast<size_t>(timeouts) + 1, 20000));
        EXPECT_EQ(withoutArrivalTimes(transcript(*child)), c.transcript);
        std::vector<std::pair<uint32_t, uint32_t>> stamps = events.stampedOf(0);
        stamps.erase(stamps.begin(), stamps.begin() + static_cast<std::ptrdiff_t>(before));
        for (auto& stamp : stamps)
            stamp.second -= start;
        EXPECT_EQ(stamps, c.stamps);
    }
}

// The same schedule on the real clock: block 1 six times, then the 13-byte
// time-out ERROR; events 1, 5, five times 3, then 4. This shows the
// program's tick in real milliseconds; the exact period is the stepped
// tick's test.
TEST_F(TftpPeer, NeverAcknowledgedReadTimesOutOnTheRealSchedule)
{
    QTEST_IN_NETNS();
    tftp_setTimings(TFTPTimings{});
    startServer();
    put("k.bin", pattern(1024));
    // The peer stops at the ERROR; its wait only bounds a server that never sends one.
    const std::vector<std::string> lines = peer({"noack", "k.bin", "20000"});
    ASSERT_EQ(lines.size(), 7u) << ::testing::PrintToString(lines);
    // A loaded machine only ever delays a resend, so every gap is at least
    // the period (less a 100 ms tick's rounding), and most gaps show the
    // period itself: 500 ms, not a longer one. The median lets a loaded
    // machine stretch two of the five.
    int previous = 0;
    std::vector<int> gaps;
    for (size_t i = 0; i < 6; ++i) {
        std::istringstream in(lines[i]);
        std::string kind;
        int block = 0, length = 0, ms = 0;
        in >> kind >> block >> length >> ms;
        EXPECT_EQ(kind + " " + std::to_string(block) + " " + std::to_string(length), "DATA 1 512");
        if (i > 0) {
            EXPECT_GE(ms - previous, 450) << lines[i];
            gaps.push_back(ms - previous);
        }
        previous = ms;
    }
    std::sort(gaps.begin(), gaps.end());
    EXPECT_LE(gaps[gaps.size() / 2], 800) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[6], "ERROR 0 00050000" + qtest::hex(std::string("timeout!", 9)));
    ASSERT_TRUE(events.waitCount(TFTP_EVENT_ABORTED, 1));
    EXPECT_EQ(events.of(0), (std::vector<uint32_t>{1, 5, 3, 3, 3, 3, 3, 4}));
    // The server's own line may follow the event on its task.
    EXPECT_TRUE(qtest::waitFor([&] { return log.count("[TFTP SERVER ERROR] TFTP::ERR = 11") == 1; }, 5000));
    EXPECT_EQ(log.count("[ERROR] TFTP : send ERR_TIMEOUT"), 1);
    EXPECT_EQ(log.count("[TFTP SERVER ERROR] TFTP::ERR = 11"), 1);
}

// The socket service holds 32 sockets, one of them the server's: that many
// senders run at once (32 once the service holds more).
TEST_F(TftpPeer, ThirtyThreeReadsAtOnce)
{
    QTEST_IN_NETNS();
    // No child may time out and free its slot while the 33 requests are
    // still being taken, however slow the machine.
    TFTPTimings slow = quickTimings();
    slow.resendMs = 20000;
    tftp_setTimings(slow);
    startServer();
    put("k.bin", pattern(1024));
    const int senders = std::min(TFTP_SENDER_SLOTS, VSOCK_MAX_OS_SOCKETS - 1);
    EXPECT_EQ(peer({"many", "33", "k.bin", "3000"}), (std::vector<std::string>{"ANSWERED " + std::to_string(senders)}));
}

TEST_F(TftpPeer, ReceiverRepeatsItsAckWhenThePeerStalls)
{
    QTEST_IN_NETNS();
    startServer();
    const std::vector<std::string> lines = peer({"put", "w.bin", "1024", "2", "--stall", "1", "350"});
    ASSERT_GE(lines.size(), 5u);
    EXPECT_GE(std::count(lines.begin(), lines.end(), "ACK 1"), 3) << ::testing::PrintToString(lines);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()), (std::vector<std::string>{"ACK 2", "ACK 3"}));
    ASSERT_TRUE(events.waitCount(TFTP_EVENT_FINISHED, 1));
    EXPECT_TRUE(qtest::readFile(file("w.bin")) == pattern(1024, 2));
    EXPECT_GE(events.of(0).size(), 6u);
}

TEST_F(TftpPeer, SilentWriterTimesOutAndTheNextWriteIsServed)
{
    QTEST_IN_NETNS();
    startServer();
    put("w.bin", "old");
    std::vector<std::string> expected = {"ACK 0", "ACK 1"};
    for (int i = 0; i < 5; ++i)
        expected.push_back("ACK 1");
    expected.push_back("ERROR 0 00050000" + qtest::hex(std::string("timeout!", 9)));
    EXPECT_EQ(peer({"put", "w.bin", "2000", "1", "--silent-after", "1"}), expected);
    ASSERT_TRUE(events.waitCount(TFTP_EVENT_ABORTED, 1));
    EXPECT_EQ(qtest::readFile(file("w.bin")), "old");
    // The receiver's slot is free again.
    EXPECT_EQ(peer({"put", "w.bin", "600", "3"}), (std::vector<std::string>{"ACK 0", "ACK 1", "ACK 2"}));
    ASSERT_TRUE(events.waitCount(TFTP_EVENT_FINISHED, 1));
    EXPECT_TRUE(qtest::readFile(file("w.bin")) == pattern(600, 3));
}

} // namespace

namespace {

using namespace tftptest;

// Flags from a busy transfer arrive far more often than every 100 ms; the
// tick must still come on its deadline, or a stalled child is never resent.
// The busy read is paced by its peer (an ACK every 5 ms, so it lasts at least
// 20 s) and runs at full speed only once told, so it outlasts the stalled
// one however fast or loaded the machine is. Resends 400 ms apart give the
// busy peer 2.4 s to answer on a loaded machine, and the stalled one its six
// sends within the peer's 6 s.
TEST_F(TftpPeer, StalledReadTimesOutWhileAnotherTransferKeepsTheTaskBusy)
{
    QTEST_IN_NETNS();
    TFTPTimings spaced = quickTimings();
    spaced.resendMs = 400;
    tftp_setTimings(spaced);
    startServer();
    const std::string big = pattern(2 << 20, 4);
    put("big.bin", big);
    put("k.bin", pattern(1024));
    qtest::ChildProcess busy(
        qtest::pythonPeer("tftp_peer.py", {kHost, std::to_string(kPort), "paced", "big.bin", "5"}), true);
    ASSERT_TRUE(qtest::waitFor([&] { return events.of(0).size() > 20; }));
    const std::vector<std::string> lines = peer({"noack", "k.bin", "6000"});
    // The busy transfer was still running when the stalled one gave up.
    EXPECT_FALSE(events.waitCount(TFTP_EVENT_FINISHED, 1, 0));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("DATA 1 ", 0) == 0; }), 6);
    EXPECT_EQ(lines.back(), "ERROR 0 00050000" + qtest::hex(std::string("timeout!", 9)));
    ASSERT_TRUE(busy.writeLine("finish"));
    // The rest of the busy read runs at whatever pace the machine allows:
    // it only has to keep moving (the server reporting its progress) until
    // the peer's result comes.
    std::string result;
    bool ended = false;
    size_t progress = events.of(0).size();
    for (int round = 0; round < 24 && !ended; ++round) {
        ended = busy.readLine(&result, 10000);
        const size_t now = events.of(0).size();
        ASSERT_TRUE(ended || now > progress) << "the busy read stopped after " << now << " events";
        progress = now;
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(result, "SIZE " + std::to_string(big.size()) + " MD5 " + md5(big));
    EXPECT_TRUE(events.waitCount(TFTP_EVENT_FINISHED, 1));
}

} // namespace

namespace {

using namespace tftptest;

// The repeat is answered at once, not by the resend timer (here far longer
// than the peer waits).
TEST_F(TftpPeer, RepeatedBlockIsAcknowledgedAtOnce)
{
    QTEST_IN_NETNS();
    TFTPTimings slow = quickTimings();
    slow.resendMs = 20000;
    tftp_setTimings(slow);
    startServer();
    EXPECT_EQ(peer({"put", "w.bin", "1500", "4", "--lose-ack", "2"}),
        (std::vector<std::string>{"ACK 0", "ACK 1", "ACK 2", "ACK 2", "ACK 3"}));
    ASSERT_TRUE(events.waitCount(TFTP_EVENT_FINISHED, 1));
    EXPECT_TRUE(qtest::readFile(file("w.bin")) == pattern(1500, 4));
    EXPECT_EQ(events.of(0), (std::vector<uint32_t>{1, 5, 5, 5, 2}));
}

} // namespace
