/*
 * Simulates a networked unit for tests that answers a line-based text protocol over TCP. start
 * loads a parameter layout, builds the device, parameter and meter handlers that each client's
 * server session uses, binds a listening socket and runs loop on its own thread. Each round, loop
 * polls the listener, an eventfd used to wake it, and every client; it reads and answers complete
 * lines, then sends queued runmode changes, parameter-change notifies and meter lines. The
 * test-control methods are called from other threads and only set fields under m_lock, often
 * calling wake so the loop acts at once rather than after its 20 ms poll period. Connections and
 * lingering descriptors are used by the loop thread, and by stop once that thread has joined.
 */
#include "tests/sim/sim_unit.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sstream>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace simtest {

namespace {

// Longest request line we hold; a client that sends more without a line
// feed is cut off.
constexpr size_t kMaxLine = 8192;
// How long a slow parameter read holds each request: well inside a client's
// wait for one reply.
constexpr int64_t kReadStepMs = 500;

// Closes the descriptor if it is open and marks it -1, so a second call, from the destructor or
// from stop, does nothing.
void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Wraps text in double quotes and puts a backslash before each quote and backslash; for example
// a"b becomes "a\"b".
std::string quoteText(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

} // namespace

// Uses the steady clock, so wall-clock changes do not move deadlines; every hold, stall and due
// time in this file is compared against this value.
int64_t simNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The configured devInfo map is checked first, so a configured entry overrides the built-in
// productname, unitid and mac answers; any other tag gives SCP_E_INDEX.
JResult SimDevice::deviceInfo(int32_t, SCP::ScpText& data, const SCP::ScpText& tag)
{
    const std::string t = toUtf8(tag);
    const auto configured = m_config.devInfo.find(t);
    if (configured != m_config.devInfo.end())
        fromUtf8(data, configured->second);
    else if (t == "productname")
        fromUtf8(data, m_config.model);
    else if (t == "unitid")
        fromUtf8(data, m_config.unitId);
    else if (t == "mac")
        fromUtf8(data, m_config.mac);
    else
        return SCP::SCP_E_INDEX;
    return SCP::SCP_OK;
}

// For runmode, the live callback, when set, wins over any configured devStatus value; without a
// callback a configured value is used, and a runmode with neither falls back to "normal".
JResult SimDevice::deviceStatus(int32_t, SCP::ScpText& data, const SCP::ScpText& tag)
{
    if (m_runmode && toUtf8(tag) == "runmode") {
        fromUtf8(data, m_runmode());
        return SCP::SCP_OK;
    }
    const auto configured = m_config.devStatus.find(toUtf8(tag));
    if (configured != m_config.devStatus.end()) {
        fromUtf8(data, configured->second);
        return SCP::SCP_OK;
    }
    if (toUtf8(tag) != "runmode")
        return SCP::SCP_E_INDEX;
    fromUtf8(data, "normal");
    return SCP::SCP_OK;
}

// Strips one pair of surrounding quotes, then passes the same text to the unit's log hook and then
// to the config hook; the event is acknowledged in every case.
JResult SimDevice::event(int32_t, const SCP::ScpText& eventId, const SCP::ScpText& data)
{
    std::string text = toUtf8(data);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
    if (m_unitEvent)
        m_unitEvent(toUtf8(eventId), text);
    if (m_config.onEvent)
        m_config.onEvent(toUtf8(eventId), text);
    return SCP::SCP_OK;
}

// Removes one pair of surrounding quotes, then compares the address with the configured meter
// names in order; the first match gives the index, and no match sets -1.
JResult SimMeter::indexOf(int32_t& meterIndex, const SCP::ScpText& address)
{
    std::string a = toUtf8(address);
    if (a.size() >= 2 && a.front() == '"' && a.back() == '"')
        a = a.substr(1, a.size() - 2);
    for (size_t i = 0; i < m_config.meters.size(); ++i) {
        if (m_config.meters[i] == a) {
            meterIndex = static_cast<int32_t>(i);
            return SCP::SCP_OK;
        }
    }
    meterIndex = -1;
    return SCP::SCP_E_INDEX;
}

// Rejects any index outside the configured meter list.
JResult SimMeter::nameOf(SCP::ScpText& address, int32_t meterIndex)
{
    if (meterIndex < 0 || static_cast<size_t>(meterIndex) >= m_config.meters.size())
        return SCP::SCP_E_INDEX;
    fromUtf8(address, m_config.meters[static_cast<size_t>(meterIndex)]);
    return SCP::SCP_OK;
}

JResult SimMeter::getMeterCount(int32_t& count)
{
    count = static_cast<int32_t>(m_config.meters.size());
    return SCP::SCP_OK;
}

// Per-client state owned by m_connections; the destructor closes fd unless release has moved it to
// the lingering list and set it to -1.
struct SimUnit::Connection {
    int fd = -1;
    std::unique_ptr<SCP::ScpServerSession> session;
    std::string input;
    bool metering = false; // an mtrstart holds
    // The earliest time at which the next burst of meter lines may go to this client.
    int64_t nextMeterMs = 0;
    bool readSlowed = false; // a slow read held one of its requests
    int64_t readHeldUntilMs = 0; // the request at the head is held until then
    ~Connection() { closeFd(fd); }
};

SimUnit::SimUnit() = default;

SimUnit::~SimUnit()
{
    stop();
}

// Order matters: the layout must load before the parameter handler wraps m_memory, and the device
// and runmode must exist before the loop thread starts answering. why is written on a socket
// failure, so it must not be null.
JResult SimUnit::start(const SimUnitConfig& config, std::string* why)
{
    m_config = config;
    JResult rc = m_memory.loadFile(config.layoutPath, why);
    if (rc < 0)
        return rc;
    m_parameter = std::make_unique<SimParameter>(m_memory, SOURCE_LINK);
    m_device = std::make_unique<SimDevice>(m_config);
    {
        // The first runmode comes from a configured devStatus runmode when there is one, otherwise
        // "normal".
        const auto configured = m_config.devStatus.find("runmode");
        std::lock_guard<std::mutex> guard(m_lock);
        m_runmode = configured != m_config.devStatus.end() ? configured->second : "normal";
    }
    // The device reads runmode through this callback, so devstatus answers follow the switches
    // made by answerUpdateMode and applyModeSwitches.
    m_device->setRunmode([this] { return runmode(); });
    if (!m_config.logFiles.empty()) {
        m_log = std::make_unique<SimDeviceLog>(
            m_config.logFiles, m_config.logItemMs, m_config.address, m_config.tftpTimings);
        // Events that reach the device are also recorded in the simulated log, so later LISTITEM
        // reads of log lists include them.
        m_device->setUnitEvent([this](const std::string& id, const std::string& data) { m_log->event(id, data); });
    }

    // Non-blocking, so that acceptAll can drain pending connections until accept fails.
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    const int on = 1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(config.port);
    // A failure in socket creation, address parsing, SO_REUSEADDR, bind or listen closes both
    // descriptors and reports the address, port and errno text.
    if (m_listen < 0 || m_wake < 0 || ::inet_pton(AF_INET, config.address.c_str(), &sa.sin_addr) != 1
        || ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0
        || ::bind(m_listen, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(m_listen, 8) != 0) {
        *why = "cannot listen on " + config.address + ":" + std::to_string(config.port) + ": " + strerror(errno);
        closeFd(m_listen);
        closeFd(m_wake);
        return SCP::SCP_E_FAIL;
    }
    // Reads the bound port back, so a configured port of 0 leaves the port the kernel chose in
    // m_port.
    socklen_t length = sizeof sa;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&sa), &length);
    m_port = ntohs(sa.sin_port);
    // Cleared before the thread starts, so that a start after stop runs the loop again.
    m_stop = false;
    m_thread = std::thread([this] { loop(); });
    return 0;
}

