/* What a login may be: the server's rules, with the limits from the build (the page reads the
 * same values from limits.js). */
#ifndef LOGIN_RULES_H
#define LOGIN_RULES_H

#include <cstddef>

#include "request.h"
#include "zarvel.h"

namespace login {

constexpr size_t name_max = LOGIN_NAME_MAX;
constexpr size_t password_min = LOGIN_PASSWORD_MIN;
constexpr size_t password_max = LOGIN_PASSWORD_MAX;

static_assert(name_max >= 1 && name_max <= sizeof(ReceiverConfig::user),
              "a name fits the record's field");
static_assert(password_max == sizeof(ReceiverConfig::pawd), "a password fills the field at most");
static_assert(password_min >= 1 && password_min <= password_max, "the password limits");

/* The login's keys, for the login program and credset alike: a name of 1 to name_max bytes,
 * each printable ASCII but ':'; a password of password_min to password_max bytes, none a
 * control byte (below 0x20, or 0x7F). */
constexpr cgi::Key name_key = {
    "name", cgi::Type::text, 1, name_max, cgi::Bytes::printable_but_colon, true};
constexpr cgi::Key password_key(const char *name)
{
    return {name, cgi::Type::text, password_min, password_max, cgi::Bytes::no_control, true};
}

inline bool valid_name(const char *text, size_t size)
{
    return cgi::fits(name_key, text, size);
}

inline bool valid_password(const char *text, size_t size)
{
    return cgi::fits(password_key("password"), text, size);
}

} // namespace login

#endif
