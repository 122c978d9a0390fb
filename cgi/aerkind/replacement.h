/* The replacement of a file that other programs read (the antenna list). The new content goes
 * into a temporary file in the same directory, renamed over the file only once it is complete,
 * so a reader always finds one whole file and a failed replacement leaves the previous one.
 *
 * The temporary file is locked and marked while it is written, removed when the program is
 * ended by SIGTERM, SIGINT or SIGHUP, and one that a killed writer left behind goes with the
 * next replacement. One replacement per process at a time. */
#ifndef AERKIND_REPLACEMENT_H
#define AERKIND_REPLACEMENT_H

#include <cstddef>
#include <cstdio>

#include "multipart.h"

class Replacement final : public multipart::Sink {
public:
    /* path: the file to replace (it lives as long as the program); cap: the most bytes the new
     * content may have. */
    Replacement(const char *path, size_t cap);
    Replacement(const Replacement &) = delete;
    Replacement &operator=(const Replacement &) = delete;
    ~Replacement() { abandon(); }

    /* Removes stale temporary files, then makes, locks and marks this one. */
    bool open();
    /* Content beyond the cap is not written, and marks the replacement as over it. */
    void write(const char *data, size_t size) override;
    /* Drops what was written so far. */
    void restart() override;
    bool over_cap() const { return over_cap_; }
    /* Renames the complete content over the file, with the file's mode; false (and nothing
     * changed) when it is over the cap or a write failed. */
    bool commit();
    /* Removes the temporary file; the file stays as it was. */
    void abandon();

private:
    void remove();

    const char *path_;
    size_t cap_;
    int lock_fd_ = -1;
    FILE *file_ = nullptr;
    size_t size_ = 0;
    bool over_cap_ = false;
    bool failed_ = false;
};

#endif
