/* What a login may be: the server's rules, with the limits from the build (the page reads the
 * same values from limits.js). */
#ifndef LOGIN_RULES_H
#define LOGIN_RULES_H

#include <cstddef>

#include "zarvel.h"

namespace login {

constexpr size_t name_max = LOGIN_NAME_MAX;
constexpr size_t password_min = LOGIN_PASSWORD_MIN;
constexpr size_t password_max = LOGIN_PASSWORD_MAX;

static_assert(name_max >= 1 && name_max <= sizeof(ReceiverConfig::user),
              "a name fits the record's field");
static_assert(password_max == sizeof(ReceiverConfig::pawd), "a password fills the field at most");
static_assert(password_min >= 1 && password_min <= password_max, "the password limits");

/* 1 to name_max bytes, each printable ASCII but ':'. */
inline bool valid_name(const char *text, size_t size)
{
    if (size < 1 || size > name_max)
        return false;
    for (size_t i = 0; i < size; ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte > 0x7e || byte == ':')
            return false;
    }
    return true;
}

/* password_min to password_max bytes, none a control byte (below 0x20, or 0x7F). */
inline bool valid_password(const char *text, size_t size)
{
    if (size < password_min || size > password_max)
        return false;
    for (size_t i = 0; i < size; ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f)
            return false;
    }
    return true;
}

} // namespace login

#endif
