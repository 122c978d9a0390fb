/* What the login program and credset share: the stored login read in one hold of the lock,
 * the key a request's attempts count under, and a password check through the guessing limit. */
#ifndef LOGIN_GATE_H
#define LOGIN_GATE_H

#include <cstdint>

#include "guesses.h"
#include "request.h"
#include "sessions.h"

namespace login {

/* The record's user and pawd, read together: as texts, and pawd's bytes as stored (what a
 * compare-and-swap expects). False when the lock was lost. */
struct Login {
    Field user, pawd;
    uint8_t stored_pawd[field_size];
};
bool read_login(Login &login);

/* The Head calls of a work that may run without one (the fuzzer's). */
void set_status(cgi::Head *head, int code, const char *reason);
void add_line(cgi::Head *head, const char *name, const char *value);

/* The client's address for log lines: REMOTE_ADDR when it is an address, else a fixed text. */
const char *client_address(const char *address);

/* Whether the web server runs without the login (LOGIN=off). */
bool login_off();

/* The key this request's attempts count under: the device cookie's own when it carries one
 * signed for user with the key, else the address's. key may be null (none made yet). */
Key client_key(const uint8_t (*key)[device_key_size], const Field &user, const char *address,
               const char *cookies, const char **how);

/* A check of a secret is admitted, refused by the limit (429 and Retry-After set in head), or
 * the state cannot be had (problem set; the caller refuses). */
enum class Gate { admitted, refused, broken };
Gate admit_attempt(int dir, const Key &key, cgi::Head *head, const char **problem);
/* After the check: a right one clears the key, a wrong one ends its flight. */
void settle_attempt(int dir, const Key &key, bool right);

} // namespace login

#endif