// Joins the loop thread before touching connections, because only that thread uses them while it
// runs; every lingering socket is then closed, whatever its due time.
void SimUnit::stop()
{
    if (m_thread.joinable()) {
        m_stop = true;
        wake();
        m_thread.join();
    }
    m_connections.clear();
    closeLingering(true);
    m_log.reset();
    closeFd(m_listen);
    closeFd(m_wake);
}

SimUnitStats SimUnit::stats() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_stats;
}

// The write is tagged with the local source, unlike writes that come through the session; wake
// makes the loop look for the change without waiting out the poll period.
JResult SimUnit::setLocal(const std::string& path, int32_t x, int32_t y, const JLIB::JVariant& value)
{
    const int32_t index = m_memory.indexOfPath(path);
    if (index < 0)
        return MMS::MMS_E_PATH;
    const JResult rc = m_memory.write(SimCell{index, x, y}, value, SOURCE_LOCAL);
    wake();
    return rc;
}

// Requests are held, not dropped, until this time; handleLines checks it for each line, and the 20
// ms poll period limits how late they resume.
void SimUnit::stall(int milliseconds)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_stallUntilMs = simNowMs() + milliseconds;
}

// The next answered line gets an ERROR reply; handleLines clears the flag once a line has used it.
void SimUnit::errorNext()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_errorNext = true;
}

