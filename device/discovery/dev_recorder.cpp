/*
 * Turns the discovery engine's service reports into a table of units keyed by unit id and MAC.
 * onService parses each report with parseScpHost and then, under m_lock, hands it to record.
 * record keeps what each origin last announced in m_heard, the order in which keys claimed an
 * address in m_claims, present units in m_devices, and silent units' tick counts in m_ageing.
 * removeCheckTime runs on the timer between startAgeingTimer and stopAgeingTimer and drops units
 * that have been silent for m_ticks ticks. Units pushed out by an address conflict wait in m_heard
 * until placeEvictedUnits finds their address free and uncontested.
 */
#include "device/discovery/dev_recorder.h"

#include "device/layouts/dev_modeltypes.h"
#include "pbd/jlib/jlib_text.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <strings.h>

namespace Quil {

namespace {

// The announced service type must be exactly this many bytes and equal JSDP_SERVICE_TYPE_SCP byte
// for byte; no terminator is compared.
constexpr uint8_t kServiceTypeLength = 8;

// The string of one length byte and its characters at *at; false when it
// runs past the block.
bool takeString(const uint8_t* block, size_t size, size_t* at, std::string* out)
{
    if (*at >= size)
        return false;
    const size_t length = block[*at];
    // Written this way so that nothing can wrap, since *at < size is already known. For example,
    // with size 10 and *at 7, at most 2 characters remain, so a length byte of 3 fails.
    if (length > size - *at - 1)
        return false;
    out->assign(reinterpret_cast<const char*>(block + *at + 1), length);
    *at += 1 + length;
    return true;
}

// A model name with a device type; the name must match whole (an embedded
// NUL must not shorten it into a known name).
bool isKnownModel(const std::string& name)
{
    const ModelType type = modelTypeFromName(name.c_str());
    if (!modelTraits(type))
        return false;
    return std::strlen(modelNameOf(type)) == name.size();
}

// The maker's name in any case; an embedded NUL never matches.
bool isMaker(const std::string& name)
{
    const size_t length = std::strlen(kScpMaker);
    return name.size() == length && strncasecmp(name.c_str(), kScpMaker, length) == 0;
}

QString macText(const uint8_t mac[6])
{
    // 17 characters plus the terminator; passing the fixed length 17 to fromLatin1 leaves the NUL
    // out.
    char text[18];
    snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return QString::fromLatin1(text, 17);
}

void appendAddress(QByteArray* out, const VSockAddress& a)
{
    // The family goes first, so an IPv4 and an IPv6 address with the same leading bytes still give
    // different origins; any other family contributes only its family field.
    out->append(reinterpret_cast<const char*>(&a.family), sizeof a.family);
    if (a.family == VSOCK_FAMILY_IPV4)
        out->append(reinterpret_cast<const char*>(a.addr), 4);
    if (a.family == VSOCK_FAMILY_IPV6) {
        out->append(reinterpret_cast<const char*>(a.addr), 16);
        out->append(reinterpret_cast<const char*>(&a.scopeId), sizeof a.scopeId);
    }
}

// The engine keeps one record per sender and listening address.
QByteArray originOf(const JsdpService& service)
{
    // Sender and local address bytes are joined into one key for m_heard, so each sender on each
    // listening address has exactly one entry.
    QByteArray origin;
    appendAddress(&origin, service.senderAddress);
    appendAddress(&origin, service.localAddress);
    return origin;
}

} // namespace

QString deviceKey(const QString& unitId, const QString& mac)
{
    // macPartOfKey takes everything after the first '-', so this split relies on the unit id
    // carrying no '-'.
    return unitId + QLatin1Char('-') + mac;
}

QString macPartOfKey(const QString& key)
{
    const int minus = key.indexOf(QLatin1Char('-'));
    // A key without '-' yields an empty string, which equals no MAC that macText produces.
    return minus < 0 ? QString() : key.mid(minus + 1);
}

bool parseUnitId(const QString& text, uint16_t* id)
{
    // The prefix is compared after toUpper, so either case is accepted, and at least one digit
    // must follow it.
    if (text.size() < 2 || text.at(0).toUpper() != QLatin1Char(kUnitIdPrefix))
        return false;
    uint32_t value = 0;
    for (int i = 1; i < text.size(); ++i) {
        const int digit = jlib_hexDigit(text.at(i).unicode());
        if (digit < 0)
            return false;
        // value is at most 0xFFFF before each step, so value * 16 + 15 cannot overflow 32 bits;
        // five digits such as "10000" are refused at the fifth digit.
        value = value * 16 + static_cast<uint32_t>(digit);
        if (value > 0xFFFF) // refused, not cut to its low bits
            return false;
    }
    *id = static_cast<uint16_t>(value);
    return true;
}

bool parseScpHost(const JsdpService& service, ScpHostInfo* host)
{
    // Only IPv4 reports whose announced address is also IPv4 are taken.
    if (service.addressKind != JSDP_ADDRESS_KIND_IPV4 || service.announcedAddress.family != VSOCK_FAMILY_IPV4)
        return false;
    if (service.serviceTypeLength != kServiceTypeLength
        || std::memcmp(service.serviceType, JSDP_SERVICE_TYPE_SCP, kServiceTypeLength) != 0)
        return false;
    char address[VSOCK_ADDRESS_TEXT_MAX];
    if (vsock_addressToText(&service.announcedAddress, address, sizeof address) != VSOCK_OK)
        return false;

    // The clamp keeps takeString from ever looking past JSDP_MAX_PAYLOAD bytes, whatever
    // payloadLength says.
    const size_t size = std::min<size_t>(service.payloadLength, JSDP_MAX_PAYLOAD);
    size_t at = 0;
    std::string maker, model, unitId;
    // The payload is three length-prefixed strings in the order maker, model, unit id, the same
    // layout ownAnnouncement writes; any bytes after them are ignored.
    if (!takeString(service.payload, size, &at, &maker) || !takeString(service.payload, size, &at, &model)
        || !takeString(service.payload, size, &at, &unitId))
        return false;
    if (!isKnownModel(model) || !isMaker(maker))
        return false;
    uint16_t id = 0;
    const QString unitText = QString::fromUtf8(unitId.data(), int(unitId.size()));
    if (!parseUnitId(unitText, &id))
        return false;

    // macText writes lower case, so MACs in keys and in m_heard always compare in one case.
    host->mac = macText(service.mac);
    host->address = QString::fromLatin1(address);
    host->model = QString::fromLatin1(model.data(), int(model.size()));
    host->maker = QString::fromLatin1(maker.data(), int(maker.size()));
    host->unitId = unitText;
    host->id = id;
    return true;
}

ScpRecorder::ScpRecorder(QObject* parent)
    : QObject(parent)
    , m_timer(this)
{
}

ScpRecorder::~ScpRecorder()
{
    // The engine never calls a recorder that is gone (a no-op when it was
    // not subscribed).
    jsdp_unsubscribe(&ScpRecorder::onService, this);
}

ScpRecorder* ScpRecorder::instance()
{
    // The static lock lets concurrent first calls create only one recorder. The QPointer becomes
    // null once the application object deletes it; a later call then creates a new recorder if an
    // application exists, and returns null if none does.
    static std::mutex lock;
    static QPointer<ScpRecorder> recorder;
    std::lock_guard<std::mutex> guard(lock);
    QCoreApplication* app = QCoreApplication::instance();
    if (!recorder && app)
        recorder = new ScpRecorder(app); // owned by the application object
    return recorder.data();
}

void ScpRecorder::onService(const JsdpService* service, int alive, void* context)
{
    auto* self = static_cast<ScpRecorder*>(context);
    if (!service || !self)
        return;
    ScpHostInfo host;
    // Parsing happens before the lock is taken, so m_lock covers only the table updates.
    const bool isUnit = parseScpHost(*service, &host);
    std::lock_guard<std::mutex> guard(self->m_lock);
    // A non-zero alive is an announcement; zero means the engine reports that origin gone.
    if (isUnit)
        self->record(originOf(*service), host, alive != 0);
    else
        self->m_heard.remove(originOf(*service)); // that sender no longer announces a unit
}

void ScpRecorder::setAgeing(int tickMs, int ticks)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Zero or negative values fall back to the defaults.
    m_tickMs = tickMs > 0 ? tickMs : kDefaultAgeingTickMs;
    m_ticks = ticks > 0 ? ticks : kDefaultAgeingTicks;
}

