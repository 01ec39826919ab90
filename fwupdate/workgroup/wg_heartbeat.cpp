/*
 * Parses heartbeat datagrams and runs the thread that receives them. The Heartbeat constructor
 * starts a UDPThread. Its work() binds one non-blocking IPv6 UDP socket to the heartbeat port and
 * joins ff02::1 on each adapter the sink lists. It then alternates drain() with a 100 ms wait
 * until requestStop() is called. drain() reads at most 64 datagrams per wake and parses each with
 * parseHeartbeat. It passes each valid record to the sink on this thread and tallies everything in
 * the owner's atomic Counts.
 */
#include "fwupdate/workgroup/wg_heartbeat.h"

#include "fwupdate/workgroup/wg_adapters.h"
#include "fwupdate/workgroup/wg_message.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace WG {

namespace {

constexpr size_t kShortNameOffset = 52;
constexpr size_t kShortNameLength = 16;
constexpr size_t kIdTextOffset = 68;
constexpr size_t kIdTextLength = 64; // bytes, up to the status word at 132
constexpr size_t kCountAOffset = 152;
constexpr size_t kLinksOffset = 156;
constexpr size_t kLinkSize = 12;
// 156 plus one 12-byte entry: count A at 152 is only read when at least one list A entry fits.
constexpr size_t kListAMinLength = 168;
// ff02::1, all nodes on the link.
constexpr uint8_t kAllNodes[16] = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// Up to count entries from `at`, as far as the datagram holds them.
std::vector<HeartbeatLink> readLinks(const uint8_t* d, size_t length, size_t at, size_t count)
{
    std::vector<HeartbeatLink> links;
    // Stops after count entries or when the next 12-byte entry would pass the end, so a cut
    // datagram gives a shorter list rather than a read past its end.
    for (size_t i = 0; i < count && at + kLinkSize <= length; ++i, at += kLinkSize)
        links.push_back({readUint16BE(d, at), readUint16BE(d, at + 2), readUint64BE(d, at + 4)});
    return links;
}

} // namespace

std::string heartbeatAddressText(const uint8_t address[16])
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // Sixteen bytes give 8 groups of 4 digits (32 characters) plus 7 colons, which is 39
    // characters.
    text.reserve(39);
    for (size_t i = 0; i < 16; ++i) {
        // A colon goes before every even byte except the first, and zeros are never compressed:
        // ff02::1 becomes "ff02:0000:0000:0000:0000:0000:0000:0001".
        if (i > 0 && i % 2 == 0)
            text += ':';
        text += digits[address[i] >> 4];
        text += digits[address[i] & 15];
    }
    return text;
}

bool parseHeartbeat(
    const uint8_t* d, size_t length, const uint8_t senderAddress[16], uint32_t senderScope, HeartbeatInfo* out)
{
    // Every fixed field read below lies under 152, so once this check passes all of them are
    // within the datagram.
    if (length < kHeartbeatMinLength || std::memcmp(d, "VWMP", 4) != 0)
        return false;
    HeartbeatInfo r;
    r.modelCode = readUint16BE(d, 20);
    r.announcedWord = readUint16BE(d, 24);
    r.word26 = readUint16BE(d, 26);
    r.value28 = readUint32BE(d, 28);
    r.deviceId = readUint64BE(d, 36);
    r.mac = r.deviceId >> 16;
    r.workgroupId = readUint64BE(d, 44);
    r.statusWord = readUint16BE(d, 132);
    r.sessionPort = readUint16BE(d, 134);
    r.word136 = readUint16BE(d, 136);
    r.byte138 = d[138];
    r.word140 = readUint16BE(d, 140);
    r.value144 = readUint64BE(d, 144);

    size_t n = 0;
    // The name ends at the first zero byte or after 16 bytes, so an unterminated name keeps all
    // 16.
    while (n < kShortNameLength && d[kShortNameOffset + n] != 0)
        ++n;
    r.shortName = QString::fromLatin1(reinterpret_cast<const char*>(d + kShortNameOffset), static_cast<int>(n));
    std::u16string id;
    // Takes byte pairs from 68 to 131, low byte first, so there are at most 32 UTF-16 units. For
    // example, bytes 0x41 0x00 give 'A'. A zero unit ends the text.
    for (size_t at = kIdTextOffset; at + 1 < kIdTextOffset + kIdTextLength; at += 2) {
        const char16_t c = static_cast<char16_t>(d[at] | d[at + 1] << 8);
        if (c == 0)
            break;
        id += c;
    }
    r.deviceIdText = QString::fromUtf16(id.data(), static_cast<int>(id.size()));
    r.addressText = heartbeatAddressText(senderAddress);
    r.scopeId = senderScope;

    if (length >= kListAMinLength && d[kCountAOffset] > 0)
        r.linksA = readLinks(d, length, kLinksOffset, d[kCountAOffset]);
    // Count B sits right after the list A entries actually read, and its entries start 4 bytes
    // later. With 2 A entries, count B is at 180 and the entries start at 184. With no A entries,
    // count B is read at 156.
    const size_t countB = kLinksOffset + kLinkSize * r.linksA.size();
    if (length >= countB + 4 && d[countB] > 0)
        r.linksB = readLinks(d, length, countB + 4, d[countB]);
    *out = std::move(r);
    return true;
}

