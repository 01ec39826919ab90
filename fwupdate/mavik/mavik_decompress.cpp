// Zip extraction with minizip, confined to the destination folder.
#include "fwupdate/mavik/mavik_decompress.h"

#include "fwupdate/mavik/mavik_confined.h"
#include "pbd/FileCache/fcache_MBDFFileBlock.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>
#include <zlib.h>

namespace {

// Guards g_limits. Each run copies the limits once in openRun, so a change takes effect from the
// next run.
std::mutex g_limitsLock;
MavikExtractLimits g_limits = mavik_defaultExtractLimits();

struct ZipCloser {
    // Lets ZipHandle close the archive when a run ends or is reset.
    void operator()(void* zip) const { unzClose(zip); }
};
using ZipHandle = std::unique_ptr<void, ZipCloser>;

bool isLeadByte(uint32_t c)
{
    // In entry names, a byte in these two ranges starts a two-byte character. The byte after it is
    // never taken as a separator by mavik_entryPath or makePath.
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// True when the byte at i is the second byte of a two-byte character: the
// name is read in pairs from its start, so a lead-range byte that is itself
// a second byte leads nothing.
bool isTrailByte(const QByteArray& name, int i)
{
    // Example: for bytes 0x81 0x81 '/', k=0 sets trail and k=1 clears it because the byte before
    // was a first byte, so the slash at 2 is a separator. For 0x81 '/', the slash is a second
    // byte.
    bool trail = false;
    for (int k = 0; k < i; ++k)
        trail = !trail && isLeadByte(static_cast<uint8_t>(name[k]));
    return trail;
}

bool isFolderName(const QByteArray& name)
{
    const int n = name.size();
    // A name ending in a slash that is the second byte of a character is a file, not a folder.
    return n > 0 && name[n - 1] == '/' && !isTrailByte(name, n - 1);
}

// What the name writes below the folder must stay there: not absolute, no
// drive letter, no empty, "." or ".." segment (a folder entry is judged
// without its final slash). Every slash counts as a separator here, also
// one after a lead byte, as the folder walk below takes it.
bool isSafe(const QByteArray& name)
{
    const QByteArray judged = isFolderName(name) ? name.left(name.size() - 1) : name;
    if (judged.isEmpty() || judged[0] == '/')
        return false;
    const char c = judged[0];
    // Example: "C:x" and "c:/x" are refused, as is "/x".
    if (judged.size() >= 2 && judged[1] == ':' && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
        return false;
    // Example: "a/./b", "a//b" and "../b" are all refused.
    for (const QByteArray& segment : judged.split('/')) {
        if (segment.isEmpty() || segment == "." || segment == "..")
            return false;
    }
    return true;
}

std::string encoded(const QString& text)
{
    // Uses the system's file-name encoding, the same one QFile::decodeName reverses when folder
    // paths are reported back.
    return QFile::encodeName(text).toStdString();
}

bool writeAll(int fd, const char* data, size_t n)
{
    while (n > 0) {
        // Retries on EINTR and carries on after a partial write. A write of zero bytes is reported
        // as ENOSPC, so the caller still gets an errno to show.
        const ssize_t w = write(fd, data, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0)
            return false;
        if (w == 0) {
            errno = ENOSPC;
            return false;
        }
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

} // namespace

QByteArray mavik_entryPath(const QByteArray& raw)
{
    QByteArray path = raw;
    for (int i = 0; i < path.size(); ++i) {
        // The byte after a lead byte is skipped whole. Example: 0x95 0x5C stays as it is, while
        // 'a' '\\' 'b' becomes "a/b".
        if (isLeadByte(static_cast<uint8_t>(path[i])))
            ++i; // a backslash there is a byte of the character
        else if (path[i] == '\\')
            path[i] = '/';
    }
    return path;
}

MavikExtractLimits mavik_defaultExtractLimits()
{
    // An entry as large as the largest content a container block holds; a
    // run four times that; entries far beyond a package's few dozen files.
    return {FILECACHE::MBDF_CONTENT_LIMIT, 4 * FILECACHE::MBDF_CONTENT_LIMIT, 10000};
}

void mavik_setExtractLimits(const MavikExtractLimits& limits)
{
    std::lock_guard<std::mutex> guard(g_limitsLock);
    g_limits = limits;
}

MavikExtractLimits mavik_extractLimits()
{
    std::lock_guard<std::mutex> guard(g_limitsLock);
    return g_limits;
}

struct Decompress::Run {
    QString zipPath;
    QString dest; // ends in a slash
    ZipHandle zip;
    TFTPFd root;
    // Copied from g_limits when the run opens.
    MavikExtractLimits limits{};
    // Uncompressed bytes written so far in this run, across all entries, checked against
    // limits.runBytes.
    uint64_t bytes = 0;
};

Decompress::Decompress(QObject* parent)
    : QObject(parent)
{
}

void Decompress::fail(int32_t code, const QString& text)
{
    // Only the first code and the first non-empty text are kept, so a later, more general failure
    // never hides the first cause. Example: MAVIK_E_TOO_LARGE from writeEntry survives the
    // MAVIK_E_FAIL that finish adds, and finish's corrupt-file text fills the message only if none
    // was set.
    if (m_lastCode == MAVIK_OK)
        m_lastCode = code;
    if (m_lastError.isEmpty())
        m_lastError = text;
}

QString Decompress::corruptText(const QString& zipPath) const
{
    return tr("Failed to extract.\nThe file %1 is corrupted. Try to download again.").arg(zipPath);
}

void Decompress::finish(bool ok, const QString& zipPath)
{
    // Called once at the end of every public operation.
    if (!ok)
        fail(MAVIK_E_FAIL, corruptText(zipPath));
}

namespace {

// A lead byte followed by a slash: read as one character it names no
// folder, yet every path below the folder is split at each slash.
bool hasLeadBeforeSlash(const QByteArray& raw)
{
    // Pairs are read from the start, so the byte after a lead byte is skipped as its second byte.
    // Example: 0x81 '/' returns true; 0x81 0x81 '/' does not, because the second 0x81 is the first
    // character's second byte.
    for (int i = 0; i + 1 < raw.size(); ++i) {
        if (!isLeadByte(static_cast<uint8_t>(raw[i])))
            continue;
        if (raw[i + 1] == '/')
            return true;
        ++i;
    }
    return false;
}

// The current entry's raw name and recorded size; a Mavik code.
int32_t currentEntry(void* zip, QByteArray* raw, uint64_t* size)
{
    unz_file_info64 info{};
    char buffer[MAVIK_ZIP_NAME_MAX + 1] = {};
    // The name buffer holds MAVIK_ZIP_NAME_MAX bytes plus a zero; the extra and comment fields are
    // not read.
    if (unzGetCurrentFileInfo64(zip, &info, buffer, sizeof buffer, nullptr, 0, nullptr, 0) != UNZ_OK)
        return MAVIK_E_ARCHIVE;
    // A cut name would name another file.
    if (info.size_filename > MAVIK_ZIP_NAME_MAX)
        return MAVIK_E_NAME;
    *raw = QByteArray(buffer, static_cast<int>(info.size_filename));
    *size = info.uncompressed_size;
    return MAVIK_OK;
}

// UNZ_OK for a next entry, UNZ_END_OF_LIST_OF_FILE at the end, else an error.
int step(void* zip, bool first)
{
    return first ? unzGoToFirstFile(zip) : unzGoToNextFile(zip);
}

// The entry a step reached, as the central directory gives it.
struct ZipEntry {
    QByteArray name; // backslashes turned slashes
    uint64_t size = 0; // uncompressed, as recorded
};

bool readEntry(void* zip, int stepped, ZipEntry* entry)
{
    if (stepped != UNZ_OK || currentEntry(zip, &entry->name, &entry->size) != MAVIK_OK)
        return false;
    // Backslashes become slashes here, so the later checks see the same name that is written.
    entry->name = mavik_entryPath(entry->name);
    return true;
}

} // namespace

bool Decompress::openRun(Run* run, const QString& zipPath, const QString& destFolder, QList<QByteArray>* names)
{
    m_lastError.clear();
    m_lastCode = MAVIK_OK;
    run->zipPath = zipPath;
    // dest always ends in a slash, so run->dest + relative forms a path.
    run->dest = destFolder.endsWith(QLatin1Char('/')) ? destFolder : destFolder + QLatin1Char('/');
    run->limits = mavik_extractLimits();
    run->zip.reset(unzOpen64(QFile::encodeName(zipPath).constData()));
    if (!run->zip) {
        fail(MAVIK_E_ARCHIVE);
        return false;
    }
    // The whole central directory is judged before any folder is made.
    if (!scan(run, names))
        return false;
    // A null destination, as entryNames passes, asks only for names, and no folder is created.
    if (destFolder.isNull())
        return true; // names only
    // The destination is created, with its parents, when missing.
    if (mavik_openRoot(encoded(run->dest), true, &run->root) != 0) {
        fail(MAVIK_E_FOLDER, tr("Could not create directory."));
        return false;
    }
    return true;
}

bool Decompress::scan(Run* run, QList<QByteArray>* names)
{
    // The whole directory is judged before the first byte is written.
    uint32_t entries = 0;
    uint64_t total = 0;
    int r = step(run->zip.get(), true);
    for (; r == UNZ_OK; r = step(run->zip.get(), false)) {
        QByteArray raw;
        uint64_t size = 0;
        int32_t code = currentEntry(run->zip.get(), &raw, &size);
        // The raw name is checked for a lead byte before a slash before backslashes are mapped;
        // the mapped name must then pass isSafe.
        if (code == MAVIK_OK && hasLeadBeforeSlash(raw))
            code = MAVIK_E_NAME_ENCODING;
        const QByteArray name = mavik_entryPath(raw);
        if (code == MAVIK_OK && !isSafe(name))
            code = MAVIK_E_NAME;
        // Sizes here are as recorded in the directory; writeEntry checks the real counts again
        // while writing.
        total += size;
        // Example: with the default limit of 10000 entries, the 10001st entry fails the run.
        if (code == MAVIK_OK
            && (++entries > run->limits.entries || size > run->limits.entryBytes || total > run->limits.runBytes))
            code = MAVIK_E_TOO_LARGE;
        if (code != MAVIK_OK) {
            fail(code);
            return false;
        }
        if (names && !isFolderName(name))
            names->append(name);
    }
    // Any result other than a clean end of the list means a damaged archive.
    if (r != UNZ_END_OF_LIST_OF_FILE) {
        fail(MAVIK_E_ARCHIVE);
        return false;
    }
    return true;
}

bool Decompress::makePath(const QString& destFolder, const QString& entryName)
{
    // Characters past Latin-1 turn into '?', which separates nothing.
    const QByteArray name = mavik_entryPath(entryName.toLatin1());
    // The same safety test as in scan, applied again because makePath can be called on its own.
    if (!isSafe(name))
        return false;
    const QString dest = destFolder.endsWith(QLatin1Char('/')) ? destFolder : destFolder + QLatin1Char('/');
    TFTPFd root;
    if (mavik_openRoot(encoded(dest), true, &root) != 0)
        return false;
    // Each separating slash past the start ends a folder prefix, which is opened and created if
    // missing. Example: "a/b/c.bin" opens "a", then "a/b"; a folder entry "a/b/" does the same.
    for (int i = 0; i < name.size(); ++i) {
        if (isLeadByte(static_cast<uint8_t>(name[i]))) {
            ++i; // its second byte is never a separator
            continue;
        }
        if (name[i] != '/' || i == 0)
            continue;
        TFTPFd folder;
        // Each call walks again from the root, refusing links and ".." along the way.
        if (mavik_openFolder(root.get(), encoded(QString::fromLatin1(name.left(i))), true, &folder) != 0)
            return false;
    }
    return true;
}

bool Decompress::makeFolders(Run* run, const QByteArray& name)
{
    if (makePath(run->dest, QString::fromLatin1(name)))
        return true;
    fail(MAVIK_E_FOLDER, tr("Could not create directory."));
    return false;
}

bool Decompress::writeEntry(Run* run, const QByteArray& name, uint64_t size, bool exclusive, QStringList* files)
{
    if (unzOpenCurrentFile(run->zip.get()) != UNZ_OK) {
        fail(MAVIK_E_DATA);
        return false;
    }
    const QString relative = QString::fromLatin1(name);
    const std::string path = encoded(relative);
    const size_t slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    TFTPFd folder;
    TFTPFd file;
    // No folders are created here; they must already exist from makeFolders or extractEntry.
    int error
        = mavik_openFolder(run->root.get(), slash == std::string::npos ? "" : path.substr(0, slash), false, &folder);
    if (error == 0)
        error = mavik_createFile(folder.get(), base, &file, exclusive);
    if (error != 0) {
        unzCloseCurrentFile(run->zip.get());
        // With exclusive, a name already present is reported as MAVIK_E_EXISTS. This return comes
        // before the unlink below, so a file that was already there is left alone.
        fail(exclusive && error == EEXIST ? MAVIK_E_EXISTS : MAVIK_E_WRITE, qt_error_string(error));
        return false;
    }
    bool ok = true;
    uint64_t entryBytes = 0;
    char buffer[MAVIK_COPY_BUFFER];
    for (;;) {
        const int n = unzReadCurrentFile(run->zip.get(), buffer, sizeof buffer);
        if (n < 0) {
            fail(n == Z_DATA_ERROR || n == UNZ_BADZIPFILE ? MAVIK_E_DATA : MAVIK_E_ARCHIVE);
            ok = false;
            break;
        }
        if (n == 0)
            break;
        entryBytes += static_cast<uint64_t>(n);
        run->bytes += static_cast<uint64_t>(n);
        // Both counts are checked on the real decompressed bytes, so an entry whose recorded size
        // is too small still cannot exceed the limits.
        if (entryBytes > run->limits.entryBytes || run->bytes > run->limits.runBytes) {
            fail(MAVIK_E_TOO_LARGE);
            ok = false;
            break;
        }
        if (!writeAll(file.get(), buffer, static_cast<size_t>(n))) {
            fail(MAVIK_E_WRITE, qt_error_string(errno));
            ok = false;
            break;
        }
    }
    // Checks the CRC, but only once as many bytes came as recorded.
    const int closed = unzCloseCurrentFile(run->zip.get());
    if (ok && closed == UNZ_CRCERROR) {
        fail(MAVIK_E_CRC);
        ok = false;
    } else if (ok && (closed != UNZ_OK || entryBytes != size)) {
        fail(closed == UNZ_OK ? MAVIK_E_SIZE : MAVIK_E_DATA);
        ok = false;
    }
    if (ok) {
        struct stat st { };
        if (fstat(file.get(), &st) == 0)
            fchmod(file.get(), (st.st_mode & 07777) | S_IXUSR | S_IXGRP | S_IXOTH);
        // close is called directly so that its own error is seen and reported as a write failure.
        if (close(file.release()) != 0) {
            fail(MAVIK_E_WRITE, qt_error_string(errno));
            ok = false;
        }
    }
    // Only a file that was written whole is listed.
    if (ok) {
        files->append(run->dest + relative);
    } else {
        file.reset();
        // The partial file is removed by name through its folder's descriptor.
        unlinkat(folder.get(), base.c_str(), 0);
    }
    return ok;
}

bool Decompress::extractAll(const QString& zipPath, const QString& destFolder, QStringList* files)
{
    files->clear();
    Run run;
    bool ok = openRun(&run, zipPath, destFolder);
    if (ok) {
        unz_global_info64 global{};
        ok = unzGetGlobalInfo64(run.zip.get(), &global) == UNZ_OK;
        // number_entry is capped at INT32_MAX because the progress signal takes an int.
        const int total = static_cast<int>(std::min<ZPOS64_T>(global.number_entry, INT32_MAX));
        int count = 0;
        if (ok)
            emit progress(0, total);
        // readEntry fails on any step result other than UNZ_OK, so a damaged directory stops the
        // loop.
        for (int r = step(run.zip.get(), true); ok && r != UNZ_END_OF_LIST_OF_FILE; r = step(run.zip.get(), false)) {
            ZipEntry entry;
            ok = readEntry(run.zip.get(), r, &entry) && makeFolders(&run, entry.name)
                && (isFolderName(entry.name) || writeEntry(&run, entry.name, entry.size, false, files));
            if (ok)
                emit progress(++count, total);
        }
    }
    run.zip.reset();
    // On failure the list is emptied, so the caller never gets a partial list.
    if (!ok)
        files->clear();
    finish(ok, zipPath);
    return ok;
}

bool Decompress::extractMatching(
    const QString& zipPath, const QString& destFolder, QStringList* files, const QString& nameFilter)
{
    files->clear();
    Run run;
    bool ok = openRun(&run, zipPath, destFolder);
    bool written = false;
    for (int r = ok ? step(run.zip.get(), true) : UNZ_END_OF_LIST_OF_FILE; ok && r != UNZ_END_OF_LIST_OF_FILE;
         r = step(run.zip.get(), false)) {
        ZipEntry entry;
        ok = readEntry(run.zip.get(), r, &entry) && makeFolders(&run, entry.name);
        // Only the first matching file entry is written, and then the walk stops. Folders for the
        // entries visited before it are still made.
        if (ok && !isFolderName(entry.name) && matchesFilter(QString::fromLatin1(entry.name), nameFilter)) {
            written = writeEntry(&run, entry.name, entry.size, false, files);
            break;
        }
    }
    run.zip.reset();
    // fail keeps the first code, so if writeEntry failed, its code stays and this one is dropped.
    if (ok && !written)
        fail(MAVIK_E_NOT_FOUND);
    finish(written, zipPath);
    return written;
}

bool Decompress::extractEntry(const QString& zipPath, const QString& destFolder, const QByteArray& entryName,
    QStringList* files, QStringList* folders)
{
    files->clear();
    folders->clear();
    Run run;
    bool ok = openRun(&run, zipPath, destFolder);
    bool written = false;
    for (int r = ok ? step(run.zip.get(), true) : UNZ_END_OF_LIST_OF_FILE; ok && r != UNZ_END_OF_LIST_OF_FILE;
         r = step(run.zip.get(), false)) {
        ZipEntry entry;
        ok = readEntry(run.zip.get(), r, &entry);
        // Matches the exact bytes after backslashes are mapped; a folder entry never matches.
        if (!ok || isFolderName(entry.name) || entry.name != entryName)
            continue;
        // Only this entry's folders, each one noted when made here.
        const std::string path = encoded(QString::fromLatin1(entry.name));
        const size_t slash = path.rfind('/');
        std::vector<std::string> made;
        TFTPFd folder;
        if (slash != std::string::npos
            && mavik_openFolder(run.root.get(), path.substr(0, slash), true, &folder, &made) != 0) {
            fail(MAVIK_E_FOLDER, tr("Could not create directory."));
            ok = false;
        }
        for (const std::string& m : made)
            folders->append(run.dest + QFile::decodeName(QByteArray::fromStdString(m)));
        // Exclusive, so an existing file of that name is not replaced.
        written = ok && writeEntry(&run, entry.name, entry.size, true, files);
        break;
    }
    run.zip.reset();
    if (!written) {
        // Nothing of this call stays: the folders it made go too.
        for (int i = folders->size() - 1; i >= 0; --i)
            rmdir(QFile::encodeName(folders->at(i)).constData());
        folders->clear();
        if (ok)
            fail(MAVIK_E_NOT_FOUND);
    }
    finish(written, zipPath);
    return written;
}

bool Decompress::entryNames(const QString& zipPath, QList<QByteArray>* names)
{
    names->clear();
    Run run;
    // The null destination makes openRun stop after the scan, which fills names with every file
    // entry in directory order.
    const bool ok = openRun(&run, zipPath, QString(), names);
    if (!ok)
        names->clear();
    finish(ok, zipPath);
    return ok;
}

bool Decompress::matchesFilter(const QString& entryName, const QString& nameFilter)
{
    const QFileInfo filter(nameFilter);
    const QString base = filter.completeBaseName();
    // Example: "*.bin" has base "*", so only the complete suffix counts. "fw.bin" matches, but
    // "fw.v1.bin" does not, because its complete suffix is "v1.bin".
    if (base == QLatin1String("*"))
        return QFileInfo(entryName).completeSuffix().compare(filter.completeSuffix(), Qt::CaseInsensitive) == 0;
    const int star = base.indexOf(QLatin1Char('*'));
    // Without a star, the whole entry name, folders included, must equal the filter apart from
    // case.
    if (star < 0)
        return entryName.compare(nameFilter, Qt::CaseInsensitive) == 0;
    // With a star in the base, only the part before the star is compared. Example: "fw*.bin"
    // matches any entry longer than two characters that starts with "fw", and the suffix is not
    // checked.
    return entryName.size() > star && entryName.left(star).compare(base.left(star), Qt::CaseInsensitive) == 0;
}
