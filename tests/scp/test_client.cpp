// The SCP client over real TCP against a scripted unit on loopback, and its
// receive loop against an in-memory transport.
#include "scp/scp_client.h"
#include "tests/pbd/vcom/test_vcom_support.h"
#include "tests/scp/scp_test_store.h"
#include "tests/support/memory_transport.h"

#include "tests/support/test_support.h"

#include <algorithm>
#include <atomic>
#include <memory>

namespace {

using namespace SCP;
using VCOM::VComTcpClientSocket;

// Test sequence that serves its steps from a vector. Setting failAt makes that one index answer
// SCP_E_INDEX, as a sequence that cannot give a step would.
class Sequence : public IScpConnectSequence {
public:
    Sequence(std::initializer_list<ScpConnectStep> steps)
        : steps(steps)
    {
    }
    int32_t stepCount() override { return static_cast<int32_t>(steps.size()); }
    // Out-of-range indexes and the failAt index both give SCP_E_INDEX. For example, with three
    // steps and failAt = 2, indexes 0 and 1 copy their step and index 2 fails.
    JResult step(ScpConnectStep& out, int32_t index) override
    {
        if (index < 0 || index >= stepCount() || failAt == index)
            return SCP_E_INDEX;
        out = steps[static_cast<size_t>(index)];
        return SCP_OK;
    }
    std::vector<ScpConnectStep> steps;
    // The default of -1 never matches, because negative indexes are rejected before failAt is
    // compared.
    int32_t failAt = -1;
};

// Stores the two string pointers as integers in values[0] and values[1], so the strings must
// outlive the step. Every caller here passes literals, and second stays null when it is omitted.
ScpConnectStep textStep(int32_t kind, const char* first, const char* second = nullptr)
{
    ScpConnectStep s;
    s.kind = kind;
    s.values[0] = reinterpret_cast<intptr_t>(first);
    s.values[1] = reinterpret_cast<intptr_t>(second);
    return s;
}

// Packs up to three integers into values[0..2]. For SCP_STEP_GET the tests use them as parameter,
// x, y: numberStep(SCP_STEP_GET, 2, 1, 0) is answered into params.cell(2, 1, 0).
ScpConnectStep numberStep(int32_t kind, int32_t a, int32_t b = 0, int32_t c = 0)
{
    ScpConnectStep s;
    s.kind = kind;
    s.values[0] = a;
    s.values[1] = b;
    s.values[2] = c;
    return s;
}

// Records each callback as a string in log, which the tests compare whole, so the exact wording
// and order matter.
class Observer : public IScpSynchronizeObserver {
public:
    explicit Observer(scptest::TestParameters& p)
        : params(p)
    {
    }
    JResult negotiated(ScpClient*) override
    {
        log.push_back("negotiated");
        return 0;
    }
    JResult associated(ScpClient*) override
    {
        log.push_back("associated");
        // What the last reply carried must already be stored.
        lastCellAtAssociated = params.cell(2, 1, 0);
        return 0;
    }
    JResult sequenceFailed(ScpClient*, bool association, int32_t step, JResult) override
    {
        // Gives strings such as "negotiation failed at 0", which the sequence table expects word
        // for word.
        log.push_back(std::string(association ? "association" : "negotiation") + " failed at " + std::to_string(step));
        return 0;
    }
    scptest::TestParameters& params;
    std::vector<std::string> log;
    int32_t lastCellAtAssociated = 0;
};

// Wakes the test thread, which then runs processEvents into the client.
class Link : public VCOM::IVComWakeupFunction {
public:
    // The flag is set under the lock before notifying, so a pump waiting on the condition cannot
    // miss a wakeup that lands between its checks.
    int32_t wakeup(uint16_t, VCOM::IVCom*) override
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            woken = true;
        }
        cond.notify_all();
        return 0;
    }
    std::mutex lock;
    std::condition_variable cond;
    bool woken = false;
};

// Used only for the peer's first line, which is printed once the interpreter is running.
constexpr int kPeerStartMs = 30000;
constexpr const char* kFader = "MIXER:Current/Fader/Level";