// One-shot: the next sendLine sends only the first half of its bytes and then drops that client.
void SimUnit::closeMidLine()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_closeMid = true;
}

void SimUnit::splitLines(bool on)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_split = on;
}

// While on, update-mode sets are acknowledged and counted, but runmode never changes.
void SimUnit::fwModeSilent(bool on)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_fwModeSilent = on;
}

// A negative value becomes 0, and 0 puts the runmode notify straight into the reply.
void SimUnit::fwModeLate(int ms)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_fwModeLateMs = std::max(ms, 0);
}

// Delays before a requested switch to update (on) or to normal (off) takes effect; negative values
// become 0.
void SimUnit::modeDelay(int onMs, int offMs)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_modeOnDelayMs = std::max(onMs, 0);
    m_modeOffDelayMs = std::max(offMs, 0);
}

// Pulls each queued switch's due time back to now, so applyModeSwitches releases all of them in
// order on the next round; with the delays zeroed, later requests switch at once.
void SimUnit::releaseModeSwitches()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_modeOnDelayMs = 0;
        m_modeOffDelayMs = 0;
        const int64_t now = simNowMs();
        for (ModeSwitch& change : m_modeSwitches)
            change.dueMs = std::min(change.dueMs, now);
    }
    wake();
}

// While on, a second client is reset at accept time, and a closed client's socket lingers
// closeLagMs before it is closed, still counting as busy; turning it off zeroes the lag.
void SimUnit::oneLink(bool on, int closeLagMs)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_oneLink = on;
    m_closeLagMs = on ? std::max(closeLagMs, 0) : 0;
}

// wake lets held lines be checked again now rather than after the poll period.
void SimUnit::slowRead(bool on)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_slowRead = on;
    }
    wake();
}

std::string SimUnit::runmode() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_runmode;
}

// Queues a runmode notify that is already due; pushLateNotifies sends it to every client on the
// next round.
void SimUnit::reportRunmode()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lateNotifies.push_back({simNowMs(), "NOTIFY devstatus runmode \"" + m_runmode + "\"\n"});
    }
    wake();
}

// While silent, incoming lines are read and thrown away, and no notifies, late notifies or meter
// lines are sent; late ones stay queued.
void SimUnit::goSilent(bool on)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_silent = on;
}

// The loop closes every client on its next round; a normal close sends FIN.
void SimUnit::closeAll()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_closeAll = true;
    }
    wake();
}

// Like closeAll, but the loop first sets a zero linger on each socket.
void SimUnit::resetAll()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_reset = true;
    }
    wake();
}

// Used by pushMeters when movingMeters is off.
void SimUnit::setMeterLevel(uint8_t level)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_meterLevel = level;
}

// Adds one to the eventfd counter so that a waiting poll returns; write errors, including a full
// counter, are ignored.
void SimUnit::wake()
{
    if (m_wake >= 0) {
        const uint64_t one = 1;
        (void)!::write(m_wake, &one, sizeof one);
    }
}

