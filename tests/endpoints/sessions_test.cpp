// The login program as the web server runs it: every answer byte for byte (its header block
// with status and cookies, then the record), the session files it makes and removes, the sweep,
// the guessing limit across processes, and credset's part: its refusals by the limit and the
// sessions a changed login ends.
#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "endpoints.h"
#include "harness.h"

namespace {

using namespace endpoints;

// The record answered on success; refused is the record for every refusal, whose reason lies only
// in the status line before the header and in the log.
const std::string ok = "{ \"Res\": 0 }";
const std::string refused = "{ \"Res\": -1 }";
// The two cookies a successful login sets, with TOKEN and DEVICE in place of the masked values;
// the session cookie has no Max-Age and lasts the browser session, while the device cookie lasts
// 31536000 seconds, which is 365 days.
const std::string cookies =
    "Set-Cookie: __Host-session=TOKEN; Secure; HttpOnly; SameSite=Strict; Path=/\n"
    "Set-Cookie: __Host-device=DEVICE; Secure; HttpOnly; SameSite=Strict; Path=/; "
    "Max-Age=31536000\n";
// What precedes the header for a wrong name or password: status 401 and a challenge naming the
// realm.
const std::string unauthorized =
    "Status: 401 Unauthorized\nWWW-Authenticate: Session realm=\"GNSS receiver\"\n";
const std::string address = "192.0.2.1";

// The base64url alphabet without padding; a cookie value counts only if all 43 of its characters
// pass this.
bool base64url(char c)
{
    return isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
}

// Replaces every "NAME=" followed by 43 base64url characters with "NAME=" and value.
std::string masked_cookie(std::string out, const std::string &name, const std::string &value)
{
    const std::string prefix = name + "=";
    // The search resumes one past each match, so a logout's "__Host-session=; Secure..." is passed
    // by, since its next 43 bytes hold ';' and spaces, and stays as it is; a value replaced by a
    // shorter word leaves later matches to the next find.
    for (size_t at = out.find(prefix); at != std::string::npos; at = out.find(prefix, at + 1)) {
        const size_t start = at + prefix.size();
        if (out.size() - start < 43 ||
            !std::all_of(out.begin() + static_cast<long>(start),
                         out.begin() + static_cast<long>(start + 43), base64url))
            continue;
        out.replace(start, 43, value);
    }
    return out;
}

// The cookie values are random: the answer with them as TOKEN and DEVICE. A block of 15 s
// may have run a second by the time a slow (emulated) program is refused.
std::string masked(const std::string &out)
{
    std::string result =
        masked_cookie(masked_cookie(out, "__Host-session", "TOKEN"), "__Host-device", "DEVICE");
    const std::string slow = "Retry-After: 14\n";
    // Each "Retry-After: 14" becomes 15; the replacement has the same length and no longer
    // matches, so searching again from the same offset moves on to the next one.
    for (size_t at = result.find(slow); at != std::string::npos; at = result.find(slow, at))
        result.replace(at, slow.size(), "Retry-After: 15\n");
    return result;
}

// A session file's one line: two 20-digit expiries, the idle limit in 10, a 16-digit hex tag,
// the file's own name.
bool session_line(const std::string &line, const std::string &idle_seconds, const std::string &name)
{
    // True when the count characters starting at from all belong to allowed: find_first_not_of
    // gives the first position outside the set, or npos, and either must lie at or past the
    // field's end.
    auto digits = [&](size_t from, size_t count, const char *allowed) {
        return line.find_first_not_of(allowed, from) >= from + count;
    };
    // Every field sits at a fixed offset: 20 digits, a space at 20, 20 digits, a space at 41, the
    // 10 idle characters at 42, a space at 52, 16 hex digits at 53, a space at 69, the
    // 64-character name at 70 and the newline at 134, 135 bytes in all.
    return line.size() == 135 && digits(0, 20, "0123456789") && line[20] == ' ' &&
           digits(21, 20, "0123456789") && line[41] == ' ' &&
           line.compare(42, 10, idle_seconds) == 0 && line[52] == ' ' &&
           digits(53, 16, "0123456789abcdef") && line[69] == ' ' && name.size() == 64 &&
           line.compare(70, 64, name) == 0 && line[134] == '\n';
}

std::string cookie_value(const std::string &out, const std::string &name)
{
    const size_t at = out.find(name + "=");
    // Takes the first cookie of that name and the 43 bytes after "name=", fewer if the text ends
    // sooner, or "" when the name is absent.
    return at == std::string::npos ? "" : out.substr(at + name.size() + 1, 43);
}

std::vector<std::string> session_files()
{
    std::vector<std::string> names;
    DIR *dir = opendir(session_dir().c_str());
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // Only names of 64 characters count as sessions, so ".", "..", device-key, guesses and
        // .tmp- files are left out of the count.
        if (name.size() == 64)
            names.push_back(name);
    }
    closedir(dir);
    return names;
}