// Each test gets a fresh client, a socket, a scripted peer process and the stores the client
// writes parameters, device events and meters into.
class ScpClientNet : public vcomtest::ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        client = ScpClient::create();
        ASSERT_NE(client, nullptr);
    }
    void TearDown() override
    {
        // The client is released while the socket it was attached to still exists.
        ScpClient::release(client);
        socket.reset();
        ServiceTest::TearDown();
    }

    // Starts the peer with its script, reads the port it announced, wires socket, link and client,
    // then connects on loopback. The passed observer replaces the fixture's one when given.
    void connect(const std::vector<std::string>& script, IScpSynchronizeObserver* obs = nullptr)
    {
        peer = std::make_unique<qtest::ChildProcess>(qtest::pythonPeer("scpclient_peer.py", script));
        std::string line;
        // A loaded machine can take seconds to start the interpreter.
        ASSERT_TRUE(peer->readLine(&line, kPeerStartMs));
        ASSERT_EQ(line.rfind("PORT ", 0), 0u) << line;
        // The port follows the five characters of "PORT ", so "PORT 40123" gives 40123.
        const uint16_t port = static_cast<uint16_t>(std::stoi(line.substr(5)));
        socket = std::make_unique<VComTcpClientSocket>();
        socket->attach(1, &link);
        ASSERT_EQ(client->attach(nullptr, socket.get(), obs ? obs : &observer, &device, &params, &meters), SCP_OK);
        // A non-negative result covers both an immediate connect and one still pending, which pump
        // then drives to completion.
        ASSERT_GE(socket->connect(vcomtest::address("127.0.0.1"), vcomtest::address("127.0.0.1"), port), 0);
        ASSERT_TRUE(pump([&] { return client->isConnected(); }));
    }

    // Alternates between waiting for a wakeup and feeding socket events to the client until pred
    // holds or timeoutMs runs out. The wait is capped at 10 ms, so predicates that depend on time
    // or on the peer's output are rechecked even when no socket event arrives.
    bool pump(const std::function<bool()>& pred, int timeoutMs = 5000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (pred())
                return true;
            {
                std::unique_lock<std::mutex> guard(link.lock);
                link.cond.wait_until(guard,
                    std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(10)),
                    [this] { return link.woken; });
                // Cleared whether the wait ended by a wakeup or by timeout, so the next round
                // waits afresh.
                link.woken = false;
            }
            // At the deadline pred gets one last check, so a result that arrived during the final
            // wait still counts.
            if (std::chrono::steady_clock::now() >= deadline)
                return pred();
            // The client's callbacks run here on the test thread, never from inside wakeup.
            socket->processEvents(client);
        }
    }

    // True once the peer printed a line starting with prefix (reads what is
    // there, waiting a few milliseconds).
    bool peerSaid(const std::string& prefix)
    {
        std::string line;
        // Each read waits at most 5 ms, and lines are kept across calls, so a line already
        // consumed still matches later.
        while (peer->readLine(&line, 5))
            peerLines.push_back(line);
        for (const std::string& l : peerLines) {
            if (l.rfind(prefix, 0) == 0)
                return true;
        }
        return false;
    }
    int peerCount(const std::string& prefix)
    {
        // Called only to pull in new lines; its result is ignored and every stored line with the
        // prefix is counted.
        peerSaid(prefix);
        int n = 0;
        for (const std::string& l : peerLines)
            n += l.rfind(prefix, 0) == 0;
        return n;
    }

    Link link;
    std::unique_ptr<VComTcpClientSocket> socket;
    scptest::TestParameters params;
    scptest::TestDevice device;
    scptest::TestMeters meters;
    // Declared after params because it keeps a reference to it, and members are built in
    // declaration order.
    Observer observer{params};
    // Obtained from ScpClient::create and returned with ScpClient::release, not deleted.
    ScpClient* client = nullptr;
    std::unique_ptr<qtest::ChildProcess> peer;
    std::vector<std::string> peerLines;
};

