// The figures the prose writes out (time limits, sizes, defaults, caps) against what they
// describe: this build's settings as it was configured, the login's constants, and the deploy
// files' own settings. Each figure is read out of a fixed wording around it, so a sentence that
// is reworded fails here as surely as a number that went stale.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <json-c/json.h>

#include "guesses.h"
#include "harness.h"
#include "sessions.h"

namespace {

// Checks the figures that the prose and the deploy files write out against the build's settings,
// the login's constants and the deploy files' own settings, and checks some of those figures by
// running the programs. flowing turns a file into one line. occurrences then finds each place a
// phrase with "{}" marks stands in it, using figure_at to read the number at each mark. shown
// writes figures into a phrase for failure messages, and setting and one require a setting's
// phrase to stand exactly once. Deploy reads the deploy settings when it is constructed, and the
// tests compare tables of Figure and Derivation rows against what the build or the programs give.
bool ends_with(const std::string &text, const std::string &end)
{
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A file of the tree as one line: line breaks, indentation and runs of spaces become one space,
// and in a configuration or script a comment's marker goes, so a phrase reads the same wherever
// its lines wrap.
std::string flowing(const std::string &file)
{
    // The path is taken relative to SOURCE_DIR, so the file is read from the source tree, not the
    // build tree.
    const std::string text = harness::read_file(std::string(SOURCE_DIR) + "/" + file);
    // Lua files drop a leading "--", Markdown keeps every character, and every other file drops a
    // leading "#".
    const std::string marker = ends_with(file, ".lua") ? "--" : ends_with(file, ".md") ? "" : "#";
    std::string flat;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        // Indentation is skipped before the marker check, so an indented comment loses its marker
        // too.
        size_t first = text.find_first_not_of(" \t", start);
        // start moves past the line before the blank-line check, so the continue below still
        // advances.
        start = end + 1;
        // A line holding only spaces and tabs, or nothing, gives npos or its own end here and adds
        // nothing.
        if (first >= end)
            continue;
        // Only the first marker is dropped: with "#" as marker, a "##" line keeps one "#".
        if (!marker.empty() && text.compare(first, marker.size(), marker) == 0)
            first += marker.size();
        // Each kept line starts with one space, so flat is never empty below and flat.back() is
        // always valid.
        flat += ' ';
        for (size_t at = first; at < end; ++at) {
            // Tabs count as spaces, so "a \t b" becomes "a b".
            const char c = text[at] == '\t' ? ' ' : text[at];
            if (c != ' ' || flat.back() != ' ')
                flat += c;
        }
    }
    return flat;
}

// A figure's value and how many characters of the text it took.
struct Read {
    double value;
    size_t size; // 0: no figure there
};

// The figure that starts at text[at]: digits, with a decimal part or none, or a number word
// ("a second", "an hour", "Five wrong passwords").
Read figure_at(const std::string &text, size_t at)
{
    size_t end = at;
    while (end < text.size() && isdigit(static_cast<unsigned char>(text[end])))
        ++end;
    // A decimal point counts only when a digit follows it. "2.5 s" reads 2.5 over 3 characters,
    // while "30." at a sentence's end reads 30 over 2 and leaves the point to the phrase.
    if (end > at) {
        if (end + 1 < text.size() && text[end] == '.' &&
            isdigit(static_cast<unsigned char>(text[end + 1])))
            for (++end; end < text.size() && isdigit(static_cast<unsigned char>(text[end]));)
                ++end;
        // Only digits and at most one point reach stod here, so it always has a number to read.
        return {std::stod(text.substr(at, end - at)), end - at};
    }
    // The whole run of letters is the word, so "another" or "tens" is no figure, though "Five" is,
    // after lowering.
    while (end < text.size() && isalpha(static_cast<unsigned char>(text[end])))
        ++end;
    std::string word = text.substr(at, end - at);
    for (char &c : word)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    // The index in this table is the value, so "twelve" is 12 and any higher number must be
    // written in digits.
    static const char *const words[] = {"zero",  "one",   "two",  "three", "four",   "five",  "six",
                                        "seven", "eight", "nine", "ten",   "eleven", "twelve"};
    for (size_t value = 0; value < sizeof words / sizeof *words; ++value)
        if (word == words[value])
            return {static_cast<double>(value), word.size()};
    if (word == "a" || word == "an")
        return {1, word.size()};
    // A size of 0 makes occurrences drop the place.
    return {0, 0};
}

// Every place text holds phrase, each with the figures standing at the phrase's "{}" marks.
std::vector<std::vector<double>> occurrences(const std::string &text, const std::string &phrase)
{
    // n marks split the phrase into n+1 pieces: "({} s)" gives "(" and " s)". The last substr
    // reaches the end because mark is npos there.
    std::vector<std::string> pieces;
    for (size_t at = 0;;) {
        const size_t mark = phrase.find("{}", at);
        pieces.push_back(phrase.substr(at, mark - at));
        if (mark == std::string::npos)
            break;
        at = mark + 2;
    }
    std::vector<std::vector<double>> found;
    // Searching again from at + 1 finds places that overlap the previous one.
    for (size_t at = text.find(pieces[0]); at != std::string::npos;
         at = text.find(pieces[0], at + 1)) {
        size_t next = at + pieces[0].size();
        std::vector<double> figures;
        // After each figure, the next piece must follow at once. In "(0.5 s)", the figure 0.5
        // takes 3 characters and " s)" must come next.
        for (size_t piece = 1; piece < pieces.size(); ++piece) {
            const Read read = figure_at(text, next);
            if (read.size == 0 ||
                text.compare(next + read.size, pieces[piece].size(), pieces[piece]) != 0)
                break;
            figures.push_back(read.value);
            next += read.size + pieces[piece].size();
        }
        // Only a place with every mark filled is kept, so wording that stands with a word where a
        // figure belongs counts as not found. A phrase with no marks gives one empty vector per
        // place.
        if (figures.size() == pieces.size() - 1)
            found.push_back(figures);
    }
    return found;
}

// The phrase with the figures written into its marks, for a failure's message.
std::string shown(std::string phrase, const std::vector<double> &figures)
{
    // Marks are filled in order. Figures beyond the marks are ignored, and marks beyond the
    // figures stay "{}", which is how shown(phrase, {}) prints the bare wording.
    for (double figure : figures) {
        const size_t mark = phrase.find("{}");
        if (mark == std::string::npos)
            break;
        char text[32];
        // %g keeps 0.5 as "0.5" and 900 as "900", with no trailing zeros.
        snprintf(text, sizeof text, "%g", figure);
        phrase.replace(mark, 2, text);
    }
    return "\"" + phrase + "\"";
}

// The figures of the one place where a project file (a deploy setting, a script's default)
// states phrase.
std::vector<double> setting(const char *file, const std::string &phrase)
{
    // A setting stated twice or not at all is an error, since there is no telling which place the
    // deploy uses.
    const std::vector<std::vector<double>> found = occurrences(flowing(file), phrase);
    if (found.size() == 1)
        return found[0];
    // ADD_FAILURE records the failure without leaving the test, so the other settings are still
    // read.
    ADD_FAILURE() << file << ": " << shown(phrase, {}) << " stands " << found.size()
                  << " times, not once";
    // One NaN per mark keeps the vector's length as the phrase promises. NaN equals nothing, so
    // any row that uses this value fails as well.
    std::vector<double> none;
    for (size_t mark = phrase.find("{}"); mark != std::string::npos;
         mark = phrase.find("{}", mark + 2))
        none.push_back(NAN);
    return none;
}

// Only for phrases with at least one mark; at(0) throws on the empty vector a markless phrase
// gives.
double one(const char *file, const std::string &phrase)
{
    return setting(file, phrase).at(0);
}

// The deploy files' settings the prose states.
struct Deploy {
    // The phrase holds the shell's ${VAR:-default} form. Only the "{}" after ":-" is a mark,
    // because "${H" is not "{}".
    double idle = one("deploy/lighttpd-optional.sh", "idle=${HTTP_SESSION_IDLE:-{}}");
    double max = one("deploy/lighttpd-optional.sh", "max=${HTTP_SESSION_MAX:-{}}");
    std::vector<double> session_range =
        setting("deploy/lighttpd-optional.sh", "a number of seconds from {} to {}, not");
    // The three figures keep the Lua order session, address, device, which the tables read as
    // caps[0], caps[1] and caps[2].
    std::vector<double> caps =
        setting("deploy/guard.lua", "local caps = { session = {}, address = {}, device = {} }");
    // all_caps[0] is all_cap and all_caps[1] is sessionless_cap, in the order the Lua assignment
    // lists them.
    std::vector<double> all_caps =
        setting("deploy/guard.lua", "local all_cap, sessionless_cap = {}, {}");
    // The escaped quotes match the quotes in the Lua source character for character.
    double retry_after = one("deploy/guard.lua", "r.resp_header[\"Retry-After\"] = \"{}\"");
    double refresh_after = one("deploy/guard.lua", "elseif idle < now + idle_seconds - {} then");
    double max_connections = one("deploy/lighttpd.conf", "server.max-connections = {}");
    // This is lighttpd's figure in kB; the api.md row divides it by 1024 to compare with MiB.
    double max_request_kb = one("deploy/lighttpd.conf", "server.max-request-size = {}");
    double sweep_every =
        one("tests/device/init.sh", "/www/cgi-bin/login --sweep; /bin/sleep {}; done");
    double fuzz_seconds = one("scripts/fuzz.sh", "seconds=${1:-{}}");
};

// One wording in one file, the figures every place holding it must show, in mark order, and what
// those figures come from, for the message.
struct Figure {
    const char *file;
    const char *phrase; // "{}" where a figure stands
    std::vector<double> values;
    const char *source;
};

// The prose's own derivation of a figure the build derives: what the prose's figures give,
// against what the build gave.
struct Derivation {
    // The file, the wording and the build's value play the same parts as in Figure, but gives
    // first works the place's figures into one value.
    const char *file;
    const char *phrase;
    std::function<double(const std::vector<double> &)> gives;
    double build;
    const char *source;
};

// Milliseconds become the seconds the prose writes: a LOCK_WAIT_MS of 2500 gives 2.5.
constexpr double lock_s = LOCK_WAIT_MS / 1000.0;
constexpr double mailbox_s = MAILBOX_WAIT_MS / 1000.0;
constexpr double page_s = PAGE_REQUEST_TIMEOUT_MS / 1000.0;
// The server's margin over ins's longest request, in the whole seconds the build rounds up to.
constexpr double margin_s = CGI_READ_TIMEOUT_S - (INS_LONGEST_MS + 999) / 1000;
constexpr double hour_s = 3600;

TEST(Figures, AreTheBuildsAndTheDeploys)
{
    // Any deploy setting that does not stand exactly once fails in this test, before the table is
    // checked.
    const Deploy deploy;
    // The prose writes the cap in hours, as in "up to 1 hour" for a block_cap_s of 3600.
    const double cap_hours = static_cast<double>(login::block_cap_s) / hour_s;
    const double free_tries = login::free_failures,
                 block = static_cast<double>(login::first_block_s);
    const double checks = login::ceiling;
    // In minutes, so a 60 s window reads from "a minute" as 1.
    const double window_min = static_cast<double>(login::ceiling_window_s) / 60;
    // clang-format off
    const Figure figures[] = {
        {"README.md", "`MAILBOX_WAIT_MS` ({}: how long", {MAILBOX_WAIT_MS}, "MAILBOX_WAIT_MS"},
        {"README.md", "`LOCK_WAIT_MS` ({}: how long", {LOCK_WAIT_MS}, "LOCK_WAIT_MS"},
        {"README.md", "semaphore set 3 still held after {} ms", {LOCK_WAIT_MS}, "LOCK_WAIT_MS"},
        {"README.md", "per address on every protocol ({} wrong passwords", {free_tries}, "login::free_failures"},
        {"README.md", "runs each for SECONDS (default {})", {deploy.fuzz_seconds}, "scripts/fuzz.sh"},

        {"docs/api.md", "`LOCK_WAIT_MS` ({} s)", {lock_s}, "LOCK_WAIT_MS"},
        {"docs/api.md", "`MAILBOX_WAIT_MS` ({} s)", {mailbox_s}, "MAILBOX_WAIT_MS"},
        {"docs/api.md", "as the tests give them (a mailbox wait of {} ms in their build)",
         {SHORT_MAILBOX_WAIT_MS}, "the short-wait store's MAILBOX_WAIT_MS"},
        {"docs/api.md", "The new name must be {} to {} bytes", {1, LOGIN_NAME_MAX}, "LOGIN_NAME_MAX"},
        {"docs/api.md", "the new password {} to {} bytes", {LOGIN_PASSWORD_MIN, LOGIN_PASSWORD_MAX},
         "LOGIN_PASSWORD_MIN and _MAX"},
        {"docs/api.md", "| `name` | text | the new login name | {} bytes |", {LOGIN_NAME_MAX},
         "LOGIN_NAME_MAX"},
        {"docs/api.md", "| `newPass` | text | the new password, at least {} bytes | {} bytes |",
         {LOGIN_PASSWORD_MIN, LOGIN_PASSWORD_MAX}, "LOGIN_PASSWORD_MIN and _MAX"},
        {"docs/api.md", "| `name` | text | the login name | {} bytes |", {LOGIN_NAME_MAX},
         "LOGIN_NAME_MAX"},
        {"docs/api.md", "| `password` | text | the password | {} bytes |", {LOGIN_PASSWORD_MAX},
         "LOGIN_PASSWORD_MAX"},
        {"docs/api.md", "seconds without a request ({} as shipped)",
         {static_cast<double>(login::default_idle_s)}, "login::default_idle_s"},
        {"docs/api.md", "`LOGIN_SESSION_MAX_S` after the login ({})",
         {static_cast<double>(login::default_max_s)}, "login::default_max_s"},
        {"docs/api.md", "a device cookie): {} wrong passwords, then each attempt is refused unchecked "
         "for {} s, doubling with each further wrong one up to {} hour", {free_tries, block, cap_hours},
         "login::free_failures, first_block_s, block_cap_s"},
        {"docs/api.md", "at most {} checks {} minute from all addresses together",
         {checks, window_min}, "login::ceiling, ceiling_window_s"},
        {"docs/api.md", "The list is at most {} MiB (lighttpd refuses larger bodies first)",
         {deploy.max_request_kb / 1024}, "lighttpd.conf's server.max-request-size (kB)"},

        {"docs/deploy.md", "| `HTTP_SESSION_IDLE` | no | login: seconds a session lasts unused, default {} |",
         {deploy.idle}, "lighttpd-optional.sh's HTTP_SESSION_IDLE"},
        {"docs/deploy.md", "| `HTTP_SESSION_MAX` | no | login: seconds a session lasts at most, however "
         "it is used, default {} ({} h) |", {deploy.max, deploy.max / hour_s},
         "lighttpd-optional.sh's HTTP_SESSION_MAX"},
        {"docs/deploy.md", "session limits that are not {} to {} seconds", deploy.session_range,
         "lighttpd-optional.sh's check of the session limits"},
        {"docs/deploy.md", "| `read-timeout` | `{}` | s", {CGI_READ_TIMEOUT_S}, "CGI_READ_TIMEOUT_S"},
        {"docs/deploy.md", "{} s above ins's longest wait", {margin_s},
         "CGI_READ_TIMEOUT_S over INS_LONGEST_MS"},
        {"docs/deploy.md", "the page gives up {} s later ({} s)",
         {page_s - CGI_READ_TIMEOUT_S, page_s}, "PAGE_REQUEST_TIMEOUT_MS"},
        {"docs/deploy.md", "when it was set more than {} s ago", {deploy.refresh_after},
         "guard.lua's refresh of the idle expiry"},
        {"docs/deploy.md", "whose fingerprint no longer matches, within {} s |", {deploy.sweep_every},
         "the device's init script's sweep"},
        {"docs/deploy.md", "the init script runs it every {} s as well", {deploy.sweep_every},
         "the device's init script's sweep"},
        {"docs/deploy.md", "LOGIN_SESSION_IDLE_S={} LOGIN_SESSION_MAX_S={} /www/cgi-bin/login --sweep",
         {deploy.idle, deploy.max}, "lighttpd-optional.sh's session defaults"},
        {"docs/deploy.md", "does not lock the owner out. {} wrong passwords are free; then attempts are "
         "refused without a check (429, `Retry-After`) for {} s, doubling with each further failure "
         "up to {} hour", {free_tries, block, cap_hours}, "login::free_failures, first_block_s, block_cap_s"},
        {"docs/deploy.md", "at most {} checks {} minute for all addresses together", {checks, window_min},
         "login::ceiling, ceiling_window_s"},
        {"docs/deploy.md", "a name of {} to {} printable bytes without `:`, a password of {} to {} bytes",
         {1, LOGIN_NAME_MAX, LOGIN_PASSWORD_MIN, LOGIN_PASSWORD_MAX}, "LOGIN_NAME_MAX, LOGIN_PASSWORD_*"},
        {"docs/deploy.md", "`server.max-connections = {}`", {deploy.max_connections},
         "lighttpd.conf's server.max-connections"},
        {"docs/deploy.md", "answers one over a cap with 503, `Retry-After: {}`", {deploy.retry_after},
         "guard.lua's Retry-After"},
        {"docs/deploy.md", "| one session | {} (one page", {deploy.caps[0]}, "guard.lua's caps.session"},
        {"docs/deploy.md", "requests without a session (the login program; all, with the login off) | {} |",
         {deploy.caps[1]}, "guard.lua's caps.address"},
        {"docs/deploy.md", "| one device cookie, at the login program | {} |", {deploy.caps[2]},
         "guard.lua's caps.device"},
        {"docs/deploy.md", "| all requests without a session, with the login on | {}, so logins",
         {deploy.all_caps[1]}, "guard.lua's sessionless_cap"},
        {"docs/deploy.md", "| everyone | {} |", {deploy.all_caps[0]}, "guard.lua's all_cap"},

        {"docs/integration.md", "`LOCK_WAIT_MS` ({} s)", {lock_s}, "LOCK_WAIT_MS"},
        {"docs/integration.md", "`MAILBOX_WAIT_MS` ({} s)", {mailbox_s}, "MAILBOX_WAIT_MS"},
        {"docs/integration.md", "ends every session within {} s", {deploy.sweep_every},
         "the device's init script's sweep"},
        {"docs/integration.md", "sweep, run every {} s", {deploy.sweep_every},
         "the device's init script's sweep"},
        {"docs/integration.md", "sits {} s above ins's longest", {margin_s},
         "CGI_READ_TIMEOUT_S over INS_LONGEST_MS"},

        {"deploy/lighttpd.conf", "login: a session ends after this many seconds unused (default {})",
         {deploy.idle}, "lighttpd-optional.sh's HTTP_SESSION_IDLE"},
        {"deploy/lighttpd.conf", "login: and this many seconds after the login at the latest ({})",
         {deploy.max}, "lighttpd-optional.sh's HTTP_SESSION_MAX"},
        {"deploy/lighttpd.conf", "read-timeout from the waits ({} s by default)", {CGI_READ_TIMEOUT_S},
         "CGI_READ_TIMEOUT_S"},
        {"deploy/guard.lua", "one page runs at most {} requests at once", {deploy.caps[0]},
         "guard.lua's caps.session"},
    };
    // clang-format on
    for (const Figure &figure : figures) {
        // Each row rereads and reflows its file, so rows are independent of one another.
        const std::vector<std::vector<double>> found =
            occurrences(flowing(figure.file), figure.phrase);
        // EXPECT_FALSE does not stop the loop, so one reworded phrase still lets the other rows be
        // checked.
        EXPECT_FALSE(found.empty())
            << figure.file << ": no " << shown(figure.phrase, {})
            << " (reworded? this table names the wording each figure is read from)";
        // Every place holding the wording must match, and doubles compare exactly: deploy.max /
        // hour_s must give exactly the hours written, as 7200 / 3600 gives 2.
        for (const std::vector<double> &figures_there : found)
            EXPECT_EQ(figures_there, figure.values)
                << figure.file << ": " << shown(figure.phrase, figures_there) << ", where "
                << figure.source << " gives " << shown(figure.phrase, figure.values);
    }
}

// ins's longest request as the prose composes it, with this build's waits, must be the build's,
// and so must the web server's and the page's limits it derives from it.
TEST(Figures, DerivationsAreTheBuilds)
{
    // Five marks: f[0] mailbox waits, f[1] seconds between them, f[2] lock waits, f[3] the
    // server's added seconds, and f[4] the page's further seconds.
    const char *const composed =
        "ins's longest request ({} mailbox waits {} second apart and {} lock waits) plus {} s, in "
        "whole seconds, goes into `etc/lighttpd/cgi-limits.conf`; {} s more into `www/limits.js`";
    // The f[1] seconds are added once, not once per gap. With MAILBOX_WAIT_MS 2000, LOCK_WAIT_MS
    // 500 and f starting {3, 1, 2}, this gives 6000 + 1000 + 1000 = 8000.
    const auto longest_ms = [](const std::vector<double> &f) {
        return f[0] * MAILBOX_WAIT_MS + f[1] * 1000 + f[2] * LOCK_WAIT_MS;
    };
    // Rounded up to whole seconds after the margin is added: 8000 ms with f[3] = 2 gives 10, and
    // 8300 ms gives ceil(10.3) = 11.
    const auto server_s = [&](const std::vector<double> &f) {
        return std::ceil(longest_ms(f) / 1000 + f[3]);
    };
    // All three rows read the same wording. Each derives a further value from the same figures and
    // checks it against its own build macro.
    const Derivation derivations[] = {
        {"docs/deploy.md", composed, longest_ms, INS_LONGEST_MS, "INS_LONGEST_MS"},
        {"docs/deploy.md", composed, server_s, CGI_READ_TIMEOUT_S, "CGI_READ_TIMEOUT_S"},
        {"docs/deploy.md", composed,
         [&](const std::vector<double> &f) { return (server_s(f) + f[4]) * 1000; },
         PAGE_REQUEST_TIMEOUT_MS, "PAGE_REQUEST_TIMEOUT_MS"},
    };
    // A figure stated differently in one place fails every row whose derivation uses it.
    for (const Derivation &derivation : derivations) {
        const std::vector<std::vector<double>> found =
            occurrences(flowing(derivation.file), derivation.phrase);
        // gives is called only when found holds places, each with all five figures.
        EXPECT_FALSE(found.empty()) << derivation.file << ": no " << shown(derivation.phrase, {});
        for (const std::vector<double> &figures : found)
            EXPECT_EQ(derivation.gives(figures), derivation.build)
                << derivation.file << ": " << shown(derivation.phrase, figures) << " gives "
                << derivation.gives(figures) << " with MAILBOX_WAIT_MS " << MAILBOX_WAIT_MS
                << " and LOCK_WAIT_MS " << LOCK_WAIT_MS << ", where the build's "
                << derivation.source << " is " << derivation.build;
    }
}

// One default stated in several places: the login program's own fallback, the script that
// passes the deploy's settings, and the hosts that start the web server.
TEST(Figures, SessionDefaultsAgree)
{
    // A fresh Deploy, so these checks reread the files this test compares.
    const Deploy deploy;
    // The casts let the login's integer constants compare with figures read as doubles.
    EXPECT_EQ(static_cast<double>(login::default_idle_s), deploy.idle);
    EXPECT_EQ(static_cast<double>(login::default_max_s), deploy.max);
    // The expected vector is in parentheses because its braces hold a comma inside the macro's
    // arguments.
    EXPECT_EQ(setting("tests/device/init.sh", "export HTTP_SESSION_IDLE=${HTTP_SESSION_IDLE:-{}} "
                                              "HTTP_SESSION_MAX=${HTTP_SESSION_MAX:-{}}"),
              (std::vector<double>{deploy.idle, deploy.max}));
    EXPECT_EQ(one("scripts/serve.sh", "LOGIN_SESSION_IDLE_S=${session_idle:-{}}"), deploy.idle);
    EXPECT_EQ(one("scripts/serve.sh", "LOGIN_SESSION_MAX_S=${session_max:-{}}"), deploy.max);
    // serve.sh's sweep loop must sleep as long as the device's init script does between sweeps.
    EXPECT_EQ(one("scripts/serve.sh", "while sleep {} & wait"), deploy.sweep_every);
}

// The body cap api.md states, through a program: a JSON body of exactly that many bytes is read
// whole, and of one byte more is cut, so it is no JSON and the program answers its query.
TEST(Figures, BodyCapIsTheFrames)
{
    // The cap is taken from the prose itself, so the program is held to whatever api.md states.
    const std::vector<std::vector<double>> found = occurrences(
        flowing("docs/api.md"), "`Content-Length` is required; the first {} bytes are read");
    // ASSERT stops here, since found[0] below needs exactly one place.
    ASSERT_EQ(found.size(), 1u) << "docs/api.md states the body cap once";
    const size_t cap = static_cast<size_t>(found[0][0]);

    // The session directory sits beside the list file, in the directory named by
    // AERKIND_LIST_PATH.
    std::string sessions = AERKIND_LIST_PATH;
    sessions.erase(sessions.rfind('/'));
    sessions += "/sessions";
    // mkdir's result is not checked, so a directory left by an earlier run is used as it stands.
    mkdir(sessions.c_str(), 0700);
    const harness::Env env = {{"LOGIN_SESSION_DIR", sessions}, {"REMOTE_ADDR", "192.0.2.1"}};
    // size must exceed change's length, because the padding count size - change.size() - 1 is
    // unsigned.
    const auto post = [&](size_t size) {
        const std::string change = R"({"name":"surveyor","newPass":"surveyor-pw1","oldPass":"")";
        // The padding puts the closing brace at the last byte. A body of cap + 1 bytes that is cut
        // to cap loses exactly that brace and is no JSON.
        const std::string body = change + std::string(size - change.size() - 1, ' ') + "}";
        // CONTENT_LENGTH gives the full body, so any cut comes from the program's own cap.
        harness::Env request = {{"REQUEST_METHOD", "POST"},
                                {"CONTENT_LENGTH", std::to_string(body.size())}};
        // Both posts and the query share env, so they differ only in method and body.
        request.insert(request.end(), env.begin(), env.end());
        return harness::run("credset", request, body).out;
    };
    // The answer to a plain query is what a body that is no JSON must give.
    harness::Env query = {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "{}"}};
    query.insert(query.end(), env.begin(), env.end());

