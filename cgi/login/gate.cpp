/*
 * Joins the stored login, the request's client and the guess table for the login program and
 * credset. read_login copies user and password from the shared config record in one hold of its
 * lock. client_key picks the key an attempt counts under. admit_attempt and settle_attempt wrap
 * one password check: admit_attempt runs before the check and marks it in flight, and
 * settle_attempt runs after it with the same key to clear or end that mark.
 */
#include "gate.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>

#include "sharememory.h"

namespace login {

bool read_login(Login &login)
{
    // Both fields and the raw pawd bytes are copied before the unlock below, so all three come
    // from the same hold of the lock.
    const auto *config = static_cast<const ReceiverConfig *>(LockShareRecord(SHARE_CONFIG));
    if (config == nullptr)
        return false;
    login.user = field_of(config->user);
    login.pawd = field_of(config->pawd);
    memcpy(login.stored_pawd, config->pawd, sizeof login.stored_pawd);
    UnlockShareRecord(SHARE_CONFIG);
    return true;
}

void set_status(cgi::Head *head, int code, const char *reason)
{
    if (head != nullptr)
        head->set_status(code, reason);
}

void add_line(cgi::Head *head, const char *name, const char *value)
{
    if (head != nullptr)
        head->add(name, value);
}

bool login_off()
{
    const char *login = getenv("LOGIN");
    return login != nullptr && strcmp(login, "off") == 0;
}

const char *client_address(const char *address)
{
    // Sixteen bytes hold an IPv6 address, the larger of the two forms. The parsed bytes are thrown
    // away; only whether either parse succeeds matters.
    uint8_t bytes[16];
    if (address != nullptr &&
        (inet_pton(AF_INET, address, bytes) == 1 || inet_pton(AF_INET6, address, bytes) == 1))
        return address;
    return "an unknown address";
}

Key client_key(const uint8_t (*key)[device_key_size], const Field &user, const char *address,
               const char *cookies, const char **how)
{
    // The device cookie counts only when it is token_size base64url and its MAC matches key and
    // user. Otherwise the address key is used. *how is set on both paths for the log line.
    char value[token_size + 1];
    uint8_t id[16];
    if (key != nullptr && cookies != nullptr && cookie(cookies, "__Host-device", value) &&
        device_cookie_id(*key, user, value, id)) {
        *how = " (device cookie)";
        return device_key(id);
    }
    *how = "";
    return address_key(address);
}

Gate admit_attempt(int dir, const Key &key, cgi::Head *head, const char **problem)
{
    Admission admission;
    {
        // The inner block ends the GuessFile, which closes its descriptor and so drops the flock,
        // before any response line is set.
        GuessFile file;
        if (!file.open(dir)) {
            *problem = file.problem();
            return Gate::broken;
        }
        admission = admit(file.table, key, now_s());
        // Only an admitted attempt changed the table, so a refusal saves nothing. An admission
        // whose save fails is reported as broken.
        if (admission.admitted && !file.save()) {
            *problem = file.problem();
            return Gate::broken;
        }
    }
    if (admission.admitted)
        return Gate::admitted;
    // Any int64_t fits in 20 characters with its sign, plus the NUL.
    char seconds[24];
    snprintf(seconds, sizeof seconds, "%" PRId64, admission.retry_after);
    set_status(head, 429, "Too Many Requests");
    add_line(head, "Retry-After", seconds);
    return Gate::refused;
}

void settle_attempt(int dir, const Key &key, bool right)
{
    GuessFile file;
    // Failure here is silent. The in-flight mark then stays until in_flight_limit_s passes.
    if (!file.open(dir))
        return;
    settle(file.table, key, right);
    file.save();
}

} // namespace login