// Each round rebuilds the poll set with the listener at 0, the eventfd at 1 and connection i at i
// + 2; the loop below relies on this layout.
void SimUnit::loop()
{
    while (!m_stop) {
        std::vector<pollfd> fds;
        fds.push_back({m_listen, POLLIN, 0});
        fds.push_back({m_wake, POLLIN, 0});
        for (const auto& c : m_connections)
            fds.push_back({c->fd, POLLIN, 0});
        // A short period so that a stall ends on time.
        ::poll(fds.data(), fds.size(), 20);
        // Drains the eventfd counter; otherwise poll would keep returning at once.
        if (fds[1].revents & POLLIN) {
            uint64_t drained;
            (void)!::read(m_wake, &drained, sizeof drained);
        }
        if (fds[0].revents & POLLIN)
            acceptAll();
        // Takes and clears the one-shot close and reset requests in one step under the lock, so a
        // request made later in the round waits for the next one.
        bool closeAll = false;
        bool reset = false;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            std::swap(closeAll, m_closeAll);
            std::swap(reset, m_reset);
        }
        if (reset) {
            // A zero linger makes close send RST instead of FIN.
            const linger hard{1, 0};
            for (const auto& c : m_connections)
                ::setsockopt(c->fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            closeAll = true;
        }
        // Every connection is visited even without new input, because held or stalled lines in its
        // buffer must be tried again; fds is erased at the same index so that i + 2 still matches.
        for (size_t i = 0; i < m_connections.size();) {
            Connection& c = *m_connections[i];
            // Connections accepted this round have no poll entry; the size and fd checks make them
            // count as not readable.
            const bool readable = i + 2 < fds.size() && fds[i + 2].fd == c.fd && (fds[i + 2].revents != 0);
            bool keep = !closeAll;
            if (keep && readable)
                keep = readFrom(c);
            if (keep)
                keep = handleLines(c);
            if (keep) {
                ++i;
            } else {
                release(m_connections[i]);
                m_connections.erase(m_connections.begin() + static_cast<std::ptrdiff_t>(i));
                fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i) + 2);
            }
        }
        // These steps run after request handling, so within a round replies go out before
        // notifies.
        applyModeSwitches();
        closeLingering(false);
        pushNotifies();
        pushLateNotifies();
        pushMeters();
        std::lock_guard<std::mutex> guard(m_lock);
        m_stats.connections = m_connections.size();
    }
}

// Takes at most 16 connections per round, so existing clients still get answers; the non-blocking
// accept fails when none are waiting.
void SimUnit::acceptAll()
{
    for (int n = 0; n < 16; ++n) {
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        bool oneLink;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            oneLink = m_oneLink;
        }
        // Lingering sockets also count as the one link, so a reconnect within the close lag is
        // refused too.
        if (oneLink && (!m_connections.empty() || !m_lingering.empty())) {
            // Busy with its one link: a reset, as from a unit with no
            // socket left.
            const linger hard{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            ::close(fd);
            continue;
        }
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        c->session = std::make_unique<SCP::ScpServerSession>(m_device.get(), m_parameter.get(), &m_meter, 0);
        // A session that fails init is discarded, and the Connection destructor closes its
        // descriptor.
        if (c->session->init(1) < 0)
            continue;
        m_connections.push_back(std::move(c));
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_stats.accepted;
    }
}

// Reads up to 64 chunks of 4096 bytes per round. Returns false, which drops the client, on end of
// stream, on a hard error, or once more than 16 * kMaxLine (131072) bytes are buffered; returns
// true when the socket would block or after 64 reads.
bool SimUnit::readFrom(Connection& c)
{
    char buffer[4096];
    for (int n = 0; n < 64; ++n) {
        const ssize_t got = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (got > 0) {
            c.input.append(buffer, static_cast<size_t>(got));
            if (c.input.size() > 16 * kMaxLine)
                return false;
            continue;
        }
        if (got == 0)
            return false;
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }
    return true;
}

