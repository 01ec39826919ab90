/*
 * Reads the recovery updater's settings from update.ini and turns the MAC address and port entries
 * into checked values. Each IniSettings getter calls read, which opens the file anew and scans it
 * with iniValue; a missing file, group or key gives that getter's fallback. macAddress and
 * portNumber check the text and, on bad input, report through tell and return a fixed value. The
 * program directory is shared state, set by setApplicationDirectory and read by
 * applicationFilePath.
 */
#include "updater/ini_settings.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QTextCodec>

#include <cstdio>

namespace {

// One string for the whole process; it stays empty, and the executable's directory is used, until
// setApplicationDirectory stores another.
QString& programDirectory()
{
    static QString directory;
    return directory;
}

const char* const kGroup = "UPDATE";
const char* const kDefaultIp = "192.168.0.2";
const char* const kDefaultMac = "ff-ff-ff-ff-ff-ff";

} // namespace

QString applicationFilePath()
{
    const QString& directory = programDirectory();
    return (directory.isEmpty() ? QCoreApplication::applicationDirPath() : directory) + QLatin1Char('/');
}

void setApplicationDirectory(const QString& directory)
{
    programDirectory() = directory;
}

bool parseMacAddress(const QString& text, QByteArray* mac)
{
    // Example: "00-1a-2B-3c-4d-5e" splits into six parts and gives bytes 0x00, 0x1A, 0x2B, 0x3C,
    // 0x4D, 0x5E; five or seven parts give false.
    const QStringList parts = text.trimmed().split(QLatin1Char('-'));
    if (parts.size() != 6)
        return false;
    QByteArray bytes;
    for (const QString& part : parts) {
        bool ok = false;
        const uint value = part.toUInt(&ok, 16);
        // The size limit turns away parts such as "100" or "0x1", whose value the char cast would
        // cut, and the '+' test turns away a signed part such as "+f".
        if (!ok || part.isEmpty() || part.size() > 2 || part.startsWith(QLatin1Char('+')))
            return false;
        bytes.append(static_cast<char>(value));
    }
    *mac = bytes;
    return true;
}

IniSettings& IniSettings::instance()
{
    static IniSettings settings;
    return settings;
}

namespace {

// The value of key in group, as the platform's INI reader gives it: the
// file is decoded from Shift-JIS as a whole and taken literally. A
// backslash is an ordinary character here: the second byte of many
// Shift-JIS characters is 0x5C ("\x95\x5C" is one character), so
// escape processing on the raw bytes would cut names apart.
bool iniValue(const QByteArray& bytes, const QString& group, const QString& key, QString* value)
{
    const QTextCodec* codec = QTextCodec::codecForName("Shift-JIS");
    const QString text = codec ? codec->toUnicode(bytes) : QString::fromLatin1(bytes);
    bool inGroup = false;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (QString line : lines) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            // A section header sets inGroup for the lines after it; the name is compared without
            // case, so "[update]" matches.
            inGroup = line.mid(1, line.size() - 2).trimmed().compare(group, Qt::CaseInsensitive) == 0;
            continue;
        }
        const int equals = line.indexOf(QLatin1Char('='));
        // Keys also compare without case and need at least one character before '='; the first
        // matching line in the group wins.
        if (!inGroup || equals <= 0 || line.left(equals).trimmed().compare(key, Qt::CaseInsensitive) != 0)
            continue;
        QString found = line.mid(equals + 1).trimmed();
        // One pair of surrounding double quotes is removed; a lone quote character stays as it is.
        if (found.size() >= 2 && found.startsWith(QLatin1Char('"')) && found.endsWith(QLatin1Char('"')))
            found = found.mid(1, found.size() - 2);
        *value = found;
        return true;
    }
    return false;
}

} // namespace

QString IniSettings::read(const char* key, const QString& fallback) const
{
    // A file that won't open and an absent key both give fallback, but a key that is present with
    // an empty value returns the empty string.
    QFile file(applicationFilePath() + QStringLiteral("update.ini"));
    QString value;
    if (file.open(QIODevice::ReadOnly) && iniValue(file.readAll(), QLatin1String(kGroup), QLatin1String(key), &value))
        return value;
    return fallback;
}

QString IniSettings::program() const
{
    return read("PROGRAM", QString());
}

QString IniSettings::ipAddress() const
{
    return read("IPaddress", QLatin1String(kDefaultIp));
}

namespace {

void tell(const QString& text, QString* problem)
{
    if (problem)
        *problem = text;
    else
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
}

} // namespace

QByteArray IniSettings::macAddress(QString* problem) const
{
    const QString text = read("MACaddress", QLatin1String(kDefaultMac));
    QByteArray mac;
    if (parseMacAddress(text, &mac))
        return mac;
    tell(QStringLiteral("update.ini: MACaddress \"%1\" is not six hexadecimal bytes joined by '-'; "
                        "ff-ff-ff-ff-ff-ff is used")
             .arg(text),
        problem);
    parseMacAddress(QLatin1String(kDefaultMac), &mac);
    return mac;
}

uint16_t IniSettings::portNumber(QString* problem) const
{
    const QString text = read("PortNumber", QString::number(kDefaultPort));
    bool ok = false;
    const uint value = text.trimmed().toUInt(&ok);
    // The range is checked before the cast, so "70000" fails here and gives 0 rather than wrapping
    // to 4464.
    if (ok && value <= 0xFFFF)
        return static_cast<uint16_t>(value);
    tell(QStringLiteral("update.ini: PortNumber \"%1\" is not a TCP port (0 to 65535)").arg(text), problem);
    return 0;
}
