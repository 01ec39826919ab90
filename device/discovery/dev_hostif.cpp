/*
 * Lists the host's IPv4 interface addresses and finds the one that belongs to a given hardware
 * address. listHostInterfaces filters the platform's interfaces and turns each of their IPv4
 * address entries into a record through recordOf. findHostInterface walks a fresh list on every
 * call. It compares MACs as six parsed bytes when both sides parse, so letter case makes no
 * difference.
 */
#include "device/discovery/dev_hostif.h"

#include <QNetworkInterface>
#include <QStringList>

#include <algorithm>
#include <iterator>

namespace Quil {

namespace {

bool isAsciiHexDigit(QChar ch)
{
    // Only the ASCII ranges are accepted, so the base-16 toUInt in parseHardwareAddress never sees
    // any other character.
    return (ch >= QLatin1Char('0') && ch <= QLatin1Char('9')) || (ch >= QLatin1Char('a') && ch <= QLatin1Char('f'))
        || (ch >= QLatin1Char('A') && ch <= QLatin1Char('F'));
}

// Tools print an address in lower case, the platform in upper.
bool sameHardwareAddress(const QString& a, const QString& b)
{
    uint8_t left[6];
    uint8_t right[6];
    // When either text is not six hex bytes, the comparison falls back to exact text equality.
    if (parseHardwareAddress(a, left) && parseHardwareAddress(b, right))
        return std::equal(std::begin(left), std::end(left), std::begin(right));
    return a == b;
}

bool hasRealHardwareAddress(const QNetworkInterface& iface)
{
    const QString mac = iface.hardwareAddress();
    // Leaving these interfaces out of the list means findHostInterface can never match an empty or
    // all-zero address.
    return !mac.isEmpty() && mac != QLatin1String("00:00:00:00:00:00");
}

HostInterface recordOf(const QNetworkInterface& iface, const QNetworkAddressEntry& entry)
{
    const QNetworkInterface::InterfaceFlags flags = iface.flags();
    HostInterface h;
    h.name = iface.humanReadableName();
    h.mac = iface.hardwareAddress();
    h.address = entry.ip().toString();
    h.netmask = entry.netmask().toString();
    h.isUp = flags.testFlag(QNetworkInterface::IsUp);
    h.isRunning = flags.testFlag(QNetworkInterface::IsRunning);
    h.canMulticast = flags.testFlag(QNetworkInterface::CanMulticast);
    h.index = iface.index();
    return h;
}

} // namespace

bool parseHardwareAddress(const QString& text, uint8_t mac[6])
{
    // split keeps empty parts, so "1:2:3:4:5:" gives six parts with an empty last one, which is
    // refused below; "1:2:3:4:5:6:" gives seven parts.
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() != 6)
        return false;
    uint8_t bytes[6] = {};
    for (int i = 0; i < 6; ++i) {
        const QString& part = parts[i];
        if (part.isEmpty() || part.size() > 2)
            return false;
        for (const QChar ch : part)
            if (!isAsciiHexDigit(ch))
                return false;
        // One or two hex digits always fit in a byte; for example "A" gives 10 and "ff" gives 255.
        bytes[i] = static_cast<uint8_t>(part.toUInt(nullptr, 16));
    }
    // mac is written only on success, so a failed parse leaves the caller's buffer untouched.
    std::copy(std::begin(bytes), std::end(bytes), mac);
    return true;
}

QList<HostInterface> listHostInterfaces()
{
    QList<HostInterface> result;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        if (!iface.isValid() || iface.flags().testFlag(QNetworkInterface::IsLoopBack) || !hasRealHardwareAddress(iface))
            continue;
        for (const QNetworkAddressEntry& entry : iface.addressEntries())
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
                result.append(recordOf(iface, entry));
    }
    return result;
}

HostInterface findHostInterface(const QString& mac, const QString& address)
{
    if (mac.isEmpty())
        return HostInterface();
    // The interfaces are queried anew on each call, and the first match in the platform's order
    // wins.
    for (const HostInterface& h : listHostInterfaces())
        if (sameHardwareAddress(h.mac, mac) && (address.isEmpty() || h.address == address))
            return h;
    return HostInterface();
}

} // namespace Quil
