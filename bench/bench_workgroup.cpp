// Workgroup receive paths.
// - Framed 3/1 status messages sent by a thread over [::1] and delivered by
//   the transport's receive thread to an owner, against the floor of a plain
//   blocking recv loop reading the same bytes.
// - The same messages through a whole management session: each 3/1 becomes
//   a status event posted to a receiver on the main thread (against the
//   transport-only figure above).
// - A 184-byte heartbeat parsed and handed to a sink, against a plain
//   decoder of the same bytes written here from the datagram's layout,
//   which fills the same record for the same sink (the two records are
//   compared once).
// - In a network namespace with the test bed: heartbeats to ff02::1 from the
//   peer at 20 a second, how many of those sent were lost (none should be),
//   and how many units announcing once a second one receiver keeps hearing
//   (and which of them it never heard).
// Only messages that decoded are counted: a message the decoder refused
// fails the row, so a decoder that rejects everything cannot look fast.
// With QUILLON_BENCH_BREAK set (scripts/run-benchmarks --self-check) the
// messages are spoilt so that a sound decoder refuses them, and the peer's
// heartbeats go to a port no receiver listens on: a row that hears none
// fails.
#include "fwupdate/workgroup/wg_adapters.h"
#include "fwupdate/workgroup/wg_handoff.h"
#include "fwupdate/workgroup/wg_heartbeat.h"
#include "fwupdate/workgroup/wg_message.h"
#include "fwupdate/workgroup/wg_session.h"
#include "fwupdate/workgroup/wg_tables.h"
#include "fwupdate/workgroup/wg_transport.h"

#include "bench/bench_budget.h"
#include "bench/bench_netns.h"
#include "bench/bench_pair.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kBatch = 20000;

// One 3/1 message with a 64-byte status text.
QByteArray statusMessage()
{
    QByteArray m("VWMP", 4);
    const uint32_t total = 28 + 64;
    for (uint32_t v : {total, 0u, total - 12})
        for (int shift = 24; shift >= 0; shift -= 8)
            m.append(static_cast<char>(v >> shift));
    // Class 3, command 1; spoilt, class 5 (which no session dispatches).
    m.append(benchbudget::broken() ? "\x05\x01\x00\x00" : "\x03\x01\x00\x00", 4);
    m.append(8, '\x01');
    m.append(64, 'w');
    return m;
}

QByteArray batchBytes()
{
    const QByteArray one = statusMessage();
    QByteArray all;
    all.reserve(one.size() * kBatch);
    for (int i = 0; i < kBatch; ++i)
        all.append(one);
    return all;
}

struct Listener {
    Listener()
    {
        fd = ::socket(AF_INET6, SOCK_STREAM, 0);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        socklen_t len = sizeof a;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 4);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin6_port);
    }
    ~Listener() { ::close(fd); }
    int fd = -1;
    uint16_t port = 0;
};

void sendAll(int fd, const QByteArray& bytes)
{
    size_t sent = 0;
    while (sent < static_cast<size_t>(bytes.size())) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<size_t>(n);
    }
}

class CountingOwner : public QObject, public WG::TcpOwnerIF {
public:
    bool receive(const uint8_t* buffer, uint32_t length) override
    {
        WG::WgMessage m;
        const bool ok = WG::decodeMessage(buffer, length, WG::SessionMode::Management, &m) == WG::Decode::Message
            && m.messageClass == 3 && m.command == 1;
        const int counted = (ok ? decoded : refused).fetch_add(1, std::memory_order_acq_rel) + 1;
        // The waiter sleeps until the batch is in: one spinning beside the
        // receive thread would take a core from it that the floor keeps.
        if (!ok || counted == target.load(std::memory_order_acquire)) {
            std::lock_guard<std::mutex> guard(lock);
            done.notify_all();
        }
        return ok;
    }
    QObject* connectEventTarget() override { return this; }
    std::atomic<int> decoded{0};
    std::atomic<int> refused{0};
    std::atomic<int> target{-1};
    std::mutex lock;
    std::condition_variable done;
    bool connected = false;

protected:
    void customEvent(QEvent* e) override
    {
        if (e->type() == WG::SessionConnectEvent::kType)
            connected = static_cast<WG::SessionConnectEvent*>(e)->success();
    }
};

