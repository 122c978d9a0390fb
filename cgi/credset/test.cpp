// The login of the web pages: shows the user name, and changes name and password together when
// the request proves the current password and the new ones keep the login rules. The old
// password is checked in constant time through the guessing limit; a change ends every other
// session. The daemon is not told of a changed login.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gate.h"
#include "records.h"
#include "request.h"
#include "rules.h"
#include "sharememory.h"

namespace {

constexpr size_t field_size = sizeof(ReceiverConfig::user);
static_assert(sizeof(ReceiverConfig::pawd) == field_size, "name and password share a width");

constexpr cgi::Key keys[] = {
    login::name_key,
    login::password_key("newPass"),
    {"oldPass", cgi::Type::text, 0, 0, cgi::Bytes::any, true},
};

/* The byte after the field stays zero, so a full field still reads as a string. */
struct Stored {
    char text[field_size + 1] = {};
};

bool read_field(CONFIG_ENTRY entry, Stored &stored)
{
    return GetReceiverConfigParaFromShareMemory(entry, stored.text) == 0;
}

/* Log subjects live as long as the program: the frame prints them after the work. */
char subject[128];

const char *from_client(const char *what, const char *address, const char *how)
{
    snprintf(subject, sizeof subject, "%s from %s%s", what, login::client_address(address), how);
    return subject;
}

/* The old password against the stored one: with the login on, through the guessing limit,
 * whose state lives in the session directory; with it off, there is nothing to limit. */
cgi::Outcome check_old(const cgi::Request &request, int dir, const login::Login &stored,
                       bool &right)
{
    const cgi::Value &old_pass = request.key("oldPass");
    const char *text = old_pass.text;
    const size_t size = old_pass.size;
    if (dir < 0) {
        right = login::same_text(stored.pawd, text, size);
        return right ? cgi::done
                     : cgi::failure(
                           "login not changed",
                           from_client("the old password does not match", request.address, ""));
    }
    const char *problem = nullptr;
    uint8_t key[login::device_key_size];
    const bool have_key = login::device_key(dir, key, false, &problem);
    const char *how = "";
    const login::Key client = login::client_key(have_key ? &key : nullptr, stored.user,
                                                request.address, request.cookies, &how);
    switch (login::admit_attempt(dir, client, request.head, &problem)) {
    case login::Gate::broken:
        login::set_status(request.head, 503, "Service Unavailable");
        return cgi::failure("session storage", problem);
    case login::Gate::refused:
        return cgi::failure("login not changed",
                            from_client("refused by the guessing limit", request.address, how));
    case login::Gate::admitted:
        break;
    }
    right = login::same_text(stored.pawd, text, size);
    login::settle_attempt(dir, client, right);
    if (!right)
        return cgi::failure("login not changed",
                            from_client("the old password does not match", request.address, how));
    return cgi::done;
}

/* Every session but the caller's ends; the caller's carries the new login's tag. */
void end_other_sessions(int dir, const login::Field &user, const login::Field &pawd,
                        const char *cookies)
{
    const char *problem = nullptr;
    uint8_t key[login::device_key_size];
    char tag[login::tag_size + 1];
    const bool have_key = login::device_key(dir, key, true, &problem);
    if (have_key)
        login::credential_tag(key, user, pawd, tag);
    char token[login::token_size + 1];
    const bool keep =
        have_key && cookies != nullptr && login::cookie(cookies, "__Host-session", token);
    login::end_other_sessions(dir, keep ? token : nullptr, tag);
}

/* The check and both writes are one hold of the lock: the new login is stored only while the
 * password is still the one that was checked, so two changes at once cannot mix. A missing or
 * null text never matches and is never stored. */
cgi::Outcome change(const cgi::Request &request)
{
    const cgi::Value &name = request.key("name");
    const cgi::Value &new_pass = request.key("newPass");
    if (name.object == nullptr || new_pass.object == nullptr ||
        request.key("oldPass").object == nullptr)
        return cgi::failure("login not changed", "name, newPass or oldPass missing");
    if (!name.fits || !new_pass.fits)
        return cgi::failure("login not changed", "the new name or password breaks the rules");

    int dir = -1;
    if (!login::login_off()) {
        const char *problem = nullptr;
        dir = login::open_storage(&problem);
        if (dir < 0) {
            login::set_status(request.head, 503, "Service Unavailable");
            return cgi::failure("session storage", problem);
        }
    }
    login::Login stored;
    if (!login::read_login(stored))
        return cgi::failure("not read", "ENTRY_USER and ENTRY_PAWD");
    bool right = false;
    const cgi::Outcome checked = check_old(request, dir, stored, right);
    if (checked.failed != nullptr || !right)
        return checked;

    login::Field user = {}, pawd = {};
    memcpy(user.bytes, name.text, name.size);
    user.size = name.size;
    memcpy(pawd.bytes, new_pass.text, new_pass.size);
    pawd.size = new_pass.size;
    const ConfigSwap login[] = {
        {ENTRY_PAWD, stored.stored_pawd, pawd.bytes},
        {ENTRY_USER, nullptr, user.bytes},
    };
    if (SwapReceiverConfigParaInShareMemory(login, 2) != 0)
        return cgi::failure("login not changed", "the password changed meanwhile");
    LogChange("ENTRY_USER and ENTRY_PAWD", ENTRY_NULL_OP);
    if (dir >= 0)
        end_other_sessions(dir, user, pawd, request.cookies);
    return cgi::done;
}

cgi::Outcome work(const cgi::Request &request, json_object *answer)
{
    if (cgi::has(request.object, "name")) {
        const cgi::Outcome outcome = change(request);
        if (outcome.failed == nullptr)
            cgi::add_int(answer, "Res", 0);
        return outcome;
    }
    Stored user;
    if (!read_field(ENTRY_USER, user))
        return cgi::failure("not read", "ENTRY_USER");
    cgi::add_string(answer, "name", user.text);
    cgi::add_int(answer, "Res", 0);
    return cgi::done;
}

} // namespace

namespace programs {
extern const cgi::Program credset = {
    "credset", &cgi::records_before_header, {"Res", nullptr, -1}, cgi::Body::json, cgi::keys(keys),
    work,      cgi::Header::after_work};
}