    // The cut body is posted before the whole one.
    EXPECT_EQ(post(cap + 1), harness::run("credset", query).out)
        << "docs/api.md: \"the first " << cap << " bytes are read\", but a body of " << cap + 1
        << " bytes was read whole";
    // A body of exactly cap bytes must parse and give Res 0.
    EXPECT_EQ(post(cap), harness::header + "{ \"Res\": 0 }")
        << "docs/api.md: \"the first " << cap << " bytes are read\", but a body of " << cap
        << " bytes was cut";
}

// The list's figures api.md and the README state, through the programs: aerkind takes a list of
// exactly the stated size and refuses one byte more; aerlist answers the stated number of names,
// each cut to the stated bytes.
std::string upload(const std::string &file)
{
    // The part's content lies between the blank line after its headers and the "\r\n--docs--"
    // delimiter, so the part holds exactly file's bytes.
    const std::string body = "--docs\r\nContent-Disposition: form-data; name=\"file\"; "
                             "filename=\"antennas.txt\"\r\nContent-Type: text/plain\r\n\r\n" +
                             file + "\r\n--docs--\r\n";
    // CONTENT_LENGTH counts the multipart framing as well, so it is larger than the list itself.
    return harness::run("aerkind",
                        {{"REQUEST_METHOD", "POST"},
                         {"CONTENT_TYPE", "multipart/form-data; boundary=docs"},
                         {"CONTENT_LENGTH", std::to_string(body.size())}},
                        body)
        .out;
}

