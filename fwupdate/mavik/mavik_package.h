// A Mavik package made ready for the units in a folder of its own: the
// description taken out first, then every entry, the units' reboot switched
// off in the description, and the description read for the package's root
// name and version. The update manager loads every package through it.
#pragma once

#include "fwupdate/mavik/mavik_result.h"

#include <QString>

#include <cstdint>

constexpr char MAVIK_DESCRIPTION_FILTER[] = "updater_contents*.xml";

struct MavikPackage {
    QString descriptionPath; // the unpacked description
    QString rootName; // its document element, e.g. "MAVIK-D"
    QString version; // its UPDATE_PACKAGE_VERSION
};

// MAVIK_OK with *package filled, or the first refusal's code
// (mavik_result.h): the archive's (Decompress), MAVIK_E_NOT_FOUND without a
// description, MAVIK_E_REBOOT or MAVIK_E_FAIL from the reboot rewrite,
// MAVIK_E_NO_VERSION when the description names no version. Nothing is
// written outside folder; after a failure *package is empty and the caller
// removes folder.
int32_t mavik_preparePackage(const QString& zipPath, const QString& folder, MavikPackage* package);
