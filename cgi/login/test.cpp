// The login of the web pages: answers whether the device is in first use and whether the
// request carries a live session, takes the first login once, checks a name and password
// through the guessing limit and opens a session, and ends one. `login --sweep` deletes the
// sessions that have ended.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "gate.h"
#include "records.h"
#include "request.h"
#include "rules.h"
#include "sharememory.h"

namespace {

using namespace login;

// The frame looks these up once, and the work reads them back by name through request.key; only
// the presence of logout matters, which is why it takes any type.
constexpr cgi::Key keys[] = {name_key, password_key("password"), {"logout", cgi::Type::any}};

// The __Host- prefix requires Secure, Path=/ and no Domain; SameSite=Strict keeps requests started
// from other sites from carrying the cookies.
constexpr char attributes[] = "; Secure; HttpOnly; SameSite=Strict; Path=/";
constexpr char device_max_age[] = "; Max-Age=31536000";

/* Log subjects live as long as the program: the frame prints them after the work. */
char subject[128];

// Every call overwrites the one static buffer, so a second call would change the text returned by
// the first.
const char *from_client(const char *address, const char *how)
{
    snprintf(subject, sizeof subject, "%s%s", client_address(address), how);
    return subject;
}

cgi::Outcome refuse(cgi::Head *head, int status, const char *reason, const char *what,
                    const char *why)
{
    set_status(head, status, reason);
    return cgi::failure(what, why);
}

cgi::Outcome storage_broken(cgi::Head *head, const char *problem)
{
    return refuse(head, 503, "Service Unavailable", "session storage", problem);
}

void set_cookie(cgi::Head *head, const char *name, const char *value, const char *more)
{
    // The longest line, the device cookie, is 13 + 1 + 43 + 43 + 18 = 118 characters, well within
    // 160; snprintf would cut anything longer.
    char line[160];
    snprintf(line, sizeof line, "%s=%s%s%s", name, value, attributes, more);
    add_line(head, "Set-Cookie", line);
}

/* A record field as a text of at most field_size bytes would be stored: zero bytes after it. */
Field stored_as(const char *text, size_t size)
{
    // Zero-initialized so the bytes after the text are zero, as field_of leaves a stored field;
    // size must not exceed field_size.
    Field field = {};
    memcpy(field.bytes, text, size);
    field.size = size;
    return field;
}

// The state one request carries from prepare to its work: the open directory, the limits, the
// stored login, the device key once read or made, and the token of a presented session cookie.
struct Context {
    const char *address;
    const char *cookies;
    int dir;
    Settings settings;
    Login stored;
    // key holds a value only while have_key is true.
    bool have_key;
    uint8_t key[device_key_size];
    bool presented;
    char token[token_size + 1];
};

/* A new session for user and pawd, and a device cookie: the presented one's id when it is
 * signed for this user, else a new one. */
cgi::Outcome open_session(Context &context, cgi::Head *head, const Field &user, const Field &pawd,
                          const uint8_t *device_id)
{
    const char *problem = nullptr;
    // The key is made here, at the first session, when prepare found none.
    if (!context.have_key && !device_key(context.dir, context.key, true, &problem))
        return storage_broken(head, problem);
    context.have_key = true;
    char tag[tag_size + 1];
    // The tag binds the session to this user and password, so a later change of either makes
    // session_live and sweep reject it.
    credential_tag(context.key, user, pawd, tag);
    char token[token_size + 1];
    if (!create_session(context.dir, context.settings, tag, now_s(), token, &problem))
        return storage_broken(head, problem);
    uint8_t id[16];
    if (device_id != nullptr)
        memcpy(id, device_id, sizeof id);
    else if (!random_bytes(id, sizeof id))
        return storage_broken(head, "no random bytes for a device id");
    char device[token_size + 1];
    device_cookie(context.key, user, id, device);
    // With no Max-Age the session cookie ends with the browser session, while the device cookie
    // gets a fixed Max-Age.
    set_cookie(head, "__Host-session", token, "");
    set_cookie(head, "__Host-device", device, device_max_age);
    return cgi::done;
}

/* The first login, taken once: the rules, then the same compare-and-swap as credset. */
cgi::Outcome first_use(Context &context, cgi::Head *head, const cgi::Value &name,
                       const cgi::Value &password)
{
    // A value that breaks its key's rules is refused before anything is written.
    if (!name.fits || !password.fits)
        return refuse(head, 400, "Bad Request", "first login refused, it breaks the rules",
                      from_client(context.address, ""));
    const Field user = stored_as(name.text, name.size);
    const Field pawd = stored_as(password.text, password.size);
    // The password is swapped only while the entry still holds the all-zero unset value, the same
    // expected-value check post_change uses; the user entry gives no expected value.
    static const uint8_t unset[field_size] = {};
    const ConfigSwap login[] = {
        {ENTRY_PAWD, unset, pawd.bytes},
        {ENTRY_USER, nullptr, user.bytes},
    };
    // A positive result means another request set a login first, and a negative one that the
    // records failed; either way no session is opened.
    const int swapped = SwapReceiverConfigParaInShareMemory(login, 2);
    if (swapped != 0) {
        set_status(head, 409, "Conflict");
        return cgi::failure("first login not set", swapped > 0 ? "a login was set meanwhile"
                                                               : "ENTRY_USER and ENTRY_PAWD");
    }
    LogChange("ENTRY_USER and ENTRY_PAWD", ENTRY_NULL_OP);
    return open_session(context, head, user, pawd, nullptr);
}

cgi::Outcome check(Context &context, cgi::Head *head, const cgi::Value &name,
                   const cgi::Value &password)
{
    const char *how = "";
    // The guessing limit is counted per client key; when the key is a device key, its bytes are
    // the device id that is reused below.
    const Key key = client_key(context.have_key ? &context.key : nullptr, context.stored.user,
                               context.address, context.cookies, &how);
    const char *problem = nullptr;
    // The limit is consulted before any compare, so a refused attempt never reaches the password
    // check.
    switch (admit_attempt(context.dir, key, head, &problem)) {
    case Gate::broken:
        return storage_broken(head, problem);
    case Gate::refused:
        return cgi::failure("refused by the guessing limit", from_client(context.address, how));
    case Gate::admitted:
        break;
    }
    // Both compares always run before they are combined, so the time taken does not show which of
    // the two was wrong.
    const bool right_name = same_text(context.stored.user, name.text, name.size);
    const bool right_password = same_text(context.stored.pawd, password.text, password.size);
    const bool right = right_name && right_password;
    // Every admitted attempt is settled with its result, right or wrong, before the answer is
    // chosen.
    settle_attempt(context.dir, key, right);
    if (!right) {
        add_line(head, "WWW-Authenticate", "Session realm=\"GNSS receiver\"");
        return refuse(head, 401, "Unauthorized", "wrong name or password",
                      from_client(context.address, how));
    }
    /* A device key is the id of a device cookie signed for this user: the browser keeps it. */
    return open_session(context, head, context.stored.user, context.stored.pawd,
                        key.kind == KeyKind::device ? key.bytes : nullptr);
}

/* Opens the directory, reads the login and the key, and sweeps; false with the outcome set. */
bool prepare(Context &context, const cgi::Request &request, cgi::Outcome &outcome)
{
    cgi::Head *head = request.head;
    context.address = request.address;
    context.cookies = request.cookies;
    const char *problem = nullptr;
    // The directory and settings are checked before the login is read, so broken storage answers
    // 503 whatever the request asked.
    context.dir = open_storage(&problem);
    if (context.dir < 0 || !session_settings(context.settings, &problem)) {
        outcome = storage_broken(head, problem);
        return false;
    }
    if (!read_login(context.stored)) {
        outcome = cgi::failure("not read", "ENTRY_USER and ENTRY_PAWD");
        return false;
    }
    // The key is read but not created here: an absent key leaves have_key false, while a
    // device-key that exists but does not read stops the request as broken storage.
    context.have_key = device_key(context.dir, context.key, false, &problem);
    if (!context.have_key && faccessat(context.dir, "device-key", F_OK, AT_SYMLINK_NOFOLLOW) == 0) {
        outcome = storage_broken(head, problem);
        return false;
    }
    char tag[tag_size + 1];
    if (context.have_key)
        credential_tag(context.key, context.stored.user, context.stored.pawd, tag);
    // With no key no tag can be made, and a null tag makes sweep treat every session as carrying
    // another tag, deleting them all.
    sweep(context.dir, context.have_key ? tag : nullptr, now_s());
    // cookie succeeds only for exactly token_size base64url characters, so presented is false for
    // a missing or malformed value.
    context.presented =
        request.cookies != nullptr && cookie(request.cookies, "__Host-session", context.token);
    return true;
}

cgi::Outcome work(const cgi::Request &request, json_object *answer)
{
    cgi::Head *head = request.head;
    const bool attempt = cgi::has(request.object, "name");
    const bool logout = cgi::has(request.object, "logout");
    // When login_off is true, every status request reads as a live session that is not in first
    // use, and no storage is opened.
    if (login_off()) {
        if (!attempt && !logout) {
            json_object_object_add(answer, "firstUse", json_object_new_boolean(0));
            json_object_object_add(answer, "session", json_object_new_boolean(1));
        }
        cgi::add_int(answer, "Res", 0);
        return cgi::done;
    }
    // Zeroed, so have_key and presented read false even when prepare returns early.
    Context context = {};
    cgi::Outcome outcome = cgi::done;
    if (!prepare(context, request, outcome))
        return outcome;

    // Logout always expires the cookie with Max-Age=0, and also removes the session file when a
    // token was presented.
    if (logout) {
        if (context.presented)
            remove_session(context.dir, context.token);
        set_cookie(head, "__Host-session", "", "; Max-Age=0");
        cgi::add_int(answer, "Res", 0);
        return cgi::done;
    }
    if (!attempt) {
        // With no key the tag stays empty, and live is false before session_live could be called.
        char tag[tag_size + 1] = "";
        if (context.have_key)
            credential_tag(context.key, context.stored.user, context.stored.pawd, tag);
        const bool live = context.have_key && context.presented &&
                          session_live(context.dir, context.token, tag, now_s());
        // firstUse is true while the stored password is empty, and then the next attempt goes to
        // first_use.
        json_object_object_add(answer, "firstUse",
                               json_object_new_boolean(context.stored.pawd.size == 0));
        json_object_object_add(answer, "session", json_object_new_boolean(live));
        cgi::add_int(answer, "Res", 0);
        return cgi::done;
    }

    const cgi::Value &name = request.key("name");
    const cgi::Value &password = request.key("password");
    // Only presence is checked here; first_use checks the values against their rules, while check
    // compares the raw text.
    if (name.object == nullptr || password.object == nullptr)
        return refuse(head, 400, "Bad Request", "login refused, name or password missing",
                      from_client(request.address, ""));
    outcome = context.stored.pawd.size == 0 ? first_use(context, head, name, password)
                                            : check(context, head, name, password);
    // Res is 0 only on success; on failure the frame adds the program's failure value, Res -1.
    if (outcome.failed == nullptr)
        cgi::add_int(answer, "Res", 0);
    return outcome;
}

/* `login --sweep`: what the login program does on each run, for the times between requests. */
int sweep_only()
{
    // Attached first, as the frame does before the header for a request.
    cgi::records_before_header.attach();
    const char *problem = nullptr;
    const int dir = open_storage(&problem);
    Login stored;
    if (dir < 0) {
        fprintf(stderr, "login: session storage: %s\n", problem);
        return 1;
    }
    // A login that cannot be read ends the run before anything is deleted.
    if (!read_login(stored))
        return 1;
    uint8_t key[device_key_size];
    // Unlike prepare, a device-key that exists but does not read is not an error here: it only
    // gives a null tag, and sweep then deletes every session.
    const bool have_key = device_key(dir, key, false, &problem);
    char tag[tag_size + 1];
    if (have_key)
        credential_tag(key, stored.user, stored.pawd, tag);
    sweep(dir, have_key ? tag : nullptr, now_s());
    return 0;
}

} // namespace

namespace programs {
// Records attach before the header, the header is printed after the work so that it can set status
// and cookies, and "--sweep" runs sweep_only in place of a request.
extern const cgi::Program login = {
    "login", &cgi::records_before_header, {"Res", nullptr, -1},   cgi::Body::json, cgi::keys(keys),
    work,    cgi::Header::after_work,     {"--sweep", sweep_only}};
}
