/* The session directory and the files the login keeps in it: the device key, the session files,
 * the guessing state. Every name is opened relative to the directory, never through a link. */
#ifndef LOGIN_STORAGE_H
#define LOGIN_STORAGE_H

#include <cstddef>
#include <cstdint>

#include "crypto.h"

namespace login {

/* Opens $LOGIN_SESSION_DIR: a directory (not a link) of this process's user that no one else
 * may write. Returns its descriptor, or -1 with *problem naming what is wrong. */
int open_storage(const char **problem);

/* Writes a file whole: an O_EXCL|O_NOFOLLOW temporary in the same directory, fsync, then a
 * rename onto name. keep_existing: an existing name wins (the temporary is dropped, true). */
bool write_whole(int dir, const char *name, const void *data, size_t size, bool keep_existing);

/* Reads exactly size bytes from a regular file of this user with one link, opened without
 * following a link; false when it is anything else or of another size. */
bool read_exact(int dir, const char *name, void *data, size_t size);

constexpr size_t device_key_size = 32;

/* The key that signs device cookies and session tags, made on first use. */
bool device_key(int dir, uint8_t (&key)[device_key_size], bool create, const char **problem);

} // namespace login

#endif
