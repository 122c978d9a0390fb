/*
 * Opens the session directory and reads and writes whole files in it, always by a name relative to
 * the directory descriptor that open_storage returns and every other call here takes as dir.
 * write_whole puts the data in a randomly named temporary, syncs it and renames it into place, so
 * a reader finds either the old file or the new one whole, never a part. read_exact accepts only a
 * regular file of this user with one link and exactly the size asked for. device_key combines
 * both: it reads the key, and makes it once when asked to and none exists.
 */
#include "storage.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace login {

int open_storage(const char **problem)
{
    // An unset, empty or relative path is refused in the same way.
    const char *path = getenv("LOGIN_SESSION_DIR");
    if (path == nullptr || path[0] != '/') {
        *problem = "LOGIN_SESSION_DIR is not set to an absolute path";
        return -1;
    }
    // O_NOFOLLOW fails when the last component is a symbolic link, O_DIRECTORY when it is not a
    // directory, and O_CLOEXEC keeps the descriptor out of any program this one starts.
    const int dir = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        *problem = errno == ENOENT ? "the directory is missing" : "the directory does not open";
        return -1;
    }
    struct stat status;
    // Mode bits 022 are group and other write, so the directory must belong to the effective user
    // and be writable by no one else.
    if (fstat(dir, &status) != 0 || status.st_uid != geteuid() || (status.st_mode & 022) != 0) {
        *problem = "the directory is not this user's alone";
        close(dir);
        return -1;
    }
    // AT_EACCESS checks with the effective ids, the same ones that must own the directory; write
    // and search are both needed to create and rename files in it.
    if (faccessat(dir, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        *problem = "the directory is not writable";
        close(dir);
        return -1;
    }
    return dir;
}

bool write_whole(int dir, const char *name, const void *data, size_t size, bool keep_existing)
{
    // Nine random bytes are 72 bits, exactly twelve base64url characters with no padding, so the
    // name is ".tmp-" followed by twelve characters.
    uint8_t random[9];
    if (!random_bytes(random, sizeof random))
        return false;
    char suffix[base64url_size(sizeof random) + 1];
    base64url(random, sizeof random, suffix);
    char temporary[64];
    snprintf(temporary, sizeof temporary, ".tmp-%s", suffix);
    // O_EXCL fails rather than open a name that already exists, so two writers never share a
    // temporary.
    const int fd =
        openat(dir, temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const auto *bytes = static_cast<const uint8_t *>(data);
    size_t written = 0;
    // A short write continues where it stopped and an interrupted one is retried; any other error
    // or a zero-byte write leaves written short of size.
    while (written < size) {
        const ssize_t put = write(fd, bytes + written, size - written);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            break;
        written += static_cast<size_t>(put);
    }
    const bool complete = written == size && fsync(fd) == 0;
    // A failed close counts like a failed write: the temporary is removed and no partial file is
    // left under any name.
    if (close(fd) != 0 || !complete) {
        unlinkat(dir, temporary, 0);
        return false;
    }
    // With keep_existing, RENAME_NOREPLACE fails with EEXIST when the name is taken, and that
    // counts as success because the existing file is kept.
    const int renamed = renameat2(dir, temporary, dir, name, keep_existing ? RENAME_NOREPLACE : 0u);
    if (renamed != 0) {
        const bool lost_race = keep_existing && errno == EEXIST;
        unlinkat(dir, temporary, 0);
        return lost_race;
    }
    return true;
}

bool read_exact(int dir, const char *name, void *data, size_t size)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO placed at the name; the fstat check then
    // rejects anything that is not a regular file.
    const int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status;
    // One link means no other name shares the file; a file longer or shorter than size is rejected
    // before any byte is read.
    bool good = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid() &&
                status.st_nlink == 1 && status.st_size == static_cast<off_t>(size);
    size_t got = 0;
    auto *bytes = static_cast<uint8_t *>(data);
    while (good && got < size) {
        const ssize_t read_now = read(fd, bytes + got, size - got);
        if (read_now < 0 && errno == EINTR)
            continue;
        if (read_now <= 0)
            good = false;
        else
            got += static_cast<size_t>(read_now);
    }
    close(fd);
    return good;
}

bool device_key(int dir, uint8_t (&key)[device_key_size], bool create, const char **problem)
{
    if (read_exact(dir, "device-key", key, sizeof key))
        return true;
    // A name that exists but failed read_exact (a link, another owner, another size) is an error
    // rather than a reason to make a new key, and so is any failure of this check other than
    // ENOENT.
    if (faccessat(dir, "device-key", F_OK, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
        *problem = "device-key is not a file of 32 bytes";
        return false;
    }
    if (!create) {
        *problem = "there is no device-key";
        return false;
    }
    uint8_t made[device_key_size];
    if (!random_bytes(made, sizeof made) ||
        !write_whole(dir, "device-key", made, sizeof made, true)) {
        *problem = "device-key cannot be made";
        return false;
    }
    // The key is read back instead of using made, so a key that another process wrote first is the
    // one returned.
    if (!read_exact(dir, "device-key", key, sizeof key)) {
        *problem = "device-key is not a file of 32 bytes";
        return false;
    }
    return true;
}

} // namespace login
