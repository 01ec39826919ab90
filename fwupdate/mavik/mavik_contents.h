// The package description "updater_contents.xml": its reader and the
// rewrite that keeps units from rebooting by themselves after an update.
#pragma once

#include "fwupdate/mavik/mavik_result.h"

#include <QString>

#include <cstdint>

class QXmlStreamReader;

// The largest description the rewrite takes; a real one lists a few dozen
// files in a few KiB.
constexpr int64_t MAVIK_DESCRIPTION_MAX = 1 << 20;

// Element names are compared exactly; other elements are skipped whole.
class UpdaterContentsReader {
public:
    virtual ~UpdaterContentsReader() = default;

    // rootName: the document element's name; version: the "VALUE" of the
    // first UPDATE_PACKAGE_VERSION inside an ATTRIBUTE. True when a version
    // was found.
    bool read(const QString& path, QString* rootName, QString* version);

    // Within an ATTRIBUTE element: true once UPDATE_PACKAGE_VERSION gave
    // the version; false at the end of the ATTRIBUTE.
    virtual bool readPackageVersion(QXmlStreamReader& reader, QString* version);
    // Within the current element: the FILE_VERSION of the first DATA_FILE
    // whose MODULE_NAME is "Firm" or "MAIN".
    virtual bool readDataFiles(QXmlStreamReader& reader, QString* fileVersion);
    // One DATA_FILE element: true when its module is "Firm" or "MAIN".
    virtual bool readDataFile(QXmlStreamReader& reader, QString* fileVersion);
};

// Sets the VALUE of every REBOOT_AFTER_UPDATE element to 0, so that units do
// not reboot by themselves. The element is found in every form XML allows:
// UTF-8 with or without BOM, UTF-16 LE or BE (with BOM, or told by its
// first "<?"), any blanks between the name, the attribute, "=" and the
// value, single or double quotes, other attributes first, the digit as a
// character reference; comments, CDATA and processing instructions are not
// elements. Only the value changes; every other byte stays as it was.
// The result is parsed again and every REBOOT_AFTER_UPDATE must then read 0.
// The new text goes to a temporary file in the description's folder, which
// replaces the description only once complete.
// MAVIK_OK (also when there is no such element); MAVIK_E_REBOOT when a value
// is not a single digit, an element has no VALUE, or the description names
// the element but is no well-formed XML (the setting could not be checked;
// one that never names it is left to the reader); MAVIK_E_FAIL when the
// description cannot be read, is larger than MAVIK_DESCRIPTION_MAX, or
// cannot be replaced. A failure leaves the description as it was.
int32_t disableRebootAfterUpdate(const QString& contentsPath);