TEST_F(ScpClientNet, NegotiationAndAssociationWithAUnit)
{
    ASSERT_NO_FATAL_FAILURE(connect({
        "wait devinfo",
        "send NOTIFY set MIXER:Current/Fader/Level 0 0 -500 \"-5.00\"\\n",
        "split OK devinfo productname \"QX16\"\\n",
        "wait scpmode",
        "send OK scpmode keepalive 1000\\n",
        "wait get",
        // A reply to some other request: stored, but no answer to the step.
        "send OK get MIXER:Current/Fader/Level 3 0 -300\\n",
        // Refusal of another word: no answer to the step either.
        "send ERROR set InvalidArgument\\n",
        "sleep 200",
        "mark answered",
        "send OK GET MIXER:Current/Fader/Level 0 0 -100\\n",
        "wait get",
        "send OK get MIXER:Current/Fader/Level 1 0 -200\\n",
    }));
    // Before negotiation, requests through the client send nothing.
    EXPECT_EQ(client->devStatus("runmode"), SCP_OK);

    Sequence negotiation{textStep(SCP_STEP_DEVINFO, "productname"), textStep(SCP_STEP_SCPMODE, "keepalive", "1000")};
    // The two steps run in order, and each waits for its own reply before the next request goes
    // out.
    ASSERT_EQ(client->start(&negotiation), SCP_OK);
    EXPECT_EQ(client->state(), SCP_STATE_NEGOTIATING);
    // An association cannot begin while negotiation is still running.
    EXPECT_EQ(client->startAssociation(1, &negotiation), SCP_NOT_STARTED);
    ASSERT_TRUE(pump([&] { return client->isNegotiated(); }));
    EXPECT_EQ(observer.log, std::vector<std::string>{"negotiated"});
    EXPECT_EQ(params.cell(2, 0, 0), -500) << "a notification during negotiation reaches the handlers";
    // The value comes from the "keepalive 1000" in the scpmode reply.
    EXPECT_EQ(client->base().session().keepAlive(), 1000u);

    // Fetches parameter 2 at (0,0) and then (1,0). The replies the peer sends first must not be
    // mistaken for the answer to step 0.
    Sequence association{numberStep(SCP_STEP_GET, 2, 0, 0), numberStep(SCP_STEP_GET, 2, 1, 0)};
    ASSERT_EQ(client->startAssociation(1, &association), SCP_OK);
    ASSERT_TRUE(pump([&] { return client->isAssociated(); }));
    EXPECT_EQ(params.cell(2, 3, 0), -300);
    // The upper-case GET reply answers step 0 and overwrites the -500 stored from the earlier
    // notification.
    EXPECT_EQ(params.cell(2, 0, 0), -100);
    EXPECT_EQ(observer.lastCellAtAssociated, -200);
    // Once associated, a second association is refused.
    EXPECT_EQ(client->startAssociation(1, &association), SCP_NOT_STARTED);

    EXPECT_EQ(peerCount("REQ get|MIXER:Current/Fader/Level|0|0"), 1);
    EXPECT_EQ(peerCount("REQ get|MIXER:Current/Fader/Level|1|0"), 1);
    // The second step went out only after the step's own reply.
    const auto at
        = [&](const std::string& l) { return std::find(peerLines.begin(), peerLines.end(), l) - peerLines.begin(); };
    EXPECT_LT(at("MARK answered"), at("LINE get|MIXER:Current/Fader/Level|1|0"));
    // Confirms that the devStatus call made before negotiation sent nothing at all.
    EXPECT_EQ(peerCount("LINE devstatus"), 0);
}

