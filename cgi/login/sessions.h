/* Sessions: the cookies that carry them, the files that hold them (named by the SHA-256 of the
 * token, never the token), the credential tag that ends them when the login changes, and the
 * sweep. */
#ifndef LOGIN_SESSIONS_H
#define LOGIN_SESSIONS_H

#include <cstddef>
#include <cstdint>

#include "storage.h"

namespace login {

/* 32 random bytes in base64url without padding. */
constexpr size_t token_size = 43;
/* "IDLE_EXPIRY ABSOLUTE_EXPIRY IDLE_SECONDS TAG NAME\n": 20, 20, 10 digits, 16 hex and the
 * file's own name (64 hex). The name is there because guard.lua cannot tell a link from a file:
 * a link at one session's name to any other file does not read as that session. */
constexpr size_t tag_size = 16;
constexpr size_t session_name_size = 64;
constexpr size_t tag_offset = 53;
constexpr size_t name_offset = tag_offset + tag_size + 1;
constexpr size_t session_line_size = name_offset + session_name_size + 1;
static_assert(session_line_size == 135, "the session line's width is fixed");
constexpr size_t field_size = 16;

constexpr int64_t default_idle_s = 900;
constexpr int64_t default_max_s = 43200;

struct Settings {
    int64_t idle_s;
    int64_t max_s;
};

/* LOGIN_SESSION_IDLE_S and LOGIN_SESSION_MAX_S (the defaults when unset); false when one is
 * set but not a whole number of seconds from 1 to 9999999999. The idle limit is at most the
 * absolute one. */
bool session_settings(Settings &settings, const char **problem);

/* A record's text field with the bytes after its first NUL zeroed, as the login compares it. */
struct Field {
    uint8_t bytes[field_size];
    size_t size; /* of the text */
};
Field field_of(const uint8_t (&stored)[field_size]);

/* Whether the text equals the field's text, in a time independent of where they differ. */
bool same_text(const Field &field, const char *text, size_t size);

/* The first value of the cookie called name in the header (HTTP_COOKIE), copied into out
 * (NUL-terminated) when it is exactly `size` characters of base64url; else false. */
bool cookie(const char *header, const char *name, char (&out)[token_size + 1]);

/* The credential fingerprint of a session: the first 8 bytes of HMAC-SHA256 over user and
 * pawd (both whole fields), in hex. */
void credential_tag(const uint8_t (&key)[device_key_size], const Field &user, const Field &pawd,
                    char (&tag)[tag_size + 1]);

/* A device cookie's value for the user and the 16-byte id; and the id of a presented value
 * when it is signed for this user. */
void device_cookie(const uint8_t (&key)[device_key_size], const Field &user,
                   const uint8_t (&id)[16], char (&value)[token_size + 1]);
bool device_cookie_id(const uint8_t (&key)[device_key_size], const Field &user, const char *value,
                      uint8_t (&id)[16]);

/* Makes a new session file for a new token; false with *problem when it cannot. */
bool create_session(int dir, const Settings &settings, const char (&tag)[tag_size + 1], int64_t now,
                    char (&token)[token_size + 1], const char **problem);

/* Whether the token names a session whose file reads as a session line with both expiries
 * after now and the tag given. */
bool session_live(int dir, const char *token, const char (&tag)[tag_size + 1], int64_t now);

void remove_session(int dir, const char *token);

/* Deletes every session file whose idle expiry (or mtime + IDLE_SECONDS, the later) or absolute
 * expiry has passed, that does not read as a session line or carries another tag (null: every
 * tag is another), and temporaries left for a minute. */
void sweep(int dir, const char *tag, int64_t now);

/* Deletes every session file but the token's (null: all), and gives the token's the new tag. */
void end_other_sessions(int dir, const char *keep_token, const char (&tag)[tag_size + 1]);

/* The current time in Unix seconds, 64-bit on every target. */
int64_t now_s();

} // namespace login

#endif