// ---------------------------------------------------------------------------

UDPThread::UDPThread(Heartbeat* owner)
    : m_owner(owner)
{
}

void UDPThread::requestStop()
{
    // The flag is set under the same lock the wait uses, so the notify cannot slip between the
    // waiter's check and its sleep.
    std::lock_guard<std::mutex> guard(m_lock);
    m_stop = true;
    m_wake.notify_all();
}

bool UDPThread::sleepUnlessStopped()
{
    std::unique_lock<std::mutex> guard(m_lock);
    // Returns after 100 ms or as soon as the flag is set. The predicate absorbs spurious wakeups,
    // and a false result ends the loop in work().
    m_wake.wait_for(guard, std::chrono::milliseconds(kHeartbeatWakeMs), [this] { return m_stop; });
    return !m_stop;
}

void UDPThread::drain(int fd)
{
    Heartbeat::Counts& counts = m_owner->m_counts;
    ++counts.drains;
    uint8_t buffer[kHeartbeatBufferSize];
    for (int i = 0; i < kHeartbeatReadsPerWake; ++i) {
        sockaddr_in6 from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n
            = recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLength);
        // EINTR is retried and uses up one of the 64 reads. EAGAIN or EWOULDBLOCK means nothing
        // waits and ends the drain without counting an error. Any other error is counted and also
        // ends it.
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                ++counts.errors;
            return;
        }
        HeartbeatInfo record;
        // A datagram longer than the buffer is cut by the kernel: what
        // arrived is all there is to read.
        if (!parseHeartbeat(buffer, static_cast<size_t>(n), from.sin6_addr.s6_addr, from.sin6_scope_id, &record)) {
            ++counts.dropped;
            continue;
        }
        // The sink runs on this thread, so a slow onHeartbeat delays the reading of the datagrams
        // behind it.
        m_owner->m_sink->onHeartbeat(record);
        ++counts.handed;
    }
}

void UDPThread::work()
{
    Heartbeat::Counts& counts = m_owner->m_counts;
    // If creating or binding the socket fails, the thread ends with bound still false and the sink
    // is never called.
    const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0)
        return;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    any.sin6_port = htons(kHeartbeatPort);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
        ::close(fd);
        return;
    }
    counts.bound = true;

    std::vector<uint32_t> joined;
    if (Ipv6AdapterList* adapters = m_owner->m_sink->adapterList()) {
        for (size_t i = 0; i < adapters->count(); ++i) {
            const auto entry = adapters->at(i);
            if (!entry)
                break;
            ipv6_mreq group{};
            std::memcpy(group.ipv6mr_multiaddr.s6_addr, kAllNodes, 16);
            group.ipv6mr_interface = entry->interfaceIndex;
            // Only joins that succeeded are remembered, so only those groups are left on the way
            // out.
            if (setsockopt(fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &group, sizeof group) == 0)
                joined.push_back(entry->interfaceIndex);
        }
    }
    counts.joined = static_cast<uint32_t>(joined.size());

    // The socket is drained once before the first wait, and no drain follows the wait that sees
    // the stop.
    do
        drain(fd);
    while (sleepUnlessStopped());

    for (uint32_t index : joined) {
        ipv6_mreq group{};
        std::memcpy(group.ipv6mr_multiaddr.s6_addr, kAllNodes, 16);
        group.ipv6mr_interface = index;
        setsockopt(fd, IPPROTO_IPV6, IPV6_LEAVE_GROUP, &group, sizeof group);
    }
    ::close(fd);
}

// ---------------------------------------------------------------------------

Heartbeat::Heartbeat(HeartbeatSinkIF* sink, QObject* parent)
    : QObject(parent)
    , m_sink(sink)
    , m_thread(std::make_unique<UDPThread>(this))
{
    // The thread starts inside the constructor, so the sink may see adapterList() and
    // onHeartbeat() calls before the constructor returns.
    m_thread->start(QThread::InheritPriority);
}

Heartbeat::~Heartbeat()
{
    m_thread->requestStop();
    // Joining waits for any drain in progress, including a sink call, so the sink must outlive
    // this object.
    m_thread->join();
}

} // namespace WG
