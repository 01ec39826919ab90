// Result codes of the Mavik package functions: 0 for success, 0x8000xxxx for
// a failure. Each way a package can be refused has a code of its own, so a
// caller (and a log) can tell them apart; the window treats every refusal as
// an invalid file.
#pragma once

#include <cstdint>

constexpr int32_t MAVIK_OK = 0;
// Any other failure: a description that cannot be read or replaced, a
// folder that cannot be opened.
constexpr int32_t MAVIK_E_FAIL = static_cast<int32_t>(0x80000000u);
// The file is no zip archive: missing, truncated, or without a readable
// central directory.
constexpr int32_t MAVIK_E_ARCHIVE = static_cast<int32_t>(0x80000011u);
// An entry name that would leave the folder (absolute, drive letter, "..",
// an empty or "." segment) or is longer than MAVIK_ZIP_NAME_MAX.
constexpr int32_t MAVIK_E_NAME = static_cast<int32_t>(0x80000012u);
// An entry name with a lead byte of a two-byte character followed by a
// slash: it cannot be both one character and a folder separator.
constexpr int32_t MAVIK_E_NAME_ENCODING = static_cast<int32_t>(0x80000013u);
// More bytes in one entry or in the whole archive, or more entries, than the
// extraction caps allow (an inflation bomb); refused before anything is
// written when the archive says so itself.
constexpr int32_t MAVIK_E_TOO_LARGE = static_cast<int32_t>(0x80000014u);
// An entry whose data do not have the CRC the archive gives for it.
constexpr int32_t MAVIK_E_CRC = static_cast<int32_t>(0x80000015u);
// An entry whose data are shorter or longer than the size the archive
// gives for it.
constexpr int32_t MAVIK_E_SIZE = static_cast<int32_t>(0x80000016u);
// An entry that cannot be opened or inflated (broken data, unknown method,
// encryption).
constexpr int32_t MAVIK_E_DATA = static_cast<int32_t>(0x80000017u);
// A folder on the way to an entry cannot be made (or is a link).
constexpr int32_t MAVIK_E_FOLDER = static_cast<int32_t>(0x80000018u);
// A file cannot be created or written (the system's text says why).
constexpr int32_t MAVIK_E_WRITE = static_cast<int32_t>(0x80000019u);
// No entry has the name asked for; for a package: no description.
constexpr int32_t MAVIK_E_NOT_FOUND = static_cast<int32_t>(0x8000001Au);
// A single-file extraction found a file of that name already there.
constexpr int32_t MAVIK_E_EXISTS = static_cast<int32_t>(0x8000001Bu);
// The description names no package version (or is no readable XML).
constexpr int32_t MAVIK_E_NO_VERSION = static_cast<int32_t>(0x8000001Cu);
// The description's REBOOT_AFTER_UPDATE value could not be set to 0: not a
// single digit, no VALUE, or a form the rewrite cannot change in place.
constexpr int32_t MAVIK_E_REBOOT = static_cast<int32_t>(0x8000001Du);
