// The steps that make an unpacked package ready for the units.
#include "fwupdate/mavik/mavik_package.h"

#include "fwupdate/mavik/mavik_contents.h"
#include "fwupdate/mavik/mavik_decompress.h"

#include <QStringList>

int32_t mavik_preparePackage(const QString& zipPath, const QString& folder, MavikPackage* package, QString* errorText)
{
    *package = MavikPackage();
    Decompress decompress;
    QStringList files;
    const auto refused = [&](int32_t code) {
        if (errorText)
            *errorText = decompress.lastError();
        return code;
    };
    if (!decompress.extractMatching(zipPath, folder, &files, QLatin1String(MAVIK_DESCRIPTION_FILTER)))
        return refused(decompress.lastCode());
    const QString description = files.first();
    if (!decompress.extractAll(zipPath, folder, &files))
        return refused(decompress.lastCode());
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
