#include "replacement.h"

#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/* The web server ends a program whose client went away with SIGTERM: the temporary file must
 * not outlive it. One replacement per process, so one path. */
char temporary_path[PATH_MAX];
volatile sig_atomic_t temporary_exists = 0;
constexpr int termination_signals[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void remove_temporary(int signal_number)
{
    if (temporary_exists)
        unlink(temporary_path);
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

void remove_temporary_on_termination()
{
    struct sigaction action = {};
    action.sa_handler = remove_temporary;
    sigemptyset(&action.sa_mask);
    for (int signal_number : termination_signals)
        sigaction(signal_number, &action, nullptr);
}

/* The directory that holds the file, into directory; returns the file's own name. */
const char *list_directory(const char *list_path, char (&directory)[PATH_MAX])
{
    const char *slash = strrchr(list_path, '/');
    if (slash == nullptr) {
        snprintf(directory, sizeof directory, ".");
        return list_path;
    }
    const int length = slash == list_path ? 1 : static_cast<int>(slash - list_path);
    snprintf(directory, sizeof directory, "%.*s", length, list_path);
    return slash + 1;
}

/* Holds the termination signals back while the temporary file and the mark that removes it
 * come into being together. */
class TerminationHeld {
public:
    TerminationHeld()
    {
        sigset_t held;
        sigemptyset(&held);
        for (int signal_number : termination_signals)
            sigaddset(&held, signal_number);
        sigprocmask(SIG_BLOCK, &held, &previous_);
    }
    ~TerminationHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    TerminationHeld(const TerminationHeld &) = delete;
    TerminationHeld &operator=(const TerminationHeld &) = delete;

private:
    sigset_t previous_;
};

/* A SIGKILL leaves a temporary file that nothing removes at the time. Every writer locks its own
 * temporary right after creating it, then marks it with locked_mode, and holds the lock until
 * the file is renamed or removed: a marked one that can be locked has no writer any more. An
 * unmarked one may belong to a writer between creating and locking it, so it goes only once
 * it is older than any such writer can be. */
constexpr mode_t locked_mode = 0400;
void remove_stale_temporaries(const char *list_path)
{
    char directory[PATH_MAX];
    const char *name = list_directory(list_path, directory);
    const size_t name_size = strlen(name);

    DIR *entries = opendir(directory);
    if (entries == nullptr)
        return;
    const int directory_fd = dirfd(entries);
    while (const dirent *entry = readdir(entries)) {
        /* The file's name, a dot and mkstemp's six characters. */
        if (strlen(entry->d_name) != name_size + 7 ||
            strncmp(entry->d_name, name, name_size) != 0 || entry->d_name[name_size] != '.')
            continue;
        int fd = openat(directory_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat status;
        constexpr time_t grace_seconds = 5;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &status) == 0 &&
            S_ISREG(status.st_mode) &&
            ((status.st_mode & 07777) == locked_mode ||
             time(nullptr) - status.st_mtime > grace_seconds))
            unlinkat(directory_fd, entry->d_name, 0);
        close(fd);
    }
    closedir(entries);
}

/* mkstemp makes the file private; the file keeps the mode it had, or gets the mode a plain
 * create would have given it, since other programs read it too. */
mode_t list_mode(const char *list_path)
{
    struct stat old;
    if (stat(list_path, &old) == 0)
        return old.st_mode & 07777;
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

/* Makes the rename itself survive a power cut. */
void sync_directory(const char *list_path)
{
    char directory[PATH_MAX];
    list_directory(list_path, directory);
    int fd = open(directory, O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}

} // namespace

Replacement::Replacement(const char *path, size_t cap) : path_(path), cap_(cap) {}

bool Replacement::open()
{
    remove_temporary_on_termination();
    remove_stale_temporaries(path_);
    TerminationHeld held;
    snprintf(temporary_path, sizeof temporary_path, "%s.XXXXXX", path_);
    lock_fd_ = mkostemp(temporary_path, O_CLOEXEC);
    if (lock_fd_ < 0)
        return false;
    temporary_exists = 1;
    int fd = -1;
    if (flock(lock_fd_, LOCK_EX) != 0 || fchmod(lock_fd_, locked_mode) != 0 ||
        (fd = dup(lock_fd_)) < 0 || (file_ = fdopen(fd, "wb")) == nullptr) {
        if (fd >= 0)
            close(fd);
        remove();
        return false;
    }
    return true;
}

void Replacement::write(const char *data, size_t size)
{
    if (over_cap_ || size > cap_ - size_) {
        over_cap_ = true;
        return;
    }
    if (fwrite(data, 1, size, file_) != size)
        failed_ = true;
    size_ += size;
}

void Replacement::restart()
{
    if (fflush(file_) != 0 || ftruncate(fileno(file_), 0) != 0 || fseek(file_, 0, SEEK_SET))
        failed_ = true;
    size_ = 0;
    over_cap_ = false;
}

bool Replacement::commit()
{
    if (over_cap_ || failed_ || file_ == nullptr) {
        abandon();
        return false;
    }
    int fd = fileno(file_);
    bool written = fflush(file_) == 0 && fchmod(fd, list_mode(path_)) == 0 && fsync(fd) == 0;
    bool closed = fclose(file_) == 0;
    file_ = nullptr;
    /* The lock is held until the rename, so no other writer takes the file for stale. */
    if (!written || !closed || rename(temporary_path, path_) != 0) {
        remove();
        return false;
    }
    temporary_exists = 0;
    close(lock_fd_);
    lock_fd_ = -1;
    sync_directory(path_);
    return true;
}

void Replacement::abandon()
{
    if (file_ != nullptr)
        fclose(file_);
    file_ = nullptr;
    if (lock_fd_ >= 0)
        remove();
}

/* The name goes before the lock: a file that can be locked under this name is stale. */
void Replacement::remove()
{
    unlink(temporary_path);
    temporary_exists = 0;
    close(lock_fd_);
    lock_fd_ = -1;
}
