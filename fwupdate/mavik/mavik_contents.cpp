// The description reader.
#include "fwupdate/mavik/mavik_contents.h"

#include <QFile>
#include <QXmlStreamReader>

namespace {

QString valueOf(const QXmlStreamReader& reader)
{
    // An element without VALUE yields an empty string.
    return reader.attributes().value(QLatin1String("VALUE")).toString();
}

} // namespace

bool UpdaterContentsReader::read(const QString& path, QString* rootName, QString* version)
{
    QFile file(path);
    // Raw bytes: the XML reader ends lines itself, and dropping CR bytes would
    // break a UTF-16 text.
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QXmlStreamReader reader(&file);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        // Only the first start element is taken, and only when the caller's rootName came in
        // empty.
        if (rootName->isEmpty())
            *rootName = reader.name().toString();
        // An ATTRIBUTE without the version is consumed and the scan moves on to the next one. A
        // parse error ends the loop, returning false.
        if (reader.name() == QLatin1String("ATTRIBUTE") && readPackageVersion(reader, version))
            return true;
    }
    return false;
}

bool UpdaterContentsReader::readPackageVersion(QXmlStreamReader& reader, QString* version)
{
    // Each child other than the version is skipped with all its contents, so a nested element of
    // the same name is never seen.
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("UPDATE_PACKAGE_VERSION")) {
            *version = valueOf(reader);
            return true;
        }
        reader.skipCurrentElement();
    }
    return false;
}

bool UpdaterContentsReader::readDataFiles(QXmlStreamReader& reader, QString* fileVersion)
{
    while (reader.readNextStartElement()) {
        if (reader.name() != QLatin1String("DATA_FILE")) {
            reader.skipCurrentElement();
            continue;
        }
        // The first marked DATA_FILE ends the search; an unmarked one leaves fileVersion
        // untouched.
        if (readDataFile(reader, fileVersion))
            return true;
    }
    return false;
}

bool UpdaterContentsReader::readDataFile(QXmlStreamReader& reader, QString* fileVersion)
{
    bool marked = false;
    QString version;
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("MODULE_NAME")) {
            const QString module = valueOf(reader);
            // Any MODULE_NAME child can mark the file, and once marked it stays marked.
            marked = marked || module == QLatin1String("Firm") || module == QLatin1String("MAIN");
        } else if (reader.name() == QLatin1String("FILE_VERSION")) {
            // When there are several FILE_VERSION children, the last one wins.
            version = valueOf(reader);
        }
        reader.skipCurrentElement();
    }
    if (marked)
        *fileVersion = version;
    return marked;
}
