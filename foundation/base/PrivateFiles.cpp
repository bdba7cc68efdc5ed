/*
 * Makes folders and files with owner-only modes and appends bytes to such files. Both file
 * functions get their descriptor from openPrivate, which has already corrected the mode, and must
 * close it themselves. Failed system calls come back as false, and folders or bytes already
 * written stay in place.
 */
#include "foundation/base/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;

// Opens aPath for writing, created 0600 when new and made 0600 when not; -1 on failure.
int openPrivate(const QString& aPath, int aFlags)
{
    const int fd
        = ::open(QFile::encodeName(aPath).constData(), aFlags | O_CREAT | O_CLOEXEC, kPrivateFileMode);
    if (fd < 0)
        return -1;
    // The mode given to open counts only for a new file, so an existing 0644 file becomes 0600
    // here.
    if (::fchmod(fd, kPrivateFileMode) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

bool MakePrivateFolder(const QString& aPath)
{
    if (aPath.isEmpty())
        return false;
    // The missing folders, innermost first.
    QStringList missing;
    // With only /a present, /a/b/c collects /a/b and then /a/b/c, the order mkdir needs.
    for (QFileInfo folder(QDir::cleanPath(QDir(aPath).absolutePath())); !folder.exists();
         folder = QFileInfo(folder.absolutePath())) {
        missing.prepend(folder.absoluteFilePath());
        if (folder.isRoot())
            break;
    }
    for (const QString& folder : missing) {
        // Another process may create the folder after the check above, so EEXIST is no failure.
        if (::mkdir(QFile::encodeName(folder).constData(), kPrivateFolderMode) != 0 && errno != EEXIST)
            return false;
    }
    const QByteArray leaf = QFile::encodeName(aPath);
    struct stat info { };
    return ::stat(leaf.constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && ::chmod(leaf.constData(), kPrivateFolderMode) == 0;
}

bool MakePrivateFile(const QString& aPath)
{
    const int fd = openPrivate(aPath, O_WRONLY);
    return fd >= 0 && ::close(fd) == 0;
}

bool AppendPrivateFile(const QString& aPath, const QByteArray& aBytes)
{
    const int fd = openPrivate(aPath, O_WRONLY | O_APPEND);
    if (fd < 0)
        return false;
    qsizetype done = 0;
    while (done < aBytes.size()) {
        const ssize_t written = ::write(fd, aBytes.constData() + done, size_t(aBytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        done += written;
    }
    // Closing comes first so the descriptor is released even after a short write.
    return ::close(fd) == 0 && done == aBytes.size();
}
