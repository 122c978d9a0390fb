/*
 * Stores each session as a file in dir, named by the hex SHA-256 of its token, so the token itself
 * is never written to disk. Each file holds one fixed-width line: idle expiry, absolute expiry,
 * idle seconds, a credential tag and the file's own name. create_session writes the line,
 * session_live checks it, and the file's modification time plus idle_s can extend the idle expiry.
 * Device cookies are a 16-byte id plus 16 bytes of an HMAC over user and id. The file also parses
 * cookies, compares stored fields in fixed time and reads lifetimes from the environment. sweep
 * and end_other_sessions remove files found by listing dir.
 */
#include "sessions.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace login {

namespace {

constexpr size_t name_size = session_name_size;
static_assert(name_size == 2 * digest_size, "a session's name is its token's SHA-256 in hex");
// Ten digits at most, matching the digit limit below, so strtoll cannot overflow.
constexpr int64_t largest_seconds = 9999999999;
constexpr int64_t temporary_age_s = 60;

// An absent variable gives the fallback. A present one must be 1 to 10 plain digits with a value
// of at least 1, so "0", "+5", " 5" and "" are all refused.
bool seconds_from(const char *variable, int64_t fallback, int64_t &seconds)
{
    const char *text = getenv(variable);
    if (text == nullptr) {
        seconds = fallback;
        return true;
    }
    const size_t digits = strspn(text, "0123456789");
    if (digits == 0 || digits > 10 || text[digits] != '\0')
        return false;
    seconds = strtoll(text, nullptr, 10);
    return seconds >= 1 && seconds <= largest_seconds;
}

bool is_base64url(const char *text, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        const char c = text[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_'))
            return false;
    }
    return true;
}

// Hashes exactly token_size characters of token, then writes the digest as lower-case hex.
void file_name(const char *token, char (&name)[name_size + 1])
{
    Sha256 hash;
    hash.update(token, token_size);
    uint8_t digest[digest_size];
    hash.finish(digest);
    hex(digest, sizeof digest, name);
}

bool is_session_name(const char *name)
{
    return strlen(name) == name_size && strspn(name, "0123456789abcdef") == name_size;
}

struct Line {
    int64_t idle_expiry, absolute_expiry, idle_s;
    char tag[tag_size + 1];
};

// Reads exactly count decimal digits, with no sign, into value.
bool digits_at(const char *text, size_t count, int64_t &value)
{
    value = 0;
    for (size_t i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

/* The session line of an open file, exactly as written for the name; false for anything else. */
bool read_line(int fd, const char *name, Line &line, struct stat &status)
{
    // The buffer has one byte more than the line. A file that grew after fstat then reads long and
    // is refused.
    char text[session_line_size + 1];
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size != static_cast<off_t>(session_line_size))
        return false;
    const ssize_t got = pread(fd, text, sizeof text, 0);
    if (got != static_cast<ssize_t>(session_line_size))
        return false;
    const char *tag = text + tag_offset;
    // The layout is fixed: 20 digits, a space, 20 digits, a space, 10 digits, a space, the tag at
    // tag_offset followed by a space, the name at name_offset, and a final newline. The name check
    // refuses a file copied under another name.
    if (!digits_at(text, 20, line.idle_expiry) || text[20] != ' ' ||
        !digits_at(text + 21, 20, line.absolute_expiry) || text[41] != ' ' ||
        !digits_at(text + 42, 10, line.idle_s) || text[52] != ' ' ||
        strspn(tag, "0123456789abcdef") < tag_size || tag[tag_size] != ' ' ||
        memcmp(text + name_offset, name, name_size) != 0 || text[session_line_size - 1] != '\n')
        return false;
    memcpy(line.tag, tag, tag_size);
    line.tag[tag_size] = '\0';
    return true;
}

bool expired(const Line &line, const struct stat &status, int64_t now)
{
    // The later of the stored idle expiry and mtime plus idle_s wins. For example, idle_expiry
    // 1000, mtime 2000 and idle_s 600 give 2600, so the session is live at 2500 unless its
    // absolute expiry has passed.
    int64_t idle = line.idle_expiry;
    const int64_t used = static_cast<int64_t>(status.st_mtime) + line.idle_s;
    if (used > idle)
        idle = used;
    return idle <= now || line.absolute_expiry <= now;
}

/* The session file's line, or false when the name holds no regular file of that form. */
bool open_line(int dir, const char *name, Line &line, struct stat &status)
{
    // O_NOFOLLOW refuses a link. O_NONBLOCK keeps a FIFO from blocking the open, and read_line
    // then refuses anything that is not a regular file.
    const int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool good = read_line(fd, name, line, status);
    close(fd);
    return good;
}

template <typename Visit> void each_entry(int dir, Visit visit)
{
    const int listing = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return;
    DIR *entries = fdopendir(listing);
    if (entries == nullptr) {
        close(listing);
        return;
    }
    // Every name is visited, including "." and ".."; visit does its own filtering.
    while (const dirent *entry = readdir(entries))
        visit(entry->d_name);
    closedir(entries);
}

} // namespace

bool session_settings(Settings &settings, const char **problem)
{
    if (!seconds_from("LOGIN_SESSION_IDLE_S", default_idle_s, settings.idle_s) ||
        !seconds_from("LOGIN_SESSION_MAX_S", default_max_s, settings.max_s)) {
        *problem = "LOGIN_SESSION_IDLE_S or LOGIN_SESSION_MAX_S is not a number of seconds";
        return false;
    }
    // idle_s never exceeds max_s.
    if (settings.idle_s > settings.max_s)
        settings.idle_s = settings.max_s;
    return true;
}

Field field_of(const uint8_t (&stored)[field_size])
{
    Field field = {};
    uint8_t ended = 0;
    // Every byte is walked whatever the contents. After the first NUL, each byte is masked to zero
    // and size stops growing, so the time does not depend on where the text ends. For example,
    // "ab\0c" gives bytes "ab" followed by zeros and size 2.
    for (size_t i = 0; i < field_size; ++i) {
        ended = static_cast<uint8_t>(ended | (stored[i] == 0));
        field.bytes[i] = static_cast<uint8_t>(stored[i] & (ended - 1u));
        field.size += 1u - ended;
    }
    return field;
}

bool same_text(const Field &field, const char *text, size_t size)
{
    uint8_t padded[field_size] = {};
    // Text that is too long or holds a NUL cannot match. The compare still runs on a zero pad, so
    // it takes the same time.
    const bool fits = size <= field_size && memchr(text, '\0', size) == nullptr;
    memcpy(padded, text, fits ? size : 0);
    const bool equal = same(padded, field.bytes, field_size);
    return fits && size == field.size && equal;
}

// Only the first cookie named exactly name (followed by '=') counts, with trailing blanks trimmed.
// A value that is not token_size base64url returns false without looking at later cookies.
bool cookie(const char *header, const char *name, char (&out)[token_size + 1])
{
    const size_t name_length = strlen(name);
    for (const char *at = header; at != nullptr && *at != '\0';) {
        while (*at == ' ' || *at == '\t' || *at == ';')
            ++at;
        const char *end = strchr(at, ';');
        const size_t length = end != nullptr ? static_cast<size_t>(end - at) : strlen(at);
        if (length > name_length && strncmp(at, name, name_length) == 0 && at[name_length] == '=') {
            const char *value = at + name_length + 1;
            size_t size = length - name_length - 1;
            while (size > 0 && (value[size - 1] == ' ' || value[size - 1] == '\t'))
                --size;
            if (size != token_size || !is_base64url(value, size))
                return false;
            memcpy(out, value, size);
            out[size] = '\0';
            return true;
        }
        at = end;
    }
    return false;
}

void credential_tag(const uint8_t (&key)[device_key_size], const Field &user, const Field &pawd,
                    char (&tag)[tag_size + 1])
{
    // The MAC covers both full fixed-size fields, zero-padded, so any change to user or password
    // changes the tag. Only the first tag_size / 2 bytes are kept, which gives tag_size hex
    // characters.
    const Piece pieces[] = {{user.bytes, field_size}, {pawd.bytes, field_size}};
    uint8_t mac[digest_size];
    hmac_sha256(key, sizeof key, pieces, 2, mac);
    hex(mac, tag_size / 2, tag);
}

namespace {

void device_mac(const uint8_t (&key)[device_key_size], const Field &user, const uint8_t (&id)[16],
                uint8_t (&mac)[digest_size])
{
    const Piece pieces[] = {{user.bytes, field_size}, {id, sizeof id}};
    hmac_sha256(key, sizeof key, pieces, 2, mac);
}

} // namespace

// The id is followed by the first 16 bytes of the MAC. These 32 bytes encode to the same length as
// a session token.
void device_cookie(const uint8_t (&key)[device_key_size], const Field &user,
                   const uint8_t (&id)[16], char (&value)[token_size + 1])
{
    uint8_t mac[digest_size];
    device_mac(key, user, id, mac);
    uint8_t bytes[32];
    memcpy(bytes, id, 16);
    memcpy(bytes + 16, mac, 16);
    base64url(bytes, sizeof bytes, value);
}

bool device_cookie_id(const uint8_t (&key)[device_key_size], const Field &user, const char *value,
                      uint8_t (&id)[16])
{
    uint8_t bytes[32];
    // from_base64url turns token_size characters back into the 32 bytes.
    if (strlen(value) != token_size || !from_base64url(value, token_size, bytes))
        return false;
    memcpy(id, bytes, 16);
    uint8_t mac[digest_size];
    device_mac(key, user, id, mac);
    // Only the 16 stored MAC bytes are compared, in fixed time.
    return same(mac, bytes + 16, 16);
}

bool create_session(int dir, const Settings &settings, const char (&tag)[tag_size + 1], int64_t now,
                    char (&token)[token_size + 1], const char **problem)
{
    uint8_t random[32];
    if (!random_bytes(random, sizeof random)) {
        *problem = "no random bytes for a token";
        return false;
    }
    // The 32 random bytes become the token that is given out; only its hash names the file.
    base64url(random, sizeof random, token);
    char name[name_size + 1];
    file_name(token, name);
    char line[session_line_size + 1];
    const int64_t absolute = now + settings.max_s;
    // The fields are zero-padded to fixed widths, so every line is session_line_size bytes. The
    // idle expiry starts at now + idle_s.
    snprintf(line, sizeof line, "%020lld %020lld %010lld %s %s\n",
             static_cast<long long>(now + settings.idle_s), static_cast<long long>(absolute),
             static_cast<long long>(settings.idle_s), tag, name);
    // O_EXCL fails rather than overwrite an existing name. Mode 0600 limits the file to its owner.
    const int fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *problem = "a session file cannot be made";
        return false;
    }
    const bool written =
        write(fd, line, session_line_size) == static_cast<ssize_t>(session_line_size);
    // A short write or a failed close removes the file, so no partial line stays.
    if (close(fd) != 0 || !written) {
        unlinkat(dir, name, 0);
        *problem = "a session file cannot be written";
        return false;
    }
    return true;
}