TEST_F(ScpClientNet, AStepThatCannotBeFetchedIsSkipped)
{
    ASSERT_NO_FATAL_FAILURE(connect({"wait devinfo", "send ERROR devinfo UnknownTag\\n"}));
    Sequence negotiation{textStep(SCP_STEP_DEVINFO, "productname")};
    ASSERT_EQ(client->start(&negotiation), SCP_OK);
    // The unit's refusal answers the step.
    ASSERT_TRUE(pump([&] { return client->isNegotiated(); }));

    // A parameter the family table cannot name, a kind with no request and a
    // step the sequence cannot give: the association still finishes.
    Sequence association{numberStep(SCP_STEP_GET, 99, 0, 0), numberStep(42, 0), numberStep(SCP_STEP_PRMNUM, 0)};
    association.failAt = 2;
    // Drops the "negotiated" entry, so only what the association adds is compared.
    observer.log.clear();
    EXPECT_EQ(client->startAssociation(SCP_ASSOCIATE_READ, &association), SCP_OK);
    // Checked without pumping: with no step sent, the association finishes inside startAssociation
    // itself.
    EXPECT_EQ(observer.log, std::vector<std::string>{"associated"});
    EXPECT_EQ(client->state(), SCP_STATE_ASSOCIATED);
}

TEST_F(ScpClientNet, TheOwnerCanTimeOutAStepThatIsNeverAnswered)
{
    ASSERT_NO_FATAL_FAILURE(connect({"wait devinfo", "stall"}));
    Sequence negotiation{textStep(SCP_STEP_DEVINFO, "productname")};
    ASSERT_EQ(client->start(&negotiation), SCP_OK);
    ASSERT_TRUE(pump([&] { return peerSaid("REQ devinfo"); }));
    OswrapTimer timer;
    oswrap_startTimer(&timer, 200);
    // The result is ignored; this only lets 200 ms pass while events keep flowing, and the peer
    // never answers.
    pump([&] { return oswrap_checkTimer(&timer) == OSWRAP_TIMER_REACHED; });
    EXPECT_TRUE(client->isSequenceRunning());
    // Still waiting on the first step.
    EXPECT_EQ(client->stepIndex(), 0);
    EXPECT_EQ(client->cancelSequence(), SCP_OK);
    EXPECT_FALSE(client->isSequenceRunning());
    EXPECT_EQ(client->state(), SCP_STATE_IDLE);
    // With nothing running, a second cancel is refused.
    EXPECT_EQ(client->cancelSequence(), SCP_NOT_STARTED);
    // Cancelling reports nothing to the observer.
    EXPECT_TRUE(observer.log.empty());
}

// A handler that stops the client in the middle of a read.
class StoppingDevice : public scptest::TestDevice {
public:
    JResult event(int32_t id, const ScpText& eventId, const ScpText& data) override
    {
        // The event is recorded first, so the test can see that it arrived before the stop.
        TestDevice::event(id, eventId, data);
        if (client)
            client->stop();
        return 0;
    }
    ScpClient* client = nullptr;
};

// The decoder is replaced by a "format" reply and freed by a stop while the
// rest of the same read is still being fed (run under ASan).
TEST_F(ScpClientNet, DecoderReplacedOrFreedInTheMiddleOfARead)
{
    ASSERT_NO_FATAL_FAILURE(connect({"wait devstatus",
        "send OK scpmode format json\\n"
        "{\"result\":\"NOTIFY\",\"command\":\"set\",\"address\":\"MIXER:Current/Fader/Level\",\"x\":2,\"y\":1,"
        "\"param\":-42,\"text\":\"x\"}\\n"
        "{\"result\":\"NOTIFY\",\"command\":\"event\",\"eventid\":\"halt\",\"data\":\"now\"}\\n"
        "{\"result\":\"NOTIFY\",\"command\":\"set\",\"address\":\"MIXER:Current/Fader/Level\",\"x\":3,\"y\":1,"
        "\"param\":-43,\"text\":\"x\"}\\n"}));
    StoppingDevice stopping;
    // Re-attach with the stopping device on a fresh client.
    ScpClient::release(client);
    client = ScpClient::create();
    stopping.client = client;
    // The link is attached again for the new client.
    socket->attach(1, &link);
    ASSERT_EQ(client->attach(nullptr, socket.get(), &observer, &stopping, &params, &meters), SCP_OK);
    // Called by hand because the socket connected before this client was attached, so it never saw
    // that event.
    client->OnConnected(1, 0);
    ASSERT_EQ(client->start(nullptr), SCP_OK);
    // Without a sequence, start reaches the negotiated state at once.
    ASSERT_TRUE(client->isNegotiated());
    // Sending devstatus is what releases the peer's scripted burst.
    EXPECT_EQ(client->devStatus("runmode"), SCP_OK);
    ASSERT_TRUE(pump([&] { return !stopping.events.empty(); }));
    // The first JSON line sets x=2, y=1, so -42 lands in cell(2, 2, 1).
    EXPECT_EQ(params.cell(2, 2, 1), -42) << "the line after the switch is read as JSON";
    // The third line would have set cell(2, 3, 1) to -43. It still holds the store's starting
    // value of -13800, so the stop ended handling mid-read.
    EXPECT_EQ(params.cell(2, 3, 1), -13800) << "nothing is handled after the stop";
    EXPECT_EQ(client->state(), SCP_STATE_IDLE);
}