JResult ScpRecorder::findDevice(const QString& key, DeviceEntry* entry) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_devices.constFind(key);
    if (it == m_devices.constEnd())
        return DEV_E_FAIL;
    if (entry)
        *entry = it.value();
    return DEV_OK;
}

QMap<QString, DeviceEntry> ScpRecorder::devices() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_devices;
}

QMap<QString, int> ScpRecorder::ageingCounts() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_ageing;
}

JResult ScpRecorder::startAgeingTimer()
{
    // This flag prevents a second connect, which would run removeCheckTime twice per timeout.
    if (m_timerRunning)
        return DEV_E_FAIL;
    connect(&m_timer, &QTimer::timeout, this, &ScpRecorder::removeCheckTime);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The interval is read only here, so a setAgeing after the timer starts has no effect
        // until the next start.
        m_timer.setInterval(m_tickMs);
    }
    m_timer.start();
    m_timerRunning = true;
    return DEV_OK;
}

JResult ScpRecorder::stopAgeingTimer()
{
    if (!m_timerRunning)
        return DEV_E_FAIL;
    m_timer.stop();
    disconnect(&m_timer, &QTimer::timeout, this, &ScpRecorder::removeCheckTime);
    m_timerRunning = false;
    return DEV_OK;
}

void ScpRecorder::clear()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // All four tables are emptied; m_claimOrder keeps counting up, so later claims still order
    // after earlier ones.
    m_devices.clear();
    m_ageing.clear();
    m_heard.clear();
    m_claims.clear();
}