// Waits, bounded, for the owner to have seen `target` messages; empty when
// all of them decoded.
std::string awaitDecoded(CountingOwner& owner, int target)
{
    {
        std::unique_lock<std::mutex> guard(owner.lock);
        owner.done.wait_for(guard, std::chrono::seconds(60), [&] {
            return owner.decoded.load(std::memory_order_acquire) + owner.refused.load(std::memory_order_acquire)
                >= target
                || owner.refused.load() > 0;
        });
    }
    if (owner.refused.load() > 0)
        return std::to_string(owner.refused.load()) + " messages did not decode";
    if (owner.decoded.load() < target)
        return "only " + std::to_string(owner.decoded.load()) + " messages arrived";
    return {};
}

// The transport framing and decoding a batch, against a plain blocking recv
// loop reading the same bytes, in turn in every iteration.
void BM_TransportReceiveVsPlainRecv(benchmark::State& state)
{
    const QByteArray bytes = batchBytes();
    Listener listener;
    CountingOwner owner;
    WG::TCPCommunication transport(&owner, 0);
    transport.connectTo("::1", listener.port);
    const int peer = ::accept(listener.fd, nullptr, nullptr);
    for (int i = 0; i < 5000 && !owner.connected; ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The floor's own connection.
    Listener plainListener;
    const int client = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(plainListener.port);
    ::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const int plainPeer = ::accept(plainListener.fd, nullptr, nullptr);
    std::vector<char> buffer(65536);
    if (owner.connected) {
        const auto ours = [&](std::string* error) -> double {
            const int target = owner.decoded.load() + kBatch;
            owner.target.store(target, std::memory_order_release);
            const auto start = benchpair::Clock::now();
            std::thread sender([&] { sendAll(peer, bytes); });
            *error = awaitDecoded(owner, target);
            const double seconds = benchpair::secondsSince(start);
            if (!error->empty())
                ::shutdown(peer, SHUT_RDWR); // the sender may be stuck on a full socket
            sender.join();
            return error->empty() ? seconds : -1;
        };
        const auto floor = [&](std::string* error) -> double {
            const auto start = benchpair::Clock::now();
            std::thread sender([&] { sendAll(plainPeer, bytes); });
            size_t got = 0;
            while (got < static_cast<size_t>(bytes.size())) {
                const ssize_t n = ::recv(client, buffer.data(), buffer.size(), 0);
                if (n <= 0)
                    break;
                got += static_cast<size_t>(n);
            }
            const double seconds = benchpair::secondsSince(start);
            sender.join();
            if (got != static_cast<size_t>(bytes.size()))
                *error = "the plain connection ended early";
            return error->empty() ? seconds : -1;
        };
        benchpair::run(state, kBatch, ours, floor);
        state.SetItemsProcessed(state.iterations() * kBatch);
    } else {
        state.SkipWithError("no connection");
    }
    ::close(peer);
    ::close(plainPeer);
    ::close(client);
}

BENCHMARK(BM_TransportReceiveVsPlainRecv)->UseManualTime()->Unit(benchmark::kMillisecond);

// A document that holds nothing: the session only needs somewhere to report.
class StubDocument : public WG::SessionDocumentIF {
public:
    void detachSession(uint64_t) override { }
    void dropSession(uint64_t) override { }
    void closeSession(uint64_t, bool) override { }
    void openManagementSession(uint64_t) override { }
    void startInterruptTask(uint64_t, int) override { }
    void assignWorkgroupId(uint64_t, uint64_t) override { }
    void recordError(uint64_t, uint32_t) override { }
    void expireErrors() override { }
    void setPendingLink(uint64_t, bool) override { }
    void remoteCloseDone() override { }
    void markConnected(uint64_t) override { }
    WG::DocumentMutex& documentMutex() override { return mutex; }
    WG::WorkgroupData* workgroupTable() override { return &workgroup; }
    WG::EnumData* enumerationTable() override { return &enumeration; }
    uint64_t ownWorkgroupId() const override { return 0x0251000000010000ull; }
    bool enabled() const override { return true; }
    WG::Ipv6AdapterList* adapterList() override { return nullptr; }
    QObject* eventTarget() override { return nullptr; }
    WG::DocumentMutex mutex;
    WG::WorkgroupData workgroup{nullptr, nullptr};
    WG::EnumData enumeration{nullptr, nullptr};
};

class StatusReceiver : public QObject {
public:
    int count = 0;

protected:
    void customEvent(QEvent* e) override
    {
        WG::acceptHandoff();
        if (e->type() == WG::FirmUpdateStatusEvent::kType)
            ++count;
    }
};

void BM_SessionStatus(benchmark::State& state)
{
    const QByteArray bytes = batchBytes();
    Listener listener;
    StubDocument doc;
    StatusReceiver receiver;
    auto* session = new WG::WMSession(&doc, 0x1234560000ull, 83, 256, WG::SessionMode::Management);
    session->connectTo("::1", listener.port, WG::ConnectManagement, 0);
    const int peer = ::accept(listener.fd, nullptr, nullptr);
    const uint8_t pc[16] = {0xfe, 0x80};
    bool started = false;
    for (int i = 0; i < 5000 && !started; ++i) {
        started = session->startFirmwareUpdate("f.xml", 69, &receiver, pc);
        if (!started)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!started) {
        state.SkipWithError("no connection");
        delete session;
        ::close(peer);
        return;
    }
    for (auto _ : state) {
        const int target = receiver.count + kBatch;
        std::thread sender([&] { sendAll(peer, bytes); });
        const auto deadline = benchpair::Clock::now() + std::chrono::seconds(60);
        while (receiver.count < target && benchpair::Clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (receiver.count < target)
            ::shutdown(peer, SHUT_RDWR); // the sender may be stuck on a full socket
        sender.join();
        if (receiver.count < target) {
            state.SkipWithError(("only " + std::to_string(kBatch - (target - receiver.count)) + " of "
                + std::to_string(kBatch) + " status messages were delivered")
                                    .c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.counters["us_per_message"] = benchmark::Counter(static_cast<double>(state.iterations() * kBatch) * 1e-6,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    delete session;
    QCoreApplication::processEvents();
    ::close(peer);
}

BENCHMARK(BM_SessionStatus)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------

qtest::NetnsBed* g_bed = nullptr;

class CountingSink : public WG::HeartbeatSinkIF {
public:
    void onHeartbeat(const WG::HeartbeatInfo& record) override
    {
        std::lock_guard<std::mutex> guard(lock);
        last = record.deviceId;
        heard.insert(record.deviceId);
        ++count;
    }
    WG::Ipv6AdapterList* adapterList() override { return adapters.get(); }
    std::unique_ptr<WG::Ipv6AdapterList> adapters;
    std::mutex lock;
    uint64_t last = 0;
    uint64_t count = 0;
    std::set<uint64_t> heard; // the device ids handed over
};

void put16(QByteArray& d, int at, uint16_t v)
{
    d[at] = static_cast<char>(v >> 8);
    d[at + 1] = static_cast<char>(v);
}
void put64(QByteArray& d, int at, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        d[at + i] = static_cast<char>(v >> (56 - 8 * i));
}

// A heartbeat with every field set: names, two links in list A, one in B.
// Spoilt, its magic is wrong.
QByteArray heartbeat184()
{
    QByteArray d(184, '\0');
    memcpy(d.data(), benchbudget::broken() ? "VWMQ" : "VWMP", 4);
    put16(d, 20, 83);
    put16(d, 24, 300);
    put16(d, 26, 7);
    put16(d, 28, 0x0201);
    put64(d, 36, 0x0251000000020000ull);
    put64(d, 44, 0x0251000000010000ull);
    memcpy(d.data() + 52, "Mavik-D", 7);
    const char16_t id[] = u"J001-Valdor-Mavik-D-A1B2C3";
    for (size_t i = 0; id[i]; ++i) {
        d[static_cast<int>(68 + 2 * i)] = static_cast<char>(id[i] & 0xff);
        d[static_cast<int>(69 + 2 * i)] = static_cast<char>(id[i] >> 8);
    }
    put16(d, 132, 3);
    put16(d, 134, 50001);
    put16(d, 136, 9);
    d[138] = 4;
    put16(d, 140, 11);
    put64(d, 144, 0x1122334455667788ull);
    d[152] = 2;
    for (int i = 0; i < 2; ++i) {
        put16(d, 156 + 12 * i, static_cast<uint16_t>(1 + i));
        put16(d, 158 + 12 * i, static_cast<uint16_t>(5 + i));
        put64(d, 160 + 12 * i, 0x0251000000030000ull + static_cast<uint64_t>(i));
    }
    d[180] = 0; // list B's count: its entries would lie past the datagram
    return d;
}

// The same job done plainly from the datagram's layout (big-endian numbers,
// the names and link lists at their offsets): what the parser is set
// against.
uint64_t plainRead(const uint8_t* d, size_t at, int bytes)
{
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = v << 8 | d[at + static_cast<size_t>(i)];
    return v;
}

std::vector<WG::HeartbeatLink> plainLinks(const uint8_t* d, size_t length, size_t at, size_t count)
{
    std::vector<WG::HeartbeatLink> out;
    for (size_t i = 0; i < count && at + 12 * (i + 1) <= length; ++i) {
        const size_t e = at + 12 * i;
        out.push_back({static_cast<uint16_t>(plainRead(d, e, 2)), static_cast<uint16_t>(plainRead(d, e + 2, 2)),
            plainRead(d, e + 4, 8)});
    }
    return out;
}

bool plainHeartbeat(const uint8_t* d, size_t length, const uint8_t sender[16], uint32_t scope, WG::HeartbeatInfo* r)
{
    if (length < 152 || memcmp(d, "VWMP", 4) != 0)
        return false;
    r->modelCode = static_cast<uint16_t>(plainRead(d, 20, 2));
    r->announcedWord = static_cast<uint16_t>(plainRead(d, 24, 2));
    r->word26 = static_cast<uint16_t>(plainRead(d, 26, 2));
    r->value28 = static_cast<uint32_t>(plainRead(d, 28, 4));
    r->deviceId = plainRead(d, 36, 8);
    r->mac = r->deviceId >> 16;
    r->workgroupId = plainRead(d, 44, 8);
    r->statusWord = static_cast<uint16_t>(plainRead(d, 132, 2));
    r->sessionPort = static_cast<uint16_t>(plainRead(d, 134, 2));
    r->word136 = static_cast<uint16_t>(plainRead(d, 136, 2));
    r->byte138 = d[138];
    r->word140 = static_cast<uint16_t>(plainRead(d, 140, 2));
    r->value144 = plainRead(d, 144, 8);
    r->shortName = QString::fromLatin1(
        reinterpret_cast<const char*>(d + 52), static_cast<int>(strnlen(reinterpret_cast<const char*>(d + 52), 16)));
    std::u16string id;
    for (size_t at = 68; at + 1 < 132 && (d[at] | d[at + 1]); at += 2)
        id += static_cast<char16_t>(d[at] | d[at + 1] << 8);
    r->deviceIdText = QString::fromStdU16String(id);
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        if (i > 0 && i % 2 == 0)
            text += ':';
        text += kHex[sender[i] >> 4];
        text += kHex[sender[i] & 15];
    }
    r->addressText = text;
    r->scopeId = scope;
    r->linksA = length >= 168 && d[152] > 0 ? plainLinks(d, length, 156, d[152]) : std::vector<WG::HeartbeatLink>{};
    const size_t countB = 156 + 12 * r->linksA.size();
    r->linksB = length >= countB + 4 && d[countB] > 0 ? plainLinks(d, length, countB + 4, d[countB])
                                                      : std::vector<WG::HeartbeatLink>{};
    return true;
}

bool sameLinks(const std::vector<WG::HeartbeatLink>& a, const std::vector<WG::HeartbeatLink>& b)
{
    return std::equal(
        a.begin(), a.end(), b.begin(), b.end(), [](const WG::HeartbeatLink& x, const WG::HeartbeatLink& y) {
            return x.stateWord == y.stateWord && x.word == y.word && x.peerId == y.peerId;
        });
}

bool sameRecord(const WG::HeartbeatInfo& a, const WG::HeartbeatInfo& b)
{
    return a.modelCode == b.modelCode && a.announcedWord == b.announcedWord && a.word26 == b.word26
        && a.value28 == b.value28 && a.mac == b.mac && a.deviceId == b.deviceId && a.workgroupId == b.workgroupId
        && a.statusWord == b.statusWord && a.sessionPort == b.sessionPort && a.word136 == b.word136
        && a.byte138 == b.byte138 && a.word140 == b.word140 && a.value144 == b.value144 && a.shortName == b.shortName
        && a.deviceIdText == b.deviceIdText && a.addressText == b.addressText && a.scopeId == b.scopeId
        && sameLinks(a.linksA, b.linksA) && sameLinks(a.linksB, b.linksB);
}

// The parser and the plain decoder in turn, a batch of 10000 each per
// iteration, every record handed to a sink that takes a lock.
void BM_HeartbeatParseVsPlainDecoder(benchmark::State& state)
{
    constexpr int kPerRun = 10000;
    const QByteArray d = heartbeat184();
    const auto* bytes = reinterpret_cast<const uint8_t*>(d.constData());
    const size_t length = static_cast<size_t>(d.size());
    const uint8_t sender[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
    WG::HeartbeatInfo ours, plain;
    const bool oursOk = WG::parseHeartbeat(bytes, length, sender, 3, &ours);
    if (oursOk != plainHeartbeat(bytes, length, sender, 3, &plain) || (oursOk && !sameRecord(ours, plain))) {
        state.SkipWithError("the parser and the plain decoder disagree");
        return;
    }
    CountingSink sink;
    const auto side = [&](bool (*decode)(const uint8_t*, size_t, const uint8_t*, uint32_t, WG::HeartbeatInfo*)) {
        return [&, decode](std::string* error) -> double {
            const auto start = benchpair::Clock::now();
            for (int i = 0; i < kPerRun; ++i) {
                WG::HeartbeatInfo r;
                if (!decode(bytes, length, sender, 3, &r)) {
                    *error = "a heartbeat did not parse";
                    return -1;
                }
                sink.onHeartbeat(r);
            }
            return benchpair::secondsSince(start);
        };
    };
    benchpair::run(state, kPerRun, side(WG::parseHeartbeat), side(plainHeartbeat));
    state.SetItemsProcessed(state.iterations() * kPerRun);
}

BENCHMARK(BM_HeartbeatParseVsPlainDecoder)->UseManualTime()->Unit(benchmark::kMillisecond);

// The first unit's device id; the peer counts the others' up from it.
constexpr uint64_t kFirstUnit = 0x0251000000020000ull;
const std::string kFirstUnitHex = "0251000000020000";

// Heartbeats from `units` units, `rate` a second in all, for `seconds`, sent
// by the peer to ff02::1; the counters give what the receiver handed over:
// how many of those sent were lost and how many units were never heard.
void runBeats(benchmark::State& state, int units, double rate, double seconds)
{
    if (!g_bed) {
        state.SkipWithError("no test bed");
        return;
    }
    double handledPerSecond = 0;
    double lost = 0;
    double sentTotal = 0;
    double unheard = 0;
    for (auto _ : state) {
        CountingSink sink;
        sink.adapters = std::make_unique<WG::Ipv6AdapterList>();
        WG::Heartbeat receiver(&sink);
        for (int i = 0; i < 300 && receiver.counts().joined.load() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        char rateText[32], secondsText[32];
        snprintf(rateText, sizeof rateText, "%g", rate);
        snprintf(secondsText, sizeof secondsText, "%g", seconds);
        qtest::ChildProcess peer(g_bed->inPeer(qtest::pythonPeer("workgroup_peer.py",
            {"beat", "--to", "ff02::1", "--ifname", qtest::NetnsBed::kPeerInterface, "--port",
                benchbudget::broken() ? "50001" : "50000", "--rate", rateText, "--seconds", secondsText, "--units",
                std::to_string(units), "model=83", "dev=" + kFirstUnitHex})));
        std::string line;
        peer.readLine(&line, static_cast<int>(seconds * 1000) + 60000); // python starts slowly on a loaded machine
        const long sent = line.rfind("SENT ", 0) == 0 ? std::stol(line.substr(5)) : 0;
        if (sent <= 0) {
            state.SkipWithError("the peer sent no heartbeats");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the last wake
        std::lock_guard<std::mutex> guard(sink.lock);
        // None handed over: the receiver is deaf, and the row measured
        // nothing.
        if (sink.count == 0) {
            state.SkipWithError(("none of the " + std::to_string(sent) + " heartbeats was handed over").c_str());
            return;
        }
        // Over the sender's own time: python's start is not the receiver's.
        handledPerSecond = static_cast<double>(sink.count) / seconds;
        lost = static_cast<double>(sent) - static_cast<double>(sink.count);
        sentTotal = static_cast<double>(sent);
        // The peer counts each unit's device id up by 1 << 16.
        unheard = 0;
        for (int u = 0; u < units; ++u)
            unheard += sink.heard.count(kFirstUnit + (static_cast<uint64_t>(u) << 16)) == 0;
    }
    state.counters["handled_per_s"] = handledPerSecond;
    state.counters["sent"] = sentTotal;
    state.counters["lost"] = lost;
    state.counters["units_unheard"] = unheard;
}

// 20 a second for 3 s: the figure is how many of those sent were lost (goal
// none), not a rate, which the sender sets.
void BM_HeartbeatsAt20PerSecond(benchmark::State& state)
{
    runBeats(state, 1, 20, 3);
}

// Every unit announces once a second: `units` datagrams a second in all.
void BM_UnitsOnceASecond(benchmark::State& state)
{
    runBeats(state, static_cast<int>(state.range(0)), static_cast<double>(state.range(0)), 3);
}

BENCHMARK(BM_HeartbeatsAt20PerSecond)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnitsOnceASecond)
    ->Arg(50)
    ->Arg(200)
    ->Arg(500)
    ->Arg(1000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The bed first: a namespace of our own (the loopback benchmarks then run
    // on its loopback interface).
    int exitCode = 0;
    const auto bed = benchNetnsBed("bench_workgroup", &exitCode);
    if (!bed && exitCode != 0)
        return exitCode;
    g_bed = bed.get();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