TEST_F(ScpClientNet, DataReceivedBeforeTheStartIsHandledAtTheStart)
{
    ASSERT_NO_FATAL_FAILURE(connect(
        {"send NOTIFY set MIXER:Current/Fader/Level 0 1 -11 x\\nnotify SET MIXER:Current/Fader/Level 1 1 -12 x\\n"
         "NOTIFY bogus 1 2\\n"}));
    // The predicate is never true, so this just runs events for 300 ms and lets the data arrive.
    pump([] { return false; }, 300);
    EXPECT_EQ(params.cell(2, 0, 1), -13800);
    // start handles the data already buffered before it returns, as the checks right after it
    // show.
    ASSERT_EQ(client->start(nullptr), SCP_OK);
    EXPECT_EQ(params.cell(2, 0, 1), -11);
    EXPECT_EQ(params.cell(2, 1, 1), -12) << "words are recognised without regard to case";
}

TEST_F(ScpClientNet, KeepAliveIsSentWhenDue)
{
    // Static so the captureless lambda below can read it, and atomic because it is read through
    // the tick source.
    static std::atomic<uint32_t> fakeTick{1000};
    oswrap_setTickSource([] { return fakeTick.load(); });
    // Puts the real tick source back when the test ends, even after a failed assertion.
    struct Restore {
        ~Restore() { oswrap_setTickSource(nullptr); }
    } restore;
    ASSERT_NO_FATAL_FAILURE(connect({"wait scpmode", "send OK scpmode keepalive 1000\\n", "keepalive 5000"}));
    // Refused before start.
    EXPECT_EQ(client->keepAliveTick(), SCP_NOT_STARTED);
    Sequence negotiation{textStep(SCP_STEP_SCPMODE, "keepalive", "1000")};
    ASSERT_EQ(client->start(&negotiation), SCP_OK);
    EXPECT_EQ(client->keepAliveTick(), SCP_OK) << "keep-alive still off";
    ASSERT_TRUE(pump([&] { return client->isNegotiated(); }));
    // One tick short of the 1000 negotiated, so nothing must be sent yet.
    fakeTick += 999;
    EXPECT_EQ(client->keepAliveTick(), SCP_OK);
    pump([] { return false; }, 100);
    EXPECT_FALSE(peerSaid("KEEPALIVE"));
    // Now exactly 1000 ticks have passed, so the keep-alive is due.
    fakeTick += 1;
    EXPECT_EQ(client->keepAliveTick(), SCP_OK);
    EXPECT_TRUE(pump([&] { return peerSaid("KEEPALIVE"); }));
    // The scpmode request and one keep-alive line; a second keep-alive would make three.
    EXPECT_EQ(peerCount("LINE "), 2) << "the request and one keep-alive line";
}