void ScpRecorder::removeCheckTime()
{
    // Every tick adds one to each ageing count. With m_ticks of 3, a unit that starts at 0 reaches
    // 1, 2 and 3 and is removed on the third tick, unless addOrRefresh removed its count first.
    std::lock_guard<std::mutex> guard(m_lock);
    QStringList expired;
    for (auto it = m_ageing.begin(); it != m_ageing.end(); ++it)
        if (++it.value() >= m_ticks)
            expired.append(it.key());
    // Keys are collected first, so m_ageing is never erased from while it is being iterated.
    for (const QString& key : expired) {
        removeDevice(key);
        m_ageing.remove(key);
    }
    dropStaleClaims();
    // A removed unit may have freed an address that an evicted unit is waiting for.
    if (!expired.isEmpty())
        placeEvictedUnits();
}

void ScpRecorder::record(const QByteArray& origin, const ScpHostInfo& host, bool alive)
{
    if (alive) {
        const auto previous = m_heard.constFind(origin);
        // A move counts only when this same origin earlier announced a different address.
        const bool moved = previous != m_heard.constEnd() && previous.value().address != host.address;
        m_heard.insert(origin, host);
        // The claim is made before addOrRefresh, so claimedFirst already sees this announcement's
        // order.
        claim(host);
        if (!moved) {
            addOrRefresh(host);
            return;
        }
        // A host that left an address frees it for the unit it evicted
        // there, which never announces anything new; that unit comes first,
        // so that it takes its slot before a host with the same unit id.
        placeEvictedUnits(deviceKey(host.unitId, host.mac));
        addOrRefresh(host);
        // A second pass, with nothing excepted, places any other heard unit that this move set
        // free.
        placeEvictedUnits();
        return;
    }
    m_heard.remove(origin);
    // A unit still heard elsewhere (it moved to a new address, whose
    // announcements the engine holds apart) has not gone.
    const QString key = deviceKey(host.unitId, host.mac);
    const bool stillHeard = std::any_of(m_heard.cbegin(), m_heard.cend(),
        [&](const ScpHostInfo& other) { return deviceKey(other.unitId, other.mac) == key; });
    // Ageing starts only when no other origin still announces the same key.
    if (!stillHeard)
        startAgeing(host);
    // Losing this origin from m_heard may end the conflict that kept another heard unit out of the
    // table.
    placeEvictedUnits();
}

void ScpRecorder::placeEvictedUnits(const QString& except)
{
    const QList<ScpHostInfo> heard = m_heard.values();
    for (const ScpHostInfo& host : heard) {
        const QString key = deviceKey(host.unitId, host.mac);
        // A heard unit is placed only when it is not the excepted key, not already present, and
        // its address is held by no present unit.
        if (key == except || m_devices.contains(key) || !keyWithAddress(host.address).isEmpty())
            continue;
        if (!addressContested(host))
            addOrRefresh(host);
    }
}

bool ScpRecorder::addressContested(const ScpHostInfo& host) const
{
    // Another MAC that currently announces the same address contests it.
    const bool announced = std::any_of(m_heard.cbegin(), m_heard.cend(),
        [&](const ScpHostInfo& other) { return other.address == host.address && other.mac != host.mac; });
    if (announced)
        return true;
    const QString key = deviceKey(host.unitId, host.mac);
    // A silent unit of another MAC that claimed this address first still holds it while it ages,
    // so a short silence does not lose it its address.
    for (auto it = m_ageing.constBegin(); it != m_ageing.constEnd(); ++it) {
        if (macPartOfKey(it.key()) != host.mac && claimedFirst(it.key(), key))
            return true;
    }
    return false;
}

