// Unpacking of a Mavik firmware package (a zip archive) into a folder of its
// own.
//
// Entry names: at most 511 bytes, read as Latin-1 text. A byte 0x81-0x9F or
// 0xE0-0xFC leads a two-byte character (Shift-JIS), so the byte after it is
// never a separator: a backslash there (as in 表 or ソ) stays a byte of the
// name, every other backslash becomes a slash (mavik_entryPath). A name that
// ends in a slash (not after a lead byte) is a folder.
//
// The archive comes from outside. Before anything is written, its central
// directory is read whole: a name that is absolute, has a drive letter or an
// empty, "." or ".." segment (MAVIK_E_NAME), a lead byte followed by a slash
// (MAVIK_E_NAME_ENCODING), or sizes and counts
// above the caps below (MAVIK_E_TOO_LARGE) refuse the archive. While
// unpacking, nothing is written through a link in the folder, and an entry
// whose data break (MAVIK_E_DATA), miss their CRC (MAVIK_E_CRC) or differ
// from their recorded size (MAVIK_E_SIZE) fails the run.
#pragma once

#include "fwupdate/mavik/mavik_result.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>

// Bytes one entry, one run, and entries one run may unpack (a real package
// is far smaller).
struct MavikExtractLimits {
    uint64_t entryBytes;
    uint64_t runBytes;
    uint32_t entries;
};
MavikExtractLimits mavik_defaultExtractLimits();
// Tests lower the caps; the defaults come back with mavik_defaultExtractLimits().
void mavik_setExtractLimits(const MavikExtractLimits& limits);
MavikExtractLimits mavik_extractLimits();

constexpr int MAVIK_ZIP_NAME_MAX = 511; // bytes of an entry name
constexpr int MAVIK_COPY_BUFFER = 8192;

// An entry's name (or a file server request's) as a path below the folder:
// every backslash a slash, except the second byte of a two-byte character.
QByteArray mavik_entryPath(const QByteArray& raw);

class Decompress : public QObject {
    Q_OBJECT
public:
    explicit Decompress(QObject* parent = nullptr);

    // Unpacks every entry below destFolder; files gets the full path of each
    // file written, in archive order. A failure empties files and leaves
    // what was written before it (the caller removes the folder).
    bool extractAll(const QString& zipPath, const QString& destFolder, QStringList* files);
    // Unpacks the first file entry whose name matches nameFilter (see
    // matchesFilter) and stops there; no progress.
    bool extractMatching(
        const QString& zipPath, const QString& destFolder, QStringList* files, const QString& nameFilter);
    // Unpacks the file entry whose name (as mavik_entryPath gives it) is
    // exactly entryName, never over a file already there (MAVIK_E_EXISTS).
    // files gets its full path, folders the full paths of the folders made
    // for it, outermost first: what the caller removes once done with it.
    // A failure leaves nothing of its own behind.
    bool extractEntry(const QString& zipPath, const QString& destFolder, const QByteArray& entryName,
        QStringList* files, QStringList* folders);
    // The names of the archive's file entries, as mavik_entryPath gives them;
    // false (names empty) when the archive is refused as above.
    bool entryNames(const QString& zipPath, QList<QByteArray>* names);
    // Creates every missing folder on the way to the entry (the entry's own
    // folder when it ends in a slash).
    bool makePath(const QString& destFolder, const QString& entryName);

    QString lastError() const { return m_lastError; }
    // MAVIK_OK, or the first failure's code (mavik_result.h).
    int32_t lastCode() const { return m_lastCode; }

    // The filter's complete base name decides: "*" compares the complete
    // suffixes; without a star the whole names are compared; a star at p
    // compares the first p characters of a longer entry name. Case is
    // ignored.
    static bool matchesFilter(const QString& entryName, const QString& nameFilter);

signals:
    void progress(int unzipped, int total);

private:
    struct Run;
    bool openRun(Run* run, const QString& zipPath, const QString& destFolder, QList<QByteArray>* names = nullptr);
    bool scan(Run* run, QList<QByteArray>* names);
    bool writeEntry(Run* run, const QByteArray& name, uint64_t size, bool exclusive, QStringList* files);
    bool makeFolders(Run* run, const QByteArray& name);
    void fail(int32_t code, const QString& text = QString());
    void finish(bool ok, const QString& zipPath);
    QString corruptText(const QString& zipPath) const;

    QString m_lastError;
    int32_t m_lastCode = MAVIK_OK;
};