TEST_F(ScpClientNet, ResetInTheMiddleOfALine)
{
    // The peer sends a line without its newline, then resets the connection.
    ASSERT_NO_FATAL_FAILURE(connect({"send NOTIFY set MIXER:Current/Fader/Level 0 0 -7", "sleep 50", "reset"}));
    ASSERT_EQ(client->start(nullptr), SCP_OK);
    ASSERT_TRUE(pump([&] { return !client->isConnected(); }));
    EXPECT_EQ(client->state(), SCP_STATE_IDLE);
    // The unfinished line is never handled, so the cell keeps -13800.
    EXPECT_EQ(params.cell(2, 0, 0), -13800);
    EXPECT_EQ(socket->state(), VCOM::VCOM_STATE_CLOSED);
}

// ---------------------------------------------------------------------------
// The base client's receive loop and requests over an in-memory transport.

TEST(ScpBaseClient, ReceiveLoopAndRequestStates)
{
    qtest::MemoryTransport t(5);
    scptest::TestParameters params;
    scptest::TestDevice device;
    scptest::TestMeters meters;
    ScpBaseClient c;
    // Before attach, both calls return SCP_E_NOTATTACHED.
    EXPECT_EQ(c.OnReceive(5, 0), SCP_E_NOTATTACHED);
    EXPECT_EQ(c.keepAliveTick(), SCP_E_NOTATTACHED);
    ASSERT_EQ(c.attach(nullptr, &t, nullptr, &device, &params, &meters), SCP_OK);
    // A second attach on an attached client is refused.
    EXPECT_EQ(c.attach(nullptr, &t, nullptr, &device, &params, &meters), SCP_E_NOTATTACHED);
    EXPECT_EQ(c.status(), SCP_NOT_STARTED);
    EXPECT_EQ(c.get(2, 0, 0), SCP_E_NOTREADY);
    EXPECT_TRUE(t.sent.empty());

    // Two lines and half of a third in one read; the rest in the next.
    t.chunk = 40;
    t.queue("OK get MIXER:Current/Fader/Level 0 0 -1\n"
            "ok get MIXER:Current/Fader/Level 1 0 -2\n"
            "OK get MIXER:Current/Fad"
            "er/Level 2 0 -3\nNOTIFY nosuchword 1\nOK get MIXER:Current/Fader/Level 3 0 -4\n");
    // start drains everything queued before it returns.
    ASSERT_EQ(c.start(), SCP_OK);
    EXPECT_EQ(params.cell(2, 0, 0), -1);
    // The lower-case "ok" line is accepted too.
    EXPECT_EQ(params.cell(2, 1, 0), -2);
    EXPECT_EQ(params.cell(2, 2, 0), -3);
    EXPECT_EQ(params.cell(2, 3, 0), -4);

    EXPECT_EQ(c.get(2, 1, 1), SCP_OK);
    // A request is written as word, address, x and y, ending in a newline.
    EXPECT_EQ(t.sent, "get MIXER:Current/Fader/Level 1 1\n");
    // Parameter 77 has no address, so nothing is written.
    EXPECT_EQ(c.get(77, 0, 0), SCP_E_FAIL) << "an address the parameter cannot name";
    t.sent.clear();
    EXPECT_EQ(c.keepAliveTick(), SCP_OK);
    EXPECT_TRUE(t.sent.empty()) << "keep-alive is off";
    // With the transport closed, requests are refused and the client no longer reports ready.
    t.open = false;
    EXPECT_EQ(c.get(2, 0, 0), SCP_E_NOTREADY);
    EXPECT_FALSE(c.isReady());
}