void store_login(const std::string &user, const std::string &password)
{
    // Writes the login straight into the stored configuration that the login and credset programs
    // read.
    put(harness::config().user, user);
    put(harness::config().pawd, password);
}

harness::Result login_as(const std::string &name, const std::string &password,
                         const harness::Env &extra = {{"REMOTE_ADDR", address}})
{
    // The body is built by plain concatenation, so name and password must hold no quote or
    // backslash; an extra environment replaces the default one whole, so one passed without
    // REMOTE_ADDR posts from no address.
    return post_login("login", R"({"name": ")" + name + R"(", "password": ")" + password + "\"}",
                      extra);
}

// One login request: the login stored before it, extra environment after the session directory,
// the body, the expected header block and answer with cookies masked, the expected log, how many
// session files must exist afterwards, and the login that must be stored afterwards.
struct Case {
    const char *name;
    std::string user, password; // stored
    harness::Env env;           // after the session directory
    std::string body;
    std::string out; // header block and answer, cookies masked
    std::string err;
    size_t sessions; // files after
    std::string user_after, password_after;
};

class Login : public testing::TestWithParam<Case> {};

TEST_P(Login, AnswersAsDocumented)
{
    const Case &c = GetParam();
    store_login(c.user, c.password);

    const harness::Result result = post_login("login", c.body, c.env);

    EXPECT_EQ(masked(result.out), c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(session_files().size(), c.sessions);
    // Built with put into 16-byte buffers as store_login builds the stored fields, so the hex
    // comparison covers the unused bytes as well as the text.
    uint8_t user[16], password[16];
    put(user, c.user_after);
    put(password, c.password_after);
    EXPECT_EQ(harness::hex(harness::config().user), harness::hex(user));
    EXPECT_EQ(harness::hex(harness::config().pawd), harness::hex(password));
    // No login outcome, success or refusal, may post anything to the mailbox.
    EXPECT_EQ(mailbox(), std::make_pair(0, 0));
}

const harness::Env from = {{"REMOTE_ADDR", address}};
const std::string first_refused =
    "login: first login refused, it breaks the rules: " + address + "\n";
// With no REMOTE_ADDR the same line ends in "an unknown address", as the UnknownAddress case
// expects.
const std::string wrong = "login: wrong name or password: " + address + "\n";
const std::string bad_request = "Status: 400 Bad Request\n";
// With LOGIN=off a status query reports a session, and an attempt answers plain success with no
// cookies, no stored login and no file; a session directory that is missing or relative, or an
// idle setting that is no number, answers 503 and stores nothing.
const std::string unavailable = "Status: 503 Service Unavailable\n";

// First use takes a 16-character name such as "Field Crew ~ 202" and a 16-character password, but
// refuses with 400 a 17-character name or password, a 7-character password, an empty name, a colon
// in the name and a control byte in the password. A stored login is compared whole, so
// "correct-horse" followed by an escaped NUL does not match, nor does "Owner" for "owner".
INSTANTIATE_TEST_SUITE_P(
    Cases, Login,
    testing::Values(
        Case{"StatusInFirstUse", "", "", from, "{}",
             harness::header + R"({ "firstUse": true, "session": false, "Res": 0 })", "", 0, "",
             ""},
        Case{"StatusWithALogin", "owner", "correct-horse", from, "{}",
             harness::header + R"({ "firstUse": false, "session": false, "Res": 0 })", "", 0,
             "owner", "correct-horse"},
        Case{"StatusWithAnUnknownSession",
             "owner",
             "correct-horse",
             {{"HTTP_COOKIE", "__Host-session=" + std::string(43, 'A')}},
             "{}",
             harness::header + R"({ "firstUse": false, "session": false, "Res": 0 })",
             "",
             0,
             "owner",
             "correct-horse"},
        Case{"FirstUseSetsTheLoginAndOpensASession", "", "", from,
             R"({"name": "owner", "password": "correct-horse"})", cookies + harness::header + ok,
             "login: changed ENTRY_USER and ENTRY_PAWD\n", 1, "owner", "correct-horse"},
        Case{"FirstUseTakesTheLongestLogin", "", "", from,
             R"({"name": "Field Crew ~ 202", "password": "0123456789abcdef"})",
             cookies + harness::header + ok, "login: changed ENTRY_USER and ENTRY_PAWD\n", 1,
             "Field Crew ~ 202", "0123456789abcdef"},
        Case{"FirstUseShortPassword", "", "", from, R"({"name": "owner", "password": "seven-7"})",
             bad_request + harness::header + refused, first_refused, 0, "", ""},
        Case{"FirstUseLongPassword", "", "", from,
             R"({"name": "owner", "password": "0123456789abcdefg"})",
             bad_request + harness::header + refused, first_refused, 0, "", ""},
        Case{"FirstUseLongName", "", "", from,
             R"({"name": "0123456789abcdefg", "password": "correct-horse"})",
             bad_request + harness::header + refused, first_refused, 0, "", ""},
        Case{"FirstUseEmptyName", "", "", from, R"({"name": "", "password": "correct-horse"})",
             bad_request + harness::header + refused, first_refused, 0, "", ""},
        Case{"FirstUseNameWithAColon", "", "", from,
             R"({"name": "ow:ner", "password": "correct-horse"})",
             bad_request + harness::header + refused, first_refused, 0, "", ""},
        Case{"FirstUsePasswordWithAControlByte", "", "", from,
             R"({"name": "owner", "password": "correct\nhorse"})",
             bad_request + harness::header + refused, first_refused, 0, "", ""},
        Case{"FirstUseWithoutPassword", "", "", from, R"({"name": "owner"})",
             bad_request + harness::header + refused,
             "login: login refused, name or password missing: " + address + "\n", 0, "", ""},
        Case{"RightLogin", "owner", "correct-horse", from,
             R"({"name": "owner", "password": "correct-horse"})", cookies + harness::header + ok,
             "", 1, "owner", "correct-horse"},
        // The owner is never locked out by rules newer than the stored login.
        Case{"AStoredLoginOlderThanTheRules", "a:b", "pw", from,
             R"({"name": "a:b", "password": "pw"})", cookies + harness::header + ok, "", 1, "a:b",
             "pw"},
        Case{"AFullStoredPassword", "owner", "0123456789abcdef", from,
             R"({"name": "owner", "password": "0123456789abcdef"})", cookies + harness::header + ok,
             "", 1, "owner", "0123456789abcdef"},
        Case{"WrongPassword", "owner", "correct-horse", from,
             R"({"name": "owner", "password": "correct-hors"})",
             unauthorized + harness::header + refused, wrong, 0, "owner", "correct-horse"},
        Case{"PasswordWithMore", "owner", "correct-horse", from,
             R"({"name": "owner", "password": "correct-horsee"})",
             unauthorized + harness::header + refused, wrong, 0, "owner", "correct-horse"},
        Case{"PasswordWithANulAfter", "owner", "correct-horse", from,
             R"({"name": "owner", "password": "correct-horse\u0000"})",
             unauthorized + harness::header + refused, wrong, 0, "owner", "correct-horse"},
        Case{"WrongName", "owner", "correct-horse", from,
             R"({"name": "Owner", "password": "correct-horse"})",
             unauthorized + harness::header + refused, wrong, 0, "owner", "correct-horse"},
        Case{"UnknownAddress",
             "owner",
             "correct-horse",
             {},
             R"({"name": "x", "password": "y"})",
             unauthorized + harness::header + refused,
             "login: wrong name or password: an unknown address\n",
             0,
             "owner",
             "correct-horse"},
        Case{"LogoutWithoutASession", "owner", "correct-horse", from, R"({"logout": true})",
             "Set-Cookie: __Host-session=; Secure; HttpOnly; SameSite=Strict; Path=/; "
             "Max-Age=0\n" +
                 harness::header + ok,
             "", 0, "owner", "correct-horse"},
        Case{"LoginOffStatus",
             "owner",
             "correct-horse",
             {{"LOGIN", "off"}},
             "{}",
             harness::header + R"({ "firstUse": false, "session": true, "Res": 0 })",
             "",
             0,
             "owner",
             "correct-horse"},
        Case{"LoginOffAttempt",
             "",
             "",
             {{"LOGIN", "off"}},
             R"({"name": "owner", "password": "correct-horse"})",
             harness::header + ok,
             "",
             0,
             "",
             ""},
        Case{"StorageMissing",
             "owner",
             "correct-horse",
             {{"LOGIN_SESSION_DIR", "/nonexistent/sessions"}},
             "{}",
             unavailable + harness::header + refused,
             "login: session storage: the directory is missing\n",
             0,
             "owner",
             "correct-horse"},
        Case{"StorageNotAbsolute",
             "",
             "",
             {{"LOGIN_SESSION_DIR", "sessions"}},
             R"({"name": "owner", "password": "correct-horse"})",
             unavailable + harness::header + refused,
             "login: session storage: LOGIN_SESSION_DIR is not set to an absolute path\n",
             0,
             "",
             ""},
        Case{"IdleSettingNotANumber",
             "owner",
             "correct-horse",
             {{"LOGIN_SESSION_IDLE_S", "9x"}},
             "{}",
             unavailable + harness::header + refused,
             "login: session storage: LOGIN_SESSION_IDLE_S or LOGIN_SESSION_MAX_S is not a number "
             "of seconds\n",
             0,
             "owner",
             "correct-horse"}),
    [](const testing::TestParamInfo<Case> &info) { return info.param.name; });

TEST(LoginStorage, ADirectoryOthersMayWriteOrALinkFailsClosed)
{
    store_login("", "");
    const std::string dir = session_dir();
    const std::string shared = dir + "-shared", link = dir + "-link";
    // mkdir's mode is cut by the umask, so the chmod that follows is what makes the directory
    // writable by others.
    mkdir(shared.c_str(), 0777);
    chmod(shared.c_str(), 0777);
    // The link points at the real session directory, so only its being a link can be why it is
    // refused.
    ASSERT_EQ(symlink(dir.c_str(), link.c_str()), 0);
    for (const std::string &path : {shared, link}) {
        const harness::Result result =
            post_login("login", R"({"name": "owner", "password": "correct-horse"})",
                       {{"LOGIN_SESSION_DIR", path}});
        EXPECT_EQ(result.out, unavailable + harness::header + refused) << path;
        // rfind with position 0 checks only that the log starts with the storage prefix; the
        // reason given for each path is not pinned.
        EXPECT_EQ(result.err.rfind("login: session storage: ", 0), 0u) << result.err;
    }
    // Nothing was stored: the first login is still open to its owner.
    EXPECT_EQ(harness::hex(harness::config().pawd), std::string(32, '0'));
}

TEST(LoginStorage, ABrokenDeviceKeyFailsClosed)
{
    store_login("owner", "correct-horse");
    const std::string outside = session_dir() + "-outside";
    harness::write_file(outside, std::string(32, 'k'));
    // device-key is a link to a file of exactly 32 bytes, yet it is refused with the message for a
    // bad file, so a key reached through a link is not taken, and no session file may be made.
    ASSERT_EQ(symlink(outside.c_str(), (session_dir() + "/device-key").c_str()), 0);
    const harness::Result result = login_as("owner", "correct-horse");
    EXPECT_EQ(result.out, unavailable + harness::header + refused);
    EXPECT_EQ(result.err, "login: session storage: device-key is not a file of 32 bytes\n");
    EXPECT_TRUE(session_files().empty());
}

// A session from login to logout: its file, its line, what the status query says of it.
TEST(Session, LivesFromLoginToLogout)
{
    store_login("owner", "correct-horse");
    // A well-formed value the server never issued, presented with a login that succeeds.
    const std::string presented(43, 'P');
    const harness::Result in =
        login_as("owner", "correct-horse",
                 {{"REMOTE_ADDR", address}, {"HTTP_COOKIE", "__Host-session=" + presented}});
    const std::string token = cookie_value(in.out, "__Host-session");
    ASSERT_EQ(token.size(), 43u);
    EXPECT_NE(token, presented); // never adopted

    const std::vector<std::string> files = session_files();
    ASSERT_EQ(files.size(), 1u);
    struct stat status;
    ASSERT_EQ(stat((session_dir() + "/" + files[0]).c_str(), &status), 0);
    // A session file must be readable and writable by its owner only.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    const std::string line = harness::read_file(session_dir() + "/" + files[0]);
    // With no settings the idle limit is 900 seconds, written as 10 digits.
    EXPECT_TRUE(session_line(line, "0000000900", files[0])) << line;
    const long long now = time(nullptr);
    const long long idle = std::stoll(line.substr(0, 20)),
                    absolute = std::stoll(line.substr(21, 20));
    // The idle expiry lies 900 seconds and the absolute one 43200 seconds, 12 hours, past the
    // login, with 2 seconds allowed for the run.
    EXPECT_NEAR(static_cast<double>(idle - now), 900, 2);
    EXPECT_NEAR(static_cast<double>(absolute - now), 43200, 2);

    // The session cookie must be found among other cookies in one header.
    const harness::Env with = {{"HTTP_COOKIE", "a=b; __Host-session=" + token + "; c=d"}};
    EXPECT_EQ(post_login("login", "{}", with).out,
              harness::header + R"({ "firstUse": false, "session": true, "Res": 0 })");
    // Logout takes any true value, here 1: it removes the file and expires the cookie with
    // Max-Age=0.
    EXPECT_EQ(post_login("login", R"({"logout": 1})", with).out,
              "Set-Cookie: __Host-session=; Secure; HttpOnly; SameSite=Strict; Path=/; "
              "Max-Age=0\n" +
                  harness::header + ok);
    EXPECT_TRUE(session_files().empty());
    // The same token afterwards reads as no session, since its file is gone.
    EXPECT_EQ(post_login("login", "{}", with).out,
              harness::header + R"({ "firstUse": false, "session": false, "Res": 0 })");
}

// A file that reads as another session (what a link planted at the name would show) is no
// session, however live the other one is.
TEST(Session, AnotherSessionsLineIsNoSession)
{
    store_login("owner", "correct-horse");
    const std::string first =
        cookie_value(login_as("owner", "correct-horse").out, "__Host-session");
    const std::vector<std::string> before = session_files();
    ASSERT_EQ(before.size(), 1u);
    const std::string second =
        cookie_value(login_as("owner", "correct-horse").out, "__Host-session");
    std::vector<std::string> files = session_files();
    ASSERT_EQ(files.size(), 2u);
    // The second login's file is the one that was not there before it.
    const std::string second_file = files[0] == before[0] ? files[1] : files[0];
    // The second file now holds the first session's line, whose name is the first file's, so the
    // name in the line and the file's own name no longer agree.
    harness::write_file(session_dir() + "/" + second_file,
                        harness::read_file(session_dir() + "/" + before[0]));

    auto status_of = [](const std::string &token) {
        return post_login("login", "{}", {{"HTTP_COOKIE", "__Host-session=" + token}}).out;
    };
    // The first session is untouched by the copy and still reads as live.
    EXPECT_EQ(status_of(first),
              harness::header + R"({ "firstUse": false, "session": true, "Res": 0 })");
    EXPECT_EQ(status_of(second),
              harness::header + R"({ "firstUse": false, "session": false, "Res": 0 })");
}

TEST(Session, SettingsFromTheEnvironment)
{
    store_login("owner", "correct-horse");
    login_as("owner", "correct-horse",
             {{"LOGIN_SESSION_IDLE_S", "60"}, {"LOGIN_SESSION_MAX_S", "120"}});
    const std::vector<std::string> files = session_files();
    ASSERT_EQ(files.size(), 1u);
    const std::string line = harness::read_file(session_dir() + "/" + files[0]);
    // The absolute expiry less the idle one: now + 120 less now + 60 gives 60.
    EXPECT_EQ(std::stoll(line.substr(21, 20)) - std::stoll(line.substr(0, 20)), 60);
    // The idle setting is stored as given, padded to 10 digits.
    EXPECT_EQ(line.substr(42, 10), "0000000060");
}

// Sessions the sweep ends, and the ones it keeps: the times from the line or the file's use, the
// credential tag, and anything that is not a session line.
TEST(Sweep, EndsWhatHasEnded)
{
    store_login("owner", "correct-horse");
    const std::string token =
        cookie_value(login_as("owner", "correct-horse").out, "__Host-session");
    ASSERT_EQ(session_files().size(), 1u);
    const std::string live = session_files()[0];
    const std::string line = harness::read_file(session_dir() + "/" + live);
    // The current login's credential tag, the 16 hex digits at offset 53.
    const std::string tag = line.substr(53, 16);
    const long long now = time(nullptr);
    // Writes the same fixed-width layout session_line checks, always with an idle limit of 900.
    auto line_of = [](long long idle, long long absolute, const std::string &tag,
                      const std::string &name) {
        char text[160];
        snprintf(text, sizeof text, "%020lld %020lld %010d %s %s\n", idle, absolute, 900,
                 tag.c_str(), name.c_str());
        return std::string(text);
    };
    struct Planted {
        std::string name, content;
        time_t mtime; // 0: now
        bool kept;
    };
    // The same tag with its last hex digit changed, so it belongs to no stored login.
    const std::string other_tag = tag.substr(0, 15) + (tag[15] == '0' ? "1" : "0");
    const std::string a(64, 'a'), c(64, 'c');
    // a, all times ahead, is kept; b, idle expiry passed and unused for 1000 s, goes; d goes
    // because its absolute expiry passed though its idle one is ahead; e goes for its other tag; f
    // and 0, whose line lacks its first digit and has 134 bytes, go; .tmp-old at 120 s goes while
    // a fresh .tmp-new stays; not-a-session, whose name is neither 64 characters nor .tmp-, stays
    // however old.
    const std::vector<Planted> planted = {
        {a, line_of(now + 100, now + 1000, tag, a), 0, true},
        {std::string(64, 'b'), line_of(now - 1, now + 1000, tag, std::string(64, 'b')), now - 1000,
         false},
        // The idle expiry passed, but the file was used since (guard with a stopped clock).
        {c, line_of(now - 1, now + 1000, tag, c), now - 10, true},
        {std::string(64, 'd'), line_of(now + 100, now - 1, tag, std::string(64, 'd')), 0, false},
        {std::string(64, 'e'), line_of(now + 100, now + 1000, other_tag, std::string(64, 'e')), 0,
         false},
        {std::string(64, 'f'), "garbage\n", 0, false},
        {std::string(64, '0'), line_of(now + 100, now + 1000, tag, std::string(64, '0')).substr(1),
         0, false},
        // Live lines under another session's name: a copy of one, or the line of no file.
        {std::string(64, '1'), line, 0, false},
        {std::string(64, '2'), line_of(now + 100, now + 1000, tag, a), 0, false},
        {std::string(64, '3'), line_of(now + 100, now + 1000, tag, std::string(64, 'A')), 0, false},
        {".tmp-old", "x", now - 120, false},
        {".tmp-new", "x", 0, true},
        {"not-a-session", "x", now - 100000, true},
    };
    for (const Planted &p : planted) {
        const std::string path = session_dir() + "/" + p.name;
        harness::write_file(path, p.content);
        if (p.mtime != 0) {
            // Sets the access and the modification time alike.
            const struct timespec times[2] = {{p.mtime, 0}, {p.mtime, 0}};
            utimensat(AT_FDCWD, path.c_str(), times, 0);
        }
    }

    // The sweep runs as "login --sweep" with no body and answers nothing on success.
    const harness::Result swept = harness::run("login", {{"LOGIN_SESSION_DIR", session_dir()}}, "",
                                               harness::default_limit, {"--sweep"});
    EXPECT_EQ(swept.status, 0);
    EXPECT_EQ(swept.out, "");
    EXPECT_EQ(swept.err, "");
    for (const Planted &p : planted)
        EXPECT_EQ(harness::read_file(session_dir() + "/" + p.name) != "<missing>", p.kept)
            << p.name;
    // The live session's line comes through the sweep unchanged, byte for byte.
    EXPECT_EQ(harness::read_file(session_dir() + "/" + live), line);

    // A password changed past the programs (storectl, the daemon) ends every session.
    put(harness::config().pawd, "changed-there");
    harness::run("login", {{"LOGIN_SESSION_DIR", session_dir()}}, "", harness::default_limit,
                 {"--sweep"});
    EXPECT_TRUE(session_files().empty());
    // Putting the password back does not revive the token, since its file was removed.
    store_login("owner", "correct-horse");
    EXPECT_EQ(post_login("login", "{}", {{"HTTP_COOKIE", "__Host-session=" + token}}).out,
              harness::header + R"({ "firstUse": false, "session": false, "Res": 0 })");
}

TEST(Sweep, WithoutStorageSaysSo)
{
    const harness::Result swept = harness::run("login", {{"LOGIN_SESSION_DIR", "/nonexistent"}}, "",
                                               harness::default_limit, {"--sweep"});
    // Without its directory the sweep exits 1 and names the storage fault.
    EXPECT_EQ(swept.status, 1);
    EXPECT_EQ(swept.out, "");
    EXPECT_EQ(swept.err, "login: session storage: the directory is missing\n");
}

// The limit across processes, through its state file: five wrong passwords, then a block; the
// owner's device cookie at the same address is counted apart, another address too.
TEST(Guessing, BlocksAnAddressButNotTheOwnersDevice)
{
    store_login("owner", "correct-horse");
    const harness::Result owner = login_as("owner", "correct-horse");
    // The owner's successful login issues the device cookie used later.
    const std::string device = cookie_value(owner.out, "__Host-device");
    ASSERT_EQ(device.size(), 43u);

    // Each of the five wrong passwords is still checked and answers 401 before the block begins.
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(login_as("owner", "guess-" + std::to_string(i)).out,
                  unauthorized + harness::header + refused);
    // The right password now is refused unchecked.
    const harness::Result blocked = login_as("owner", "correct-horse");
    // 429 with Retry-After 15; masked turns a 14 from a slow run into 15.
    EXPECT_EQ(masked(blocked.out),
              "Status: 429 Too Many Requests\nRetry-After: 15\n" + harness::header + refused);
    EXPECT_EQ(blocked.err, "login: refused by the guessing limit: " + address + "\n");

    const harness::Result with_device =
        login_as("owner", "correct-horse",
                 {{"REMOTE_ADDR", address}, {"HTTP_COOKIE", "__Host-device=" + device}});
    // The owner's device is counted apart from the blocked address, so the right password
    // succeeds.
    EXPECT_EQ(masked(with_device.out), cookies + harness::header + ok);
    // The same device id comes back, signed again.
    EXPECT_EQ(cookie_value(with_device.out, "__Host-device"), device);

    // Another address has its own count and is not blocked.
    EXPECT_EQ(masked(login_as("owner", "correct-horse", {{"REMOTE_ADDR", "192.0.2.2"}}).out),
              cookies + harness::header + ok);
    // The same /64 is one key, a forged device cookie is none.
    for (int i = 0; i < 5; ++i)
        login_as("owner", "guess", {{"REMOTE_ADDR", "2001:db8::" + std::to_string(i + 1)}});
    // ::ff lies in the same /64 as ::1 to ::5, so their five guesses block it too.
    EXPECT_EQ(masked(login_as("owner", "correct-horse", {{"REMOTE_ADDR", "2001:db8::ff"}}).out),
              "Status: 429 Too Many Requests\nRetry-After: 15\n" + harness::header + refused);
    std::string forged = device;
    // Changes the final character, so the value is no longer the one issued and the address's
    // block applies.
    forged[42] = forged[42] == 'A' ? 'Q' : 'A';
    const harness::Result with_forged =
        login_as("owner", "correct-horse",
                 {{"REMOTE_ADDR", address}, {"HTTP_COOKIE", "__Host-device=" + forged}});
    // Only the status line is pinned; the rest of the answer is not compared.
    EXPECT_EQ(with_forged.out.rfind("Status: 429 Too Many Requests\n", 0), 0u) << with_forged.out;
}

TEST(Guessing, AStateFileNotItsOwnFailsClosed)
{
    store_login("owner", "correct-horse");
    const std::string outside = session_dir() + "-outside";
    harness::write_file(outside, "outside");
    // guesses is the limit's state file; here it is a link to a file outside the directory.
    ASSERT_EQ(symlink(outside.c_str(), (session_dir() + "/guesses").c_str()), 0);
    const harness::Result result = login_as("owner", "correct-horse");
    EXPECT_EQ(result.out, unavailable + harness::header + refused);
    EXPECT_EQ(result.err, "login: session storage: guesses is a link\n");
    // Nothing was written through the link: the outside file keeps its content.
    EXPECT_EQ(harness::read_file(outside), "outside");
    EXPECT_TRUE(session_files().empty());
}

// credset: the limit counts its old passwords with the login's, and a change ends every session
// but the caller's, which carries on under the new login.
TEST(Credset, OldPasswordsCountTowardTheLimit)
{
    store_login("owner", "correct-horse");
    for (int i = 0; i < 5; ++i) {
        const harness::Result result = post_login(
            "credset", R"({"name": "owner", "newPass": "new-password", "oldPass": "guess"})", from);
        // credset refuses a wrong old password with the refused record and no status line, logging
        // each attempt.
        ASSERT_EQ(result.out, harness::header + refused);
        EXPECT_EQ(result.err, "credset: login not changed: the old password does not match from " +
                                  address + "\n");
    }
    const harness::Result result = post_login(
        "credset", R"({"name": "owner", "newPass": "new-password", "oldPass": "correct-horse"})",
        from);
    // The sixth attempt, with the right old password, is refused unchecked with 429.
    EXPECT_EQ(masked(result.out),
              "Status: 429 Too Many Requests\nRetry-After: 15\n" + harness::header + refused);
    EXPECT_EQ(result.err,
              "credset: login not changed: refused by the guessing limit from " + address + "\n");
    // The login program reads the same count, so a login from that address is blocked as well.
    EXPECT_EQ(login_as("owner", "correct-horse").out.rfind("Status: 429", 0), 0u);
}

TEST(Credset, AChangeEndsEveryOtherSession)
{
    store_login("owner", "correct-horse");
    const std::string mine = cookie_value(login_as("owner", "correct-horse").out, "__Host-session");
    const std::string other = cookie_value(
        login_as("owner", "correct-horse", {{"REMOTE_ADDR", "192.0.2.9"}}).out, "__Host-session");
    ASSERT_EQ(session_files().size(), 2u);
    const std::string tag_before =
        harness::read_file(session_dir() + "/" + session_files()[0]).substr(53, 16);

    const harness::Env as_mine = {{"REMOTE_ADDR", address},
                                  {"HTTP_COOKIE", "__Host-session=" + mine}};
    const harness::Result changed = post_login(
        "credset", R"({"name": "owner", "newPass": "new-password", "oldPass": "correct-horse"})",
        as_mine);
    // A change answers plain success with no cookies and logs the two entries it changed.
    EXPECT_EQ(changed.out, harness::header + ok);
    EXPECT_EQ(changed.err, "credset: changed ENTRY_USER and ENTRY_PAWD\n");
    const std::vector<std::string> kept = session_files();
    ASSERT_EQ(kept.size(), 1u);
    // The kept session carries the new login's tag and still reads as itself.
    const std::string line = harness::read_file(session_dir() + "/" + kept[0]);
    EXPECT_TRUE(session_line(line, "0000000900", kept[0])) << line;
    // The kept session's tag is now the new login's, so the sweep will not end it.
    EXPECT_NE(line.substr(53, 16), tag_before);
    const std::string live = R"({ "firstUse": false, "session": true, "Res": 0 })";
    const std::string ended = R"({ "firstUse": false, "session": false, "Res": 0 })";
    EXPECT_EQ(post_login("login", "{}", as_mine).out, harness::header + live);
    // The other session's file is gone, so its token reads as no session.
    EXPECT_EQ(post_login("login", "{}", {{"HTTP_COOKIE", "__Host-session=" + other}}).out,
              harness::header + ended);
}

TEST(Credset, StorageMissingRefusesAChangeButNotTheQuery)
{
    store_login("owner", "correct-horse");
    const harness::Env missing = {{"LOGIN_SESSION_DIR", "/nonexistent"}};
    const harness::Result change = post_login(
        "credset", R"({"name": "owner", "newPass": "new-password", "oldPass": "correct-horse"})",
        missing);
    // A change needs the storage, for its limit and its sessions, and is refused with 503.
    EXPECT_EQ(change.out, unavailable + harness::header + refused);
    EXPECT_EQ(change.err, "credset: session storage: the directory is missing\n");
    // A query "{}" still answers the stored name without storage.
    EXPECT_EQ(post_login("credset", "{}", missing).out,
              harness::header + R"({ "name": "owner", "Res": 0 })");
    // With the login off there is no limit to keep.
    const harness::Result off = post_login(
        "credset", R"({"name": "owner", "newPass": "new-password", "oldPass": "correct-horse"})",
        {{"LOGIN_SESSION_DIR", "/nonexistent"}, {"LOGIN", "off"}});
    // With the login off the change succeeds even though the session directory is missing.
    EXPECT_EQ(off.out, harness::header + ok);
}

} // namespace
