// Confined folder walk and file creation for the package extraction.
#include "fwupdate/mavik/mavik_confined.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The next segment of `path` from `from`; npos-safe.
std::string segmentAt(const std::string& path, size_t from, size_t* next)
{
    // Example: in "a/b", from 0 gives "a" with next 2. From 2 there is no slash, so it gives "b"
    // with next 3, the string's length, which ends the walk.
    const size_t slash = path.find('/', from);
    *next = slash == std::string::npos ? path.size() : slash + 1;
    return path.substr(from, (slash == std::string::npos ? path.size() : slash) - from);
}

int openSubfolder(int parent, const std::string& name, bool create, TFTPFd* out, bool* made)
{
    *made = false;
    // An existing entry of that name is accepted here; the open below decides whether it is a
    // usable folder.
    if (create) {
        if (mkdirat(parent, name.c_str(), 0777) == 0)
            *made = true;
        else if (errno != EEXIST)
            return errno;
    }
    // O_NOFOLLOW with O_DIRECTORY makes a link or a non-folder fail here instead of being entered.
    // made may already be true if mkdirat created the entry.
    const int fd = openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    out->reset(fd);
    return 0;
}

} // namespace

int mavik_openRoot(const std::string& root, bool create, TFTPFd* out)
{
    if (root.empty())
        return ENOENT;
    const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    int fd = open(root.c_str(), flags);
    // Only a missing root is created; any other open error is returned as it is.
    if (fd < 0 && errno == ENOENT && create) {
        // Each parent in turn; the caller's own path may hold links.
        for (size_t at = root.find('/', 1); at != std::string::npos; at = root.find('/', at + 1)) {
            if (mkdir(root.substr(0, at).c_str(), 0777) != 0 && errno != EEXIST)
                return errno;
        }
        if (mkdir(root.c_str(), 0777) != 0 && errno != EEXIST)
            return errno;
        fd = open(root.c_str(), flags);
    }
    if (fd < 0)
        return errno;
    out->reset(fd);
    return 0;
}

int mavik_openFolder(
    int rootFd, const std::string& relative, bool create, TFTPFd* out, std::vector<std::string>* created)
{
    // A duplicate of rootFd, so replacing current along the walk never closes the caller's
    // descriptor.
    TFTPFd current(fcntl(rootFd, F_DUPFD_CLOEXEC, 0));
    if (!current.valid())
        return errno;
    for (size_t from = 0; from < relative.size();) {
        size_t next = 0;
        const std::string segment = segmentAt(relative, from, &next);
        from = next;
        // Empty and "." segments, as in "a//b" or "./a", are skipped.
        if (segment.empty() || segment == ".")
            continue;
        if (segment == "..")
            return EACCES;
        TFTPFd sub;
        bool made = false;
        const int error = openSubfolder(current.get(), segment, create, &sub, &made);
        // Recorded even when the open then fails, so the caller can remove a folder this call
        // made. Example: in "a/b", when segment "b" is made, next is 3 and the recorded path is
        // "a/b".
        if (made && created)
            created->push_back(relative.substr(0, next > 0 && relative[next - 1] == '/' ? next - 1 : next));
        if (error != 0)
            return error;
        current = std::move(sub);
    }
    *out = std::move(current);
    return 0;
}

int mavik_createFile(int folderFd, const std::string& name, TFTPFd* out, bool exclusive)
{
    // Only a single plain name is accepted; paths with folders go through mavik_openFolder.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return EACCES;
    // Non-blocking, so that a fifo of that name cannot stall the open.
    const int fd = openat(folderFd, name.c_str(),
        O_WRONLY | O_CREAT | (exclusive ? O_EXCL : O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    TFTPFd file(fd);
    struct stat st { };
    if (fstat(fd, &st) != 0)
        return errno;
    // O_NOFOLLOW refuses only links, so any other non-regular file is refused here, after the
    // open.
    if (!S_ISREG(st.st_mode))
        return EACCES;
    const int flags = fcntl(fd, F_GETFL);
    // Once the file is known to be regular, blocking writes are restored. If the flags cannot be
    // read, the descriptor stays non-blocking.
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    *out = std::move(file);
    return 0;
}