// Handles the complete lines in order. A slow-read hold or a stall returns true and leaves the
// line at the head of the buffer for a later round; a partial line longer than kMaxLine drops the
// client.
bool SimUnit::handleLines(Connection& c)
{
    for (;;) {
        const size_t end = c.input.find('\n');
        if (end == std::string::npos)
            return c.input.size() <= kMaxLine;
        if (holdSlowRead(c, c.input.substr(0, end)))
            return true;
        bool silent, error;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_stallUntilMs > simNowMs())
                return true; // held until the stall ends
            silent = m_silent;
            error = m_errorNext;
            // The error flag is used up only when the unit is not silent: a silent unit throws the
            // line away, so the error waits for the first line that is actually answered.
            m_errorNext = m_errorNext && silent;
        }
        // Kept with its line feed, and any carriage return, because the session is given the whole
        // line.
        const std::string line = c.input.substr(0, end + 1);
        c.input.erase(0, end + 1);
        if (silent)
            continue;
        countWord(line);
        // The hook sees the line without its trailing CR/LF; a true result swallows the request
        // with no reply, so it is counted by its first word but not in lines.
        if (m_config.dropRequest && m_config.dropRequest(line.substr(0, line.find_last_not_of("\r\n") + 1)))
            continue;
        std::string reply;
        if (error) {
            // Refused as the server refuses a request: its own elements echoed.
            reply = "ERROR " + line.substr(0, line.find_last_not_of("\r\n") + 1) + "\n";
        } else if (!answerOwnWords(c, line, &reply)) {
            std::vector<uint8_t> out;
            c.session->receive(reinterpret_cast<const uint8_t*>(line.data()), line.size(), out);
            reply.assign(out.begin(), out.end());
        }
        {
            std::lock_guard<std::mutex> guard(m_lock);
            ++m_stats.lines;
        }
        // An empty reply sends nothing; a failed send drops the client.
        if (!reply.empty() && !sendLine(c, reply))
            return false;
    }
}

// Reads the split and close-mid switches once per call; returns false when the caller should drop
// the client.
bool SimUnit::sendLine(Connection& c, const std::string& bytes)
{
    bool split, closeMid;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        split = m_split;
        closeMid = m_closeMid;
        m_closeMid = false;
    }
    // Integer half: a 9-byte line is sent as 4 bytes and then 5.
    const size_t half = bytes.size() / 2;
    auto sendAll = [&](const char* data, size_t length) {
        // Bounded: a client that reads nothing for 2 s is dropped.
        const int64_t deadline = simNowMs() + 2000;
        while (length > 0) {
            const ssize_t n = ::send(c.fd, data, length, MSG_NOSIGNAL);
            if (n > 0) {
                data += n;
                length -= static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return false;
            if (simNowMs() > deadline)
                return false;
            pollfd p{c.fd, POLLOUT, 0};
            ::poll(&p, 1, 10);
        }
        return true;
    };
    // The half-sent line is abandoned and false makes the caller drop the client, which is left
    // with a cut-off line.
    if (closeMid) {
        sendAll(bytes.data(), half);
        return false;
    }
    // Two sends 20 ms apart, so the client sees the line arrive in two reads; a one-byte reply has
    // half 0 and is sent whole.
    if (split && half > 0) {
        if (!sendAll(bytes.data(), half))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return sendAll(bytes.data() + half, bytes.size() - half);
    }
    return sendAll(bytes.data(), bytes.size());
}

