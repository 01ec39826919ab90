// The steps that make an unpacked package ready for the units.
#include "fwupdate/mavik/mavik_package.h"

#include "fwupdate/mavik/mavik_contents.h"
#include "fwupdate/mavik/mavik_decompress.h"

#include <QStringList>

int32_t mavik_preparePackage(const QString& zipPath, const QString& folder, MavikPackage* package)
{
    *package = MavikPackage();
    Decompress decompress;
    QStringList files;
    if (!decompress.extractMatching(zipPath, folder, &files, QLatin1String(MAVIK_DESCRIPTION_FILTER)))
        return decompress.lastCode();
    // A match that names no file leaves nothing to read: the package has no
    // description, as when nothing matched.
    if (files.isEmpty())
        return MAVIK_E_NOT_FOUND;
    const QString description = files.first();
    if (!decompress.extractAll(zipPath, folder, &files))
        return decompress.lastCode();
    // Units must not reboot by themselves: the window decides when.
    const int32_t rewritten = disableRebootAfterUpdate(description);
    if (rewritten != MAVIK_OK)
        return rewritten;
    UpdaterContentsReader reader;
    MavikPackage read;
    read.descriptionPath = description;
    if (!reader.read(description, &read.rootName, &read.version))
        return MAVIK_E_NO_VERSION;
    *package = read;
    return MAVIK_OK;
}