bool session_live(int dir, const char *token, const char (&tag)[tag_size + 1], int64_t now)
{
    char name[name_size + 1];
    file_name(token, name);
    Line line;
    struct stat status;
    // The tag is compared last and in fixed time. A tag from older credentials makes the session
    // dead.
    return open_line(dir, name, line, status) && !expired(line, status, now) &&
           same(line.tag, tag, tag_size);
}

void remove_session(int dir, const char *token)
{
    char name[name_size + 1];
    file_name(token, name);
    unlinkat(dir, name, 0);
}

void sweep(int dir, const char *tag, int64_t now)
{
    each_entry(dir, [&](const char *name) {
        // Names beginning ".tmp-" are removed once their mtime is temporary_age_s old.
        if (strncmp(name, ".tmp-", 5) == 0) {
            struct stat status;
            if (fstatat(dir, name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                static_cast<int64_t>(status.st_mtime) + temporary_age_s <= now)
                unlinkat(dir, name, 0);
            return;
        }
        if (!is_session_name(name))
            return;
        Line line;
        struct stat status;
        // An unreadable, malformed or expired file goes, as does any tag mismatch. A null tag
        // removes every session file.
        if (!open_line(dir, name, line, status) || expired(line, status, now) || tag == nullptr ||
            !same(line.tag, tag, tag_size))
            unlinkat(dir, name, 0);
    });
}

void end_other_sessions(int dir, const char *keep_token, const char (&tag)[tag_size + 1])
{
    // The empty name never equals a session name, so with no keep_token every session goes.
    char keep[name_size + 1] = "";
    if (keep_token != nullptr)
        file_name(keep_token, keep);
    each_entry(dir, [&](const char *name) {
        if (is_session_name(name) && strcmp(name, keep) != 0)
            unlinkat(dir, name, 0);
    });
    if (keep_token == nullptr)
        return;
    const int fd = openat(dir, keep, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    Line line;
    struct stat status;
    // The kept session's tag is rewritten in place so it stays live under the new credentials. If
    // that write fails, the session is removed. A line that does not read is left alone.
    if (read_line(fd, keep, line, status) &&
        pwrite(fd, tag, tag_size, tag_offset) != static_cast<ssize_t>(tag_size))
        unlinkat(dir, keep, 0);
    close(fd);
}

int64_t now_s()
{
    struct timespec now;
    // Wall-clock seconds, the same clock as the st_mtime values they are compared with.
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec);
}

} // namespace login