// Sends each changed cell reported for the link source as a NOTIFY set line to every client; a
// client whose send fails is released and removed.
void SimUnit::pushNotifies()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_silent)
            return;
    }
    SimCell cell;
    // Bounded per round so requests keep being answered under a flood.
    for (size_t n = 0; n < m_memory.cellCount() && m_memory.nextChanged(SOURCE_LINK, &cell); ++n) {
        const SimParam& p = m_memory.params()[static_cast<size_t>(cell.index)];
        const std::string value = m_memory.valueText(cell);
        const bool text = p.type == MMS::PARAM_STRING;
        // The value appears twice: quoted only for string parameters, then always quoted; for
        // example a numeric 5 gives ... 5 "5".
        const std::string line = "NOTIFY set " + p.address + " " + std::to_string(cell.x) + " " + std::to_string(cell.y)
            + " " + (text ? quoteText(value) : value) + " " + quoteText(value) + "\n";
        for (size_t i = 0; i < m_connections.size();) {
            // The time is taken before the send and recorded only if the send succeeds.
            const int64_t sentNs = simNowNs();
            if (sendLine(*m_connections[i], line)) {
                std::lock_guard<std::mutex> guard(m_lock);
                ++m_stats.notifies;
                m_stats.lastNotifyNs = sentNs;
                ++i;
            } else {
                release(m_connections[i]);
                m_connections.erase(m_connections.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
}

// Moves on only when the current client stays; a removed client's place is taken by the next one.
void SimUnit::sendToAll(const std::string& line)
{
    for (size_t i = 0; i < m_connections.size();) {
        if (sendLine(*m_connections[i], line)) {
            ++i;
        } else {
            release(m_connections[i]);
            m_connections.erase(m_connections.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

// Due lines are collected under the lock and sent after it is released, because sendLine takes
// m_lock itself. While silent nothing is removed, so queued lines go out once the unit speaks
// again.
void SimUnit::pushLateNotifies()
{
    std::vector<std::string> due;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_silent)
            return;
        const int64_t now = simNowMs();
        for (auto it = m_lateNotifies.begin(); it != m_lateNotifies.end();) {
            if (it->dueMs > now) {
                ++it;
                continue;
            }
            due.push_back(it->line);
            it = m_lateNotifies.erase(it);
        }
    }
    for (const std::string& line : due) {
        sendToAll(line);
    }
}

namespace {

// The words of a request line, split at blanks (quotes are not needed by
// the words the unit answers itself).
std::vector<std::string> wordsOf(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    // Keeps at most 8 words and ignores the rest.
    for (std::string w; in >> w && words.size() < 8;)
        words.push_back(w);
    return words;
}

bool sameWord(const std::string& a, const char* b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

} // namespace

// Returns true to hold the head line. The first look at an eligible get, one whose path does not
// start with either of the two excluded prefixes, starts a kReadStepMs hold; later looks keep
// holding until the hold ends or slowRead is turned off, then clear it and let the line through,
// so each held get waits about 500 ms.
bool SimUnit::holdSlowRead(Connection& c, const std::string& line)
{
    const int64_t now = simNowMs();
    bool slow;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        slow = m_slowRead;
    }
    // A running hold belongs to the current head line, because a held line is not removed from the
    // buffer.
    if (c.readHeldUntilMs != 0) {
        if (slow && c.readHeldUntilMs > now)
            return true;
        c.readHeldUntilMs = 0; // this request's hold is over
        return false;
    }
    if (!slow)
        return false;
    const std::vector<std::string> w = wordsOf(line);
    if (w.size() < 2 || !sameWord(w[0], "get") || strncasecmp(w[1].c_str(), "IO:Current/Dev/QuillonFW", 24) == 0
        || strncasecmp(w[1].c_str(), "IO:Current/Dev/QuillonDante", 27) == 0)
        return false;
    // slowReads counts connections that were ever slowed, not the requests that were held.
    if (!c.readSlowed) {
        c.readSlowed = true;
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_stats.slowReads;
    }
    c.readHeldUntilMs = now + kReadStepMs;
    return true;
}

// Counts by the first word exactly as sent, so words that differ only in case are counted
// separately.
void SimUnit::countWord(const std::string& line)
{
    const std::vector<std::string> words = wordsOf(line);
    if (words.empty())
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_stats.words[words[0]];
}

// Answers set and get of the update-mode path and set of the two progress paths, echoing w[2] and
// w[3] as given; anything else returns false and goes to the session.
bool SimUnit::answerUpdateMode(const std::vector<std::string>& w, std::string* reply)
{
    static const char* const kMode = "IO:Current/Dev/QuillonFWUpdateMode";
    static const char* const kProgress[]
        = {"IO:Current/Dev/QuillonFWUpdateProgress", "IO:Current/Dev/QuillonDanteUpdateProgress"};
    if (w.size() < 4 || (!sameWord(w[0], "set") && !sameWord(w[0], "get")))
        return false;
    const bool set = sameWord(w[0], "set");
    const std::string head = w[1] + " " + w[2] + " " + w[3];
    if (sameWord(w[1], kMode)) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!set) {
            *reply = "OK get " + head + " " + (m_runmode == "update" ? "1" : "0") + "\n";
            return true;
        }
        if (w.size() < 5)
            return false;
        *reply = "OK set " + head + " " + w[4] + "\n";
        // Any value other than "1" is counted as, and requests, a switch to normal.
        ++(w[4] == "1" ? m_stats.fwModeOn : m_stats.fwModeOff);
        if (m_fwModeSilent)
            return true;
        const std::string mode = w[4] == "1" ? "update" : "normal";
        const int delay = mode == "update" ? m_modeOnDelayMs : m_modeOffDelayMs;
        // A switch is immediate only when no delay applies and nothing is queued, so it cannot
        // overtake a delayed switch.
        if (delay == 0 && m_modeSwitches.empty()) {
            m_runmode = mode;
            const std::string notify = "NOTIFY devstatus runmode \"" + m_runmode + "\"\n";
            // The notify is either queued for later or appended to the reply, so that it follows
            // the OK in the same send.
            if (m_fwModeLateMs > 0)
                m_lateNotifies.push_back({simNowMs() + m_fwModeLateMs, notify});
            else
                *reply += notify;
            return true;
        }
        // Never before a switch asked for earlier.
        int64_t due = simNowMs() + delay;
        if (!m_modeSwitches.empty())
            due = std::max(due, m_modeSwitches.back().dueMs);
        m_modeSwitches.push_back({due, mode});
        return true;
    }
    for (const char* progress : kProgress) {
        if (set && w.size() >= 5 && sameWord(w[1], progress)) {
            *reply = "OK set " + head + " " + w[4] + "\n";
            return true;
        }
    }
    return false;
}

// Takes the queued switches whose time has come, in order; runmode becomes the last of them, and
// each one is announced to every client outside the lock, because sending takes it.
void SimUnit::applyModeSwitches()
{
    std::vector<std::string> modes;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const int64_t now = simNowMs();
        size_t n = 0;
        for (; n < m_modeSwitches.size() && m_modeSwitches[n].dueMs <= now; ++n)
            modes.push_back(m_modeSwitches[n].runmode);
        m_modeSwitches.erase(m_modeSwitches.begin(), m_modeSwitches.begin() + static_cast<std::ptrdiff_t>(n));
        if (!modes.empty())
            m_runmode = modes.back();
    }
    for (const std::string& mode : modes) {
        const std::string line = "NOTIFY devstatus runmode \"" + mode + "\"\n";
        sendToAll(line);
    }
}

// With a close lag, the fd moves to the lingering list with its due time and is set to -1 so that
// the Connection destructor skips it; otherwise the destructor closes it when the caller erases
// the connection.
void SimUnit::release(std::unique_ptr<Connection>& c)
{
    int lag;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        lag = m_closeLagMs;
    }
    if (lag > 0 && c->fd >= 0) {
        m_lingering.push_back({c->fd, simNowMs() + lag});
        c->fd = -1;
    }
}

// all closes every lingering socket whatever its due time, as stop needs.
void SimUnit::closeLingering(bool all)
{
    const int64_t now = simNowMs();
    for (size_t i = 0; i < m_lingering.size();) {
        if (all || m_lingering[i].dueMs <= now) {
            ::close(m_lingering[i].fd);
            m_lingering.erase(m_lingering.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

// Returns true only when this function has set reply. mtrstart and mtrstop just set the metering
// flag and still go on to the session.
bool SimUnit::answerOwnWords(Connection& c, const std::string& line, std::string* reply)
{
    const std::vector<std::string> w = wordsOf(line);
    if (w.empty())
        return false;
    if (sameWord(w[0], "mtrstart"))
        c.metering = true; // the session answers; meters flow from now on
    else if (sameWord(w[0], "mtrstop"))
        c.metering = false;
    if (answerUpdateMode(w, reply))
        return true;
    // Words about log lists are answered from the simulated log; when answerLog returns false, the
    // line goes to the session.
    if (m_log && w.size() >= 2 && SimDeviceLog::answers(w[1]))
        return answerLog(w, reply);
    // A configured list replies with its three counts; an unknown list gets an ERROR that echoes
    // its name.
    if (sameWord(w[0], "LISTITEMNUM") && w.size() == 2) {
        const auto list = m_config.lists.find(w[1]);
        if (list == m_config.lists.end()) {
            *reply = "ERROR LISTITEMNUM " + w[1] + "\n";
        } else {
            const auto& n = list->second;
            *reply = "OK LISTITEMNUM " + w[1] + " " + std::to_string(n[0]) + " " + std::to_string(n[1]) + " "
                + std::to_string(n[2]) + "\n";
        }
        return true;
    }
    // The item text comes from the config callback when one is set, otherwise it is "<list> item
    // <index>"; atoi gives 0 for an index that is not a number.
    if (sameWord(w[0], "LISTITEM") && w.size() == 3) {
        if (m_config.lists.count(w[1]) == 0)
            *reply = "ERROR LISTITEM " + w[1] + " " + w[2] + "\n";
        else
            *reply = "OK LISTITEM " + w[1] + " " + w[2] + " "
                + quoteText(m_config.listItemText ? m_config.listItemText(w[1], std::atoi(w[2].c_str()))
                                                  : w[1] + " item " + w[2])
                + "\n";
        return true;
    }
    return false;
}

// Uses the same LISTITEMNUM and LISTITEM formats as configured lists, from the log's counts and
// items; any other word returns false.
bool SimUnit::answerLog(const std::vector<std::string>& w, std::string* reply)
{
    if (sameWord(w[0], "LISTITEMNUM") && w.size() == 2) {
        const auto n = m_log->count();
        *reply = "OK LISTITEMNUM " + w[1] + " " + std::to_string(n[0]) + " " + std::to_string(n[1]) + " "
            + std::to_string(n[2]) + "\n";
        return true;
    }
    std::string text;
    if (sameWord(w[0], "LISTITEM") && w.size() == 3) {
        if (m_log->item(w[1], std::atoi(w[2].c_str()), &text))
            *reply = "OK LISTITEM " + w[1] + " " + w[2] + " " + quoteText(text) + "\n";
        else
            *reply = "ERROR LISTITEM " + w[1] + " " + w[2] + "\n";
        return true;
    }
    return false;
}

namespace {

// A triangle from 80 to 124 (the upper part of the meters' scale), a second
// and a half per sweep, each item a little behind its neighbour.
uint8_t movingLevel(int64_t nowMs, size_t meter, uint32_t item)
{
    // Phase moves one step every 50 ms through 0 to 29, and meter m item k is shifted by 11m + 5k
    // steps; for example, phase 20 gives triangle 10 and level 110.
    const int64_t phase = (nowMs / 50 + static_cast<int64_t>(meter * 11 + item * 5)) % 30;
    const int64_t triangle = phase < 15 ? phase : 30 - phase;
    return static_cast<uint8_t>(80 + triangle * 3);
}

} // namespace

// For each client with metering on, every meterPeriodMs sends one line per meter that has items,
// each item as two lowercase hex digits; for example, level 100 with three items gives "NOTIFY mtr
// <name> level 64 64 64".
void SimUnit::pushMeters()
{
    uint8_t level = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_silent)
            return;
        level = m_meterLevel;
    }
    const int64_t now = simNowMs();
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < m_connections.size();) {
        Connection& c = *m_connections[i];
        bool keep = true;
        if (c.metering && now >= c.nextMeterMs) {
            c.nextMeterMs = now + m_config.meterPeriodMs;
            // Only meters that have both a name and an item count are sent; a failed send ends
            // this loop and drops the client.
            for (size_t m = 0; keep && m < m_config.meters.size() && m < m_config.meterItems.size(); ++m) {
                if (m_config.meterItems[m] == 0)
                    continue;
                std::string line = "NOTIFY mtr " + m_config.meters[m] + " level";
                for (uint32_t k = 0; k < m_config.meterItems[m]; ++k) {
                    const uint8_t item = m_config.movingMeters ? movingLevel(now, m, k) : level;
                    line += ' ';
                    line += kHex[item >> 4];
                    line += kHex[item & 15];
                }
                keep = sendLine(c, line + "\n");
                std::lock_guard<std::mutex> guard(m_lock);
                // Counted even when the send failed.
                ++m_stats.meterLines;
            }
        }
        if (keep) {
            ++i;
        } else {
            release(m_connections[i]);
            m_connections.erase(m_connections.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

} // namespace simtest