void ScpRecorder::claim(const ScpHostInfo& host)
{
    // operator[] creates an empty claim with order 0 for a key seen for the first time.
    Claim& claim = m_claims[deviceKey(host.unitId, host.mac)];
    // Re-announcing the same address keeps the original order. For example, if A claims X as 1 and
    // B claims X as 2, A stays first over B however often A repeats; A moving away and back gets a
    // new, higher order.
    if (claim.order != 0 && claim.address == host.address)
        return;
    claim.address = host.address;
    claim.order = ++m_claimOrder;
}

bool ScpRecorder::claimedFirst(const QString& key, const QString& other) const
{
    const auto mine = m_claims.constFind(key);
    const auto theirs = m_claims.constFind(other);
    if (mine == m_claims.constEnd() || theirs == m_claims.constEnd())
        return false;
    // Both claims must exist and name the same address; otherwise neither key counts as first.
    return mine.value().address == theirs.value().address && mine.value().order < theirs.value().order;
}

void ScpRecorder::dropStaleClaims()
{
    for (auto it = m_claims.begin(); it != m_claims.end();) {
        const QString& key = it.key();
        const bool heard = std::any_of(m_heard.cbegin(), m_heard.cend(),
            [&](const ScpHostInfo& host) { return deviceKey(host.unitId, host.mac) == key; });
        if (heard || m_devices.contains(key) || m_ageing.contains(key))
            ++it;
        else
            it = m_claims.erase(it);
    }
}

void ScpRecorder::addOrRefresh(const ScpHostInfo& host)
{
    const QString key = deviceKey(host.unitId, host.mac);
    // Being heard again ends any ageing for this key.
    m_ageing.remove(key);
    const auto present = m_devices.constFind(key);
    if (present != m_devices.constEnd()) {
        // The same unit at the same address changes nothing and emits nothing.
        if (present.value().address == host.address)
            return;
        removeDevice(key); // the same unit at a new address
    } else {
        const QString sameAddress = keyWithAddress(host.address);
        if (!sameAddress.isEmpty()) {
            const QString sameMac = keyWithMac(host.mac);
            if (sameMac.isEmpty()) {
                // Another host claims a present unit's address: the present
                // one is dropped and the newcomer is not taken. The one
                // named as the duplicate is whichever announced the address
                // later, never a unit back from a short silence at the
                // address it held first.
                if (claimedFirst(key, sameAddress))
                    emit foundDuplicateIPDev(sameAddress, key, host.address);
                else
                    emit foundDuplicateIPDev(key, sameAddress, host.address);
                // Neither unit stays in the table; the newcomer remains only in m_heard, where
                // placeEvictedUnits may pick it up later.
                removeDevice(sameAddress);
                return;
            }
            removeDevice(sameMac); // the same unit under an earlier unit id
        } else if (addressContested(host)) {
            // The conflict that evicted this unit still stands.
            return;
        }
    }
    DeviceEntry entry;
    entry.key = key;
    entry.unitId = host.unitId;
    entry.address = host.address;
    entry.port = host.port;
    entry.model = host.model;
    entry.id = host.id;
    m_devices.insert(key, entry);
    // Every caller holds m_lock, so foundDev and lostDev are emitted with the lock held.
    emit foundDev(key);
}

void ScpRecorder::startAgeing(const ScpHostInfo& host)
{
    const QString key = deviceKey(host.unitId, host.mac);
    // An existing count is not reset, so repeated departure reports do not lengthen the ageing.
    if (!m_ageing.contains(key))
        m_ageing.insert(key, 0);
}

void ScpRecorder::removeDevice(const QString& key)
{
    // lostDev is emitted only when an entry was actually removed.
    if (m_devices.remove(key) > 0)
        emit lostDev(key);
}

QString ScpRecorder::keyWithAddress(const QString& address) const
{
    // A linear scan in key order; it returns the first match, or an empty string when none
    // matches.
    for (auto it = m_devices.constBegin(); it != m_devices.constEnd(); ++it)
        if (it.value().address == address)
            return it.key();
    return QString();
}

QString ScpRecorder::keyWithMac(const QString& mac) const
{
    // Only the MAC part of each key is compared, so a unit found here may carry a different unit
    // id.
    for (auto it = m_devices.constBegin(); it != m_devices.constEnd(); ++it)
        if (macPartOfKey(it.key()) == mac)
            return it.key();
    return QString();
}

} // namespace Quil