// Steps that cannot be fetched (the step itself, a parameter or meter that
// cannot be named, a kind with no request) are skipped; a step whose request
// the link does not take ends the sequence, so a dead link is never reported
// as negotiated.
TEST(ScpClientSequence, UnfetchableStepsAreSkippedUnsentOnesFail)
{
    // Each case names a sequence, an index to fail, whether the link refuses writes, what should
    // be written, what the observer should log and the state that should follow.
    const struct {
        const char* what;
        Sequence sequence;
        int32_t failAt;
        bool linkFails;
        const char* written;
        std::vector<std::string> log;
        ScpClientState state;
    } cases[] = {
        {"unnamed parameter", {numberStep(SCP_STEP_GET, 99, 0, 0), textStep(SCP_STEP_DEVINFO, "productname")}, -1,
            false, "devinfo productname\n", {}, SCP_STATE_NEGOTIATING},
        {"unknown meter", {numberStep(SCP_STEP_MTRSTART, 9, 100), numberStep(SCP_STEP_PRMNUM, 0)}, -1, false,
            "prmnum\n", {}, SCP_STATE_NEGOTIATING},
        {"unknown kind", {numberStep(42, 0), numberStep(SCP_STEP_PRMNUM, 0)}, -1, false, "prmnum\n", {},
            SCP_STATE_NEGOTIATING},
        {"step not given", {numberStep(SCP_STEP_PRMNUM, 0), numberStep(SCP_STEP_MTRNUM, 0)}, 0, false, "mtrnum\n", {},
            SCP_STATE_NEGOTIATING},
        {"every step unfetchable", {numberStep(SCP_STEP_GET, 99, 0, 0), numberStep(42, 0)}, -1, false, "",
            {"negotiated"}, SCP_STATE_NEGOTIATED},
        {"link takes nothing", {numberStep(SCP_STEP_PRMNUM, 0), numberStep(SCP_STEP_MTRNUM, 0)}, -1, true, "",
            {"negotiation failed at 0"}, SCP_STATE_IDLE},
    };
    // Every case gets its own transport, stores, observer and client, so no state leaks between
    // cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qtest::MemoryTransport t(5);
        // VCOM_PENDING makes the transport accept writes, and VCOM_E_FAIL makes it refuse them.
        t.writeResult = c.linkFails ? VCOM::VCOM_E_FAIL : VCOM::VCOM_PENDING;
        scptest::TestParameters params;
        scptest::TestDevice device;
        scptest::TestMeters meters;
        Observer observer{params};
        ScpClient client;
        ASSERT_EQ(client.attach(nullptr, &t, &observer, &device, &params, &meters), SCP_OK);
        // Tells the client the link with id 5 is up; the memory transport never connects by
        // itself.
        ASSERT_EQ(client.OnConnected(5, 0), SCP_OK);
        // Copied because the case table is const and failAt has to be set.
        Sequence sequence = c.sequence;
        sequence.failAt = c.failAt;
        ASSERT_EQ(client.start(&sequence), SCP_OK);
        // Only the first sent request appears: no reply ever comes, so that step keeps waiting and
        // the state stays NEGOTIATING.
        EXPECT_EQ(t.sent, c.written);
        EXPECT_EQ(observer.log, c.log);
        EXPECT_EQ(client.state(), c.state);
    }
}

TEST(ScpBaseClient, NormalizedChangesUseTheSessionResolution)
{
    qtest::MemoryTransport t(5);
    scptest::TestParameters params;
    scptest::TestDevice device;
    scptest::TestMeters meters;
    ScpBaseClient c;
    ASSERT_EQ(c.attach(nullptr, &t, nullptr, &device, &params, &meters), SCP_OK);
    ASSERT_EQ(c.start(), SCP_OK);
    const auto& p = params.params[2];
    // Puts the stored value at the parameter's maximum, so the normalized value sent equals the
    // resolution itself.
    params.cell(2, 0, 0) = p.maximum;

    c.session().setResolution(1000);
    // With resolution 1000, the maximum is sent as 1000.
    ASSERT_EQ(c.setNFromMemory(2, 0, 0), SCP_OK);
    EXPECT_NE(t.sent.find(" 1000\n"), std::string::npos) << t.sent;
    t.sent.clear();
    ASSERT_EQ(c.session().setResolution(4000), SCP_OK);
    ASSERT_EQ(c.setNFromMemory(2, 0, 0), SCP_OK);
    // After the resolution becomes 4000, the same maximum is sent as 4000.
    EXPECT_NE(t.sent.find(" 4000\n"), std::string::npos) << t.sent;
}

} // namespace