// Only its out is returned; the tests compare the whole answer, header included.
TEST(Figures, ListCapsAreThePrograms)
{
    const std::vector<std::vector<double>> size =
        occurrences(flowing("docs/api.md"),
                    "The list is at most {} MiB (lighttpd refuses larger bodies first)");
    ASSERT_EQ(size.size(), 1u);
    // MiB to bytes: a stated 2 gives 2097152.
    const size_t cap = static_cast<size_t>(size[0][0] * 1024 * 1024);
    const std::string line = "HELIX 2-BAND SURVEY ANTENNA, RADOME\n";
    std::string list;
    // The line repeats until the list reaches the cap, then is cut to exactly cap bytes, possibly
    // mid-line.
    while (list.size() < cap)
        list += line;
    list.resize(cap);
    // The upload over the cap runs first; the accepted one runs last, just before aerlist is
    // asked.
    EXPECT_EQ(upload(list + "X"), harness::header + "{ \"Res\": \"failed\" }")
        << "docs/api.md: a list of " << cap + 1 << " bytes was taken";
    EXPECT_EQ(upload(list), harness::header + "{ \"Res\": \"Success\" }")
        << "docs/api.md: a list of " << cap << " bytes was refused";

    const harness::Result answer =
        harness::run("aerlist", {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "{}"}});
    // The header is stripped first, so only the JSON text is parsed.
    json_object *object = json_tokener_parse(answer.out.substr(harness::header.size()).c_str());
    json_object *data = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(object, "data", &data)) << answer.out.substr(0, 200);
    // json_object_get_string_len counts bytes, the unit the prose's "bytes" gives.
    size_t longest = 0;
    for (size_t at = 0; at < json_object_array_length(data); ++at)
        longest = std::max(longest, static_cast<size_t>(json_object_get_string_len(
                                        json_object_array_get_idx(data, at))));
    // These are the names aerlist actually answered, counted, with the longest one's length; the
    // prose must state both.
    const std::vector<double> names = {static_cast<double>(json_object_array_length(data)),
                                       static_cast<double>(longest)};
    // Freeing object also frees data, which it holds, so neither is used after this.
    json_object_put(object);
    const Figure figures[] = {
        {"docs/api.md", "at most {} names, each cut to {} bytes after a whole character", names,
         "aerlist's answer"},
        {"README.md", "at most {} names of at most {} bytes", names, "aerlist's answer"},
    };
    for (const Figure &figure : figures) {
        const std::vector<std::vector<double>> found =
            occurrences(flowing(figure.file), figure.phrase);
        // Each file must state the list figures exactly once; ASSERT stops before found[0] is
        // read.
        ASSERT_EQ(found.size(), 1u) << figure.file << ": " << shown(figure.phrase, {});
        EXPECT_EQ(found[0], figure.values)
            << figure.file << ": " << shown(figure.phrase, found[0]) << ", where " << figure.source
            << " gives " << shown(figure.phrase, figure.values);
    }
}

} // namespace
