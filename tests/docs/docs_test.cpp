// The integrator's documents read as transcripts: every example and failure answer in api.md is
// sent to the program it names and must come back byte for byte, every key, size, offset and
// number in the tables of api.md and integration.md must be the build's own, and every setting,
// path and name in the tables of deploy.md must be the project's.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "harness.h"
#include "programs.h"
#include "request.h"
#include "semaphore.h"
#include "sharememory.h"

namespace {

// Reads the named file from DOCS_DIR whole; the tests then pick its tables apart with rows().
std::string document(const char *name)
{
    return harness::read_file(std::string(DOCS_DIR) + "/" + name);
}

std::string trim(const std::string &text)
{
    // Strips spaces and backticks from both ends only, so "`GET a=1`" compares as GET a=1, while a
    // backtick inside a cell stays: " `ENTRY_TUNNEX_OP` (64) " becomes ENTRY_TUNNEX_OP` (64). A
    // cell of nothing but spaces and backticks gives "".
    const size_t first = text.find_first_not_of(" `");
    const size_t last = text.find_last_not_of(" `");
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// One line of a documentation table, its cells in column order.
struct Row {
    std::string program; // the first word of the heading above the table
    // Each cell trimmed by trim(), so only inner backticks remain.
    std::vector<std::string> cells;
};

// The rows of every table whose header line is exactly header, cells without their backticks.
std::vector<Row> rows(const std::string &doc, const std::string &header)
{
    // Rows of all tables with the header are gathered in document order, so two tables sharing a
    // header yield one list.
    std::vector<Row> found;
    std::string program;
    bool inside = false;
    size_t start = 0;
    // Splits the document on newlines; a last line without one still counts because end falls back
    // to the size, and start then passes the end and stops the loop.
    while (start < doc.size()) {
        size_t end = doc.find('\n', start);
        if (end == std::string::npos)
            end = doc.size();
        const std::string line = doc.substr(start, end - start);
        start = end + 1;
        // A "### " heading names the program for the rows below it, up to the first space or
        // colon: "### ins: settings" gives ins. A heading with neither keeps all its text.
        if (line.rfind("### ", 0) == 0)
            program = line.substr(4, line.find_first_of(" :", 4) - 4);
        // The header must match the whole line, spacing included, and is not itself a row.
        if (line == header) {
            inside = true;
            continue;
        }
        // Lines outside a table and the "|---" separator line are passed over.
        if (!inside || line.rfind("|---", 0) == 0)
            continue;
        // The first line that does not begin with a bar, a blank one included, ends the table;
        // rows count again only after another matching header.
        if (line.empty() || line[0] != '|') {
            inside = false;
            continue;
        }
        /* No cell of these tables holds a bar of its own. */
        Row row{program, {}};
        // Cells are the text between consecutive bars, from after the first: "| a | `b` |" gives a
        // and b. Text after the last bar is dropped, so a row missing its closing bar loses its
        // last cell.
        for (size_t cell = 1, bar; (bar = line.find('|', cell)) != std::string::npos;
             cell = bar + 1)
            row.cells.push_back(trim(line.substr(cell, bar - cell)));
        found.push_back(row);
    }
    return found;
}

// The login's session directory, in the harness's fresh tmpfs, as the web host passes it.
harness::Env login_env(const harness::Env &extra = {})
{
    // The session directory sits beside the list file: a list path of /x/y/list gives
    // /x/y/sessions.
    std::string dir = AERKIND_LIST_PATH;
    dir.erase(dir.rfind('/'));
    dir += "/sessions";
    // The result of mkdir is ignored, so a directory made for an earlier request is reused as it
    // is.
    mkdir(dir.c_str(), 0700);
    // Extra variables are appended after these two, so callers add to the login environment rather
    // than replace it.
    harness::Env env = {{"LOGIN_SESSION_DIR", dir}, {"REMOTE_ADDR", "192.0.2.1"}};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// "GET query", "POST body", or "UPLOAD name, name": a file of those lines, as a form sends it.
harness::Result send(const std::string &program, const std::string &request,
                     const harness::Env &extra = {})
{
    // The method is the first word and rest is everything after its space: "GET a=1&b=2" gives GET
    // and a=1&b=2.
    const size_t space = request.find(' ');
    const std::string method = request.substr(0, space);
    const std::string rest = request.substr(space + 1);
    harness::Env env = login_env(extra);
    if (method == "GET") {
        // The query goes to the program unchanged, placed ahead of the login variables.
        env.insert(env.begin(), {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", rest}});
        return harness::run(program, env);
    }
    if (method == "POST") {
        // CONTENT_LENGTH is the body's byte count; the body itself is handed to harness::run with
        // the environment.
        env.insert(env.begin(),
                   {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", std::to_string(rest.size())}});
        return harness::run(program, env, rest);
    }
    // Any other method word builds an uploaded file, one line per item split on ", ": "UPLOAD a,
    // b" gives "a\nb\n". Because the loop runs while at is at most the size, an empty list still
    // yields one empty line.
    std::string file;
    for (size_t at = 0, comma; at <= rest.size(); at = comma + 2) {
        comma = rest.find(", ", at);
        if (comma == std::string::npos)
            comma = rest.size();
        file += rest.substr(at, comma - at) + "\n";
    }
    // One multipart part named file, with the boundary "docs" that CONTENT_TYPE below announces.
    const std::string body = "--docs\r\nContent-Disposition: form-data; name=\"file\"; "
                             "filename=\"antennas.txt\"\r\nContent-Type: text/plain\r\n\r\n" +
                             file + "\r\n--docs--\r\n";
    // This environment is built afresh, so the upload carries neither the session directory nor
    // the extra variables; login_env still created the directory above.
    return harness::run(program,
                        {{"REQUEST_METHOD", "POST"},
                         {"CONTENT_TYPE", "multipart/form-data; boundary=docs"},
                         {"CONTENT_LENGTH", std::to_string(body.size())}},
                        body);
}

// Each row is sent to the program named by the heading above it, and the whole output must equal
// harness::header followed by the Answer cell.
TEST(Api, ExamplesAnswerAsDocumented)
{
    const std::vector<Row> examples = rows(document("api.md"), "| Request | Answer |");
    // A lower bound, so a renamed header that leaves rows() finding nothing fails instead of
    // passing with no checks.
    ASSERT_GE(examples.size(), 20u);
    // The daemon object lives across the loop, so every request runs while it exists.
    harness::Daemon daemon;
    for (const Row &row : examples) {
        // Stops at a malformed row and names its program, before cells[1] would be read out of
        // range.
        ASSERT_EQ(row.cells.size(), 2u) << row.program;
        harness::Result result = send(row.program, row.cells[0]);
        EXPECT_EQ(result.out, harness::header + row.cells[1]) << row.program << " " << row.cells[0];
    }
}

// Each row on empty records, with the fault its "When" names.
TEST(Api, FailureAnswersAsDocumented)
{
    const std::vector<Row> failures =
        rows(document("api.md"), "| Program | When | Request | Answer |");
    // Guards against an empty table as above.
    ASSERT_GE(failures.size(), 10u);
    harness::attach();
    for (const Row &row : failures) {
        ASSERT_EQ(row.cells.size(), 4u);
        const std::string &program = row.cells[0], &when = row.cells[1];
        SCOPED_TRACE(program + ", " + when + ": " + row.cells[2]);
        // Both records are zeroed before every row, so a lock, posted operation or state left by
        // an earlier row never carries over; zeroed records are the "no list stored" case.
        memset(&harness::config(), 0, sizeof(ReceiverConfig));
        memset(&harness::monitor(), 0, sizeof(ReceiverMonitor));
        // Two When texts name the semaphore of the record whose lock the test holds; any other
        // gives held = -1.
        const std::map<std::string, int> locks = {{"configuration lock held", ZarvelConfig.sem},
                                                  {"monitor lock held", ZarvelMonitor.sem}};
        const int held = locks.count(when) != 0 ? locks.at(when) : -1;
        if (held != -1) {
            // The test takes the lock itself, so the program finds it held and must answer with
            // the documented failure after its wait; it is released below once the program has
            // exited, whatever the answer.
            ASSERT_EQ(semaphore_p(held), 0);
        } else if (when == "mailbox busy") {
            // An operation already posted and still executing makes the program find the mailbox
            // occupied.
            harness::monitor().op = {ENTRY_IP_OP, OP_EXE};
        } else {
            // Any other When must be exactly this text, so a new kind of failure row in api.md
            // fails here until this test learns to stage it.
            ASSERT_EQ(when, "no list stored");
        }

        // The short-wait build for the mailbox (300 ms); the product's for a lock (2 s), since
        // the tests' store waits long for locks on purpose.
        harness::Result result =
            send(when == "mailbox busy" ? program + "-shortwait" : program, row.cells[2]);

        if (held != -1)
            semaphore_v(held);
        // The failure is in the body only: the program still exits with status 0.
        EXPECT_EQ(result.out, harness::header + row.cells[3]);
        EXPECT_EQ(result.status, 0);
    }
}

// The login's table: its header lines too, run in order with the cookies each answer sets sent
// on the next requests, as a browser or curl's cookie jar does.
TEST(Api, LoginAnswersAsDocumented)
{
    const std::vector<Row> examples =
        rows(document("api.md"), "| Request | Header lines | Answer |");
    // Lower bound, as in the other tables.
    ASSERT_GE(examples.size(), 6u);
    // The jar maps cookie name to value; a std::map sends cookies in name order.
    std::map<std::string, std::string> jar;
    for (const Row &row : examples) {
        ASSERT_EQ(row.cells.size(), 3u);
        ASSERT_EQ(row.program, "login");
        std::string cookies;
        // Builds "a=1; b=2" from the jar; with an empty jar HTTP_COOKIE is still set, to the empty
        // string.
        for (const auto &[name, value] : jar)
            cookies += (cookies.empty() ? "" : "; ") + name + "=" + value;
        harness::Result result = send("login", row.cells[0], {{"HTTP_COOKIE", cookies}});

        std::string lines;
        const std::string &cell = row.cells[1];
        // Header lines in the cell are separated by "`<br>`", its backticks kept because trim()
        // only strips the ends; each piece becomes a line: "A`<br>`B" gives "A\nB\n". The 6 is the
        // length of the separator.
        for (size_t at = 0, end; at < cell.size(); at = end + 6) {
            end = cell.find("`<br>`", at);
            if (end == std::string::npos)
                end = cell.size();
            lines += cell.substr(at, end - at) + "\n";
        }
        // Set-Cookie values are random: what the table names TOKEN and DEVICE, kept for later.
        std::string out = result.out;
        // The name runs from after "Set-Cookie: " (12 characters) to the first '=', the value to
        // the next ';'.
        for (size_t at = 0; (at = out.find("Set-Cookie: ", at)) != std::string::npos;) {
            const size_t name_at = at + 12, equals = out.find('=', name_at),
                         end = out.find(';', equals);
            const std::string name = out.substr(name_at, equals - name_at);
            const std::string value = out.substr(equals + 1, end - equals - 1);
            // An empty value clears the cookie, so it is dropped and not sent on later requests.
            if (value.empty()) {
                jar.erase(name);
            } else {
                // The real value is kept for later requests, and in the compared output it is
                // replaced by TOKEN for __Host-session and DEVICE for any other name.
                jar[name] = value;
                out.replace(equals + 1, value.size(),
                            name == "__Host-session" ? "TOKEN" : "DEVICE");
            }
            // Scanning resumes after the '=', which stays correct though the replacement changed
            // the output's length.
            at = equals + 1;
        }
        // The header lines come first, then harness::header, then the Answer cell.
        EXPECT_EQ(out, lines + harness::header + row.cells[2]) << row.cells[0];
    }
}

// What a key's row says in the "Type" and "At most" columns, from its declaration.
std::pair<std::string, std::string> documented_as(const cgi::Key &key)
{
    // Builds the "Type" and "At most" cells from the key's declaration.
    switch (key.type) {
    case cgi::Type::text:
        // A text key with most 0 has no byte limit and an empty "At most" cell; most 64 gives "64
        // bytes".
        return {"text", key.most > 0 ? std::to_string(key.most) + " bytes" : ""};
    case cgi::Type::number:
        // A number key with least 1 and most 100 reads "1 to 100"; with most 0 it reads "float
        // range".
        return {"number", key.most > 0
                              ? std::to_string(key.least) + " to " + std::to_string(key.most)
                              : "float range"};
    case cgi::Type::any:
        break;
    }
    // The any type, and any value outside the three cases, reads "any" with an empty limit.
    return {"any", ""};
}

// Each program's key table holds exactly the keys its value declares, with their types and
// limits; a text that must be longer than one byte says so.
TEST(Api, KeyTablesAreTheDeclaredKeys)
{
    // Rows grouped by the heading they sit under; the pointers stay valid because documented
    // outlives the map.
    std::map<std::string, std::vector<const Row *>> tables;
    const std::vector<Row> documented = rows(document("api.md"), "| Key | Type | Does | At most |");
    for (const Row &row : documented)
        tables[row.program].push_back(&row);
    for (const cgi::Program *program : programs::all) {
        SCOPED_TRACE(program->name);
        std::vector<std::string> declared_names, documented_names;
        for (size_t i = 0; i < program->keys.count; ++i)
            declared_names.push_back(program->keys.keys[i].name);
        for (const Row *row : tables[program->name])
            documented_names.push_back(row->cells[0]);
        // Vectors are compared, so the table must list every declared key, in declaration order,
        // exactly once.
        EXPECT_EQ(documented_names, declared_names);
        for (const Row *row : tables[program->name]) {
            ASSERT_EQ(row->cells.size(), 4u);
            const auto declared =
                std::find_if(program->keys.keys, program->keys.keys + program->keys.count,
                             [&](const cgi::Key &key) { return row->cells[0] == key.name; });
            // A documented key the program does not declare already failed the comparison above,
            // so only declared ones are checked further.
            if (declared == program->keys.keys + program->keys.count)
                continue;
            // Compares the Type and At most columns, cells 1 and 3.
            EXPECT_EQ(std::make_pair(row->cells[1], row->cells[3]), documented_as(*declared))
                << row->cells[0];
            // A text key with least 8 must say "at least 8 bytes" somewhere in its Does cell; keys
            // whose least is 0 or 1 need not.
            const std::string least = "at least " + std::to_string(declared->least) + " bytes";
            if (declared->type == cgi::Type::text && declared->least > 1) {
                EXPECT_NE(row->cells[2].find(least), std::string::npos) << row->cells[0];
            }
        }
    }
}

// The page's forms, each sending to one program.
const std::map<std::string, std::string> form_program = {
    {"tunnex-form", "tunnex"}, {"portvia-form", "portvia"},     {"ddns-form", "ddns"},
    {"ins-form", "ins"},       {"station-form", "stationmark"}, {"login-form", "credset"},
    {"signin-form", "login"},  {"first-use-form", "login"},
};

// Linear search by program name, then key name; nullptr when either is absent.
const cgi::Key *declared_key(const std::string &program, const std::string &name)
{
    for (const cgi::Program *value : programs::all)
        if (program == value->name)
            for (size_t i = 0; i < value->keys.count; ++i)
                if (name == value->keys.keys[i].name)
                    return &value->keys.keys[i];
    return nullptr;
}

// The value of attribute name="..." in a tag, or "" when absent.
std::string attribute(const std::string &tag, const std::string &name)
{
    // The leading space keeps name from matching inside a longer attribute such as data-name. The
    // attribute must be written as name="..." with double quotes and no spaces around '='.
    const size_t at = tag.find(" " + name + "=\"");
    if (at == std::string::npos)
        return "";
    // Skips the space, the equals sign and the opening quote, three characters past the name.
    const size_t start = at + name.size() + 3;
    return tag.substr(start, tag.find('"', start) - start);
}

// Every text input of a program's form that the program limits carries the limit the program
// declares (data-max-bytes); the login's limits reach the page through limits.js instead.
TEST(Page, InputLimitsAreTheDeclaredKeys)
{
    const std::string page = harness::read_file(std::string(SOURCE_DIR) + "/web/index.html");
    size_t checked = 0;
    for (const auto &[form, program] : form_program) {
        SCOPED_TRACE(form);
        // The form is found by its exact opening text, and only inputs before its "</form>" are
        // examined.
        const size_t start = page.find("<form id=\"" + form + "\"");
        ASSERT_NE(start, std::string::npos);
        const size_t end = page.find("</form>", start);
        for (size_t at = page.find("<input", start); at < end; at = page.find("<input", at + 1)) {
            // The tag text stops before its '>', which attribute() does not need.
            const std::string tag = page.substr(at, page.find('>', at) - at);
            const cgi::Key *key = declared_key(program, attribute(tag, "name"));
            // Only text keys with a declared byte limit are checked; inputs whose name the program
            // does not declare are skipped.
            if (key == nullptr || key->type != cgi::Type::text || key->most == 0)
                continue;
            SCOPED_TRACE(key->name);
            const std::string limit = attribute(tag, "data-max-bytes");
            // Login and credset inputs must carry no data-max-bytes; every other form's input must
            // carry the declared most.
            if (program == "login" || program == "credset")
                EXPECT_EQ(limit, "") << "the login's limits come from limits.js";
            else
                EXPECT_EQ(limit, std::to_string(key->most));
            ++checked;
        }
    }
    // At least one input must have been checked, so forms that were renamed or emptied do not pass
    // unseen.
    EXPECT_GT(checked, 0u);

    const std::string limits = harness::read_file(std::string(BINARY_DIR) + "/generated/limits.js");
    // The dereferences need login to declare both name and password.
    const cgi::Key &name = *declared_key("login", "name");
    const cgi::Key &password = *declared_key("login", "password");
    // Each constant must appear as "const NAME = value;" with this exact spacing.
    for (const auto &[constant, value] : {std::make_pair("LOGIN_NAME_MAX", name.most),
                                          std::make_pair("LOGIN_PASSWORD_MIN", password.least),
                                          std::make_pair("LOGIN_PASSWORD_MAX", password.most)})
        EXPECT_NE(
            limits.find(std::string("const ") + constant + " = " + std::to_string(value) + ";"),
            std::string::npos)
            << constant;
    // credset's name and newPass must share login's bounds, so the one set of constants in
    // limits.js fits both forms.
    for (const char *twin : {"name", "newPass"}) {
        const cgi::Key &credset = *declared_key("credset", twin);
        const cgi::Key &login = std::string(twin) == "name" ? name : password;
        EXPECT_EQ(std::make_pair(credset.least, credset.most),
                  std::make_pair(login.least, login.most))
            << twin;
    }
}

// The first number in a cell: "3456 (0x0D80)" is 3456; a leading 0 reads octal ("0666").
long number(const std::string &cell)
{
    // strtol with base 0 reads hex after 0x and octal after a leading 0: "0666" is 438. A cell
    // with no digit or minus sign gives -1.
    const size_t digit = cell.find_first_of("-0123456789");
    return digit == std::string::npos ? -1 : strtol(cell.c_str() + digit, nullptr, 0);
}

TEST(Integration, RecordsHaveTheirKeysAndSizes)
{
    struct Record {
        long shm_key, sem_key, size, mode;
    };
    // Only the nine permission bits of SHARE_IPC_FLAGS are compared; any higher bits are masked
    // off.
    const long mode = SHARE_IPC_FLAGS & 0777;
    // What the build says each record is: its two IPC keys, its size and its permissions.
    const std::map<std::string, Record> records = {
        {"ReceiverConfig", {CONFIG_SHM_KEY, CONFIG_SEM_KEY, sizeof(ReceiverConfig), mode}},
        {"ReceiverMonitor", {MONITOR_SHM_KEY, MONITOR_SEM_KEY, sizeof(ReceiverMonitor), mode}},
        {"GNSSInfo", {GNSS_SHM_KEY, GNSS_SEM_KEY, sizeof(GNSSInfo), mode}},
    };
    std::map<std::string, Record> documented;
    for (const Row &row : rows(document("integration.md"),
                               "| Record | Segment key | Semaphore key | Size | Permissions |")) {
        ASSERT_EQ(row.cells.size(), 5u);
        // A later row with the same record name replaces an earlier one.
        documented[row.cells[0]] = {number(row.cells[1]), number(row.cells[2]),
                                    number(row.cells[3]), number(row.cells[4])};
        // The hexadecimal form that ipcs shows, beside the key.
        for (int key : {1, 2}) {
            char hex[16];
            snprintf(hex, sizeof hex, "(0x%04lX)", number(row.cells[key]));
            EXPECT_NE(row.cells[key].find(hex), std::string::npos) << row.cells[key];
        }
    }
    // Equal counts alone do not prove equal names; a misnamed row fails below, where operator[]
    // yields a zeroed Record.
    ASSERT_EQ(documented.size(), records.size());
    for (const auto &[name, record] : records) {
        SCOPED_TRACE(name);
        const Record &doc = documented[name];
        EXPECT_EQ(doc.shm_key, record.shm_key);
        EXPECT_EQ(doc.sem_key, record.sem_key);
        EXPECT_EQ(doc.size, record.size);
        EXPECT_EQ(doc.mode, record.mode);
    }
}

// Where a field lies in its record: byte offset and size.
struct Place {
    size_t offset, size;
    bool operator==(const Place &other) const
    {
        // Equality lets two maps of places be compared in one check.
        return offset == other.offset && size == other.size;
    }
};

std::ostream &operator<<(std::ostream &out, const Place &place)
{
    // Prints "16+4" for offset 16 and size 4, so a failed comparison shows the place.
    return out << place.offset << "+" << place.size;
}

// Makes the map entry "Record.member" paired with its offset and size; sizeof does not evaluate
// the null pointer, and nested members give names such as ReceiverMonitor.op.OperateEntry.
#define AT(Record, member) \
    { \
#Record "." #member, Place \
        { \
            offsetof(Record, member), sizeof(static_cast<Record *>(nullptr)->member) \
        } \
    }

TEST(Integration, FieldsHaveTheirOffsetsAndSizes)
{
    const std::map<std::string, Place> fields = {
        AT(ReceiverConfig, StationID),
        AT(ReceiverConfig, DDNS),
        AT(ReceiverConfig, PORTVIA),
        AT(ReceiverConfig, TUNNEX),
        AT(ReceiverConfig, user),
        AT(ReceiverConfig, pawd),
        AT(ReceiverConfig, INS),
        AT(ReceiverMonitor, op.OperateEntry),
        AT(ReceiverMonitor, op.OperateState),
        AT(ReceiverMonitor, UpgradeProgress),
        AT(ReceiverMonitor, HasReadenProgress),
        AT(ReceiverMonitor, IMUState),
        AT(ReceiverMonitor, Ant1SQI),
        AT(ReceiverMonitor, Ant2SQI),
        AT(TUNNEXConfig, enable),
        AT(TUNNEXConfig, authtoken),
        AT(TUNNEXConfig, domain),
        AT(TUNNEXConfig, region),
        AT(PORTVIAConfig, enable),
        AT(PORTVIAConfig, authtoken),
        AT(PORTVIAConfig, domain),
        AT(DDNSConfig, enable),
        AT(DDNSConfig, server_name),
        AT(DDNSConfig, user_name),
        AT(DDNSConfig, password),
        AT(DDNSConfig, domain),
        AT(INSConfig, enable),
        AT(INSConfig, mode),
        AT(INSConfig, axial),
        AT(INSConfig, initSV),
    };
    // Rows keyed by their Field cell; the Holds column is not compared.
    std::map<std::string, Place> documented;
    for (const Row &row : rows(document("integration.md"), "| Field | Offset | Size | Holds |")) {
        ASSERT_EQ(row.cells.size(), 4u);
        documented[row.cells[0]] = {static_cast<size_t>(number(row.cells[1])),
                                    static_cast<size_t>(number(row.cells[2]))};
    }
    // Whole-map equality, so a missing, extra or misplaced field fails.
    EXPECT_EQ(documented, fields);
}

// #value turns the argument into its text before expansion, so each entry pairs a constant's name
// with its number.
#define NAMED(value) \
    { \
#value, value \
    }

TEST(Integration, OperationsAndStatesHaveTheirNumbers)
{
    const std::map<std::string, long> numbers = {
        NAMED(ENTRY_SID_OP),        NAMED(ENTRY_DDNS_OP),
        NAMED(ENTRY_PORTVIA_OP),    NAMED(ENTRY_TUNNEX_OP),
        NAMED(ENTRY_INS_OP),        NAMED(ENTRY_STATION_ID),
        NAMED(ENTRY_DDNS_CONFIG),   NAMED(ENTRY_PORTVIA_CONFIG),
        NAMED(ENTRY_TUNNEX_CONFIG), NAMED(ENTRY_INS),
        NAMED(OP_FAILED),           NAMED(OP_COMPLETE),
        NAMED(OP_ENABLE),           NAMED(OP_EXE),
        NAMED(OP_SUCCESS),
    };
    std::map<std::string, long> documented;
    const std::string doc = document("integration.md");
    // The operation cell and the After writing cell each name a constant; the Posted by cell is
    // not compared.
    for (const Row &row : rows(doc, "| Operation | Posted by | After writing |")) {
        ASSERT_EQ(row.cells.size(), 3u);
        for (int cell : {0, 2}) {
            const std::string &text = row.cells[cell]; // "ENTRY_TUNNEX_OP` (64)"
            // The name is the text before the inner backtick, and the number is read from the '('
            // onward so digits in a name are never taken: "ENTRY_TUNNEX_OP` (64)" gives
            // ENTRY_TUNNEX_OP and 64.
            documented[text.substr(0, text.find('`'))] = number(text.substr(text.find('(')));
        }
    }
    // State rows pair the name cell with the value cell directly.
    for (const Row &row : rows(doc, "| State | Value | Meaning |"))
        documented[row.cells[0]] = number(row.cells[1]);
    // Every constant listed above must be documented once with its number, and no other names may
    // appear.
    EXPECT_EQ(documented, numbers);
}

// The daemon of integration.md, built as C against the store, carries out what the programs
// post: ins answers only once its operation is finished.
TEST(Integration, ExampleDaemonTakesThePosts)
{
    harness::Process daemon("example-daemon");
    // The posts are sent only after the daemon reports ready.
    ASSERT_TRUE(daemon.wait_for("ready\n"));

    // tunnex is posted before ins, and the expected output keeps that order.
    harness::Result tunnex = harness::post("tunnex", R"({"RN":"rover.example.net"})");
    harness::Result ins = harness::post("ins", R"({"enable":1})");

    EXPECT_EQ(tunnex.out, harness::header + R"({ "State": 1, "Res": "success" })");
    EXPECT_EQ(ins.out, harness::header + R"({ "Res": "Success" })");
    // Waiting for the second operation's line makes sure both are handled before the whole output
    // is compared.
    ASSERT_TRUE(daemon.wait_for("op 65\n"));
    EXPECT_EQ(daemon.output(), "ready\nop 64\ntunnel service A on\nop 65\n");
}

// deploy.md

std::string project_file(const std::string &path)
{
    // Reads a file by its path in the source tree.
    return harness::read_file(std::string(SOURCE_DIR) + "/" + path);
}

bool is_name(char c)
{
    // The cast to unsigned char keeps bytes above 127 from reaching isalnum as negative values,
    // which it does not accept.
    return isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// The name (letters, digits, underscores) after each occurrence of prefix that does not
// continue a longer name: "env." finds WWW_ROOT in "env.WWW_ROOT", nothing in "setenv.set".
std::vector<std::string> names_after(const std::string &text, const std::string &prefix)
{
    std::vector<std::string> names;
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
        // Skipped only when the prefix itself begins with a name character; "${" or "\"mod_" match
        // anywhere.
        if (at > 0 && is_name(prefix[0]) && is_name(text[at - 1]))
            continue;
        size_t end = at + prefix.size();
        // The name may be empty: "env." followed by a space adds "".
        while (end < text.size() && is_name(text[end]))
            ++end;
        names.push_back(text.substr(at + prefix.size(), end - at - prefix.size()));
    }
    return names;
}

// The arguments of every call of command in a CMake file, quoted ones without their quotes.
std::vector<std::vector<std::string>> calls(const std::string &text, const std::string &command)
{
    // Calls are found only where the command touches its '(' and in the same case: "SET(" and "set
    // (" are missed. Calls inside comments count too.
    std::vector<std::vector<std::string>> found;
    const std::string opening = command + "(";
    for (size_t at = text.find(opening); at != std::string::npos; at = text.find(opening, at + 1)) {
        // Skips longer commands ending in this one, so "option(" does not match inside
        // "my_option(".
        if (at > 0 && is_name(text[at - 1]))
            continue;
        std::vector<std::string> arguments;
        size_t next = at + opening.size();
        // Stops at the first ')' outside quotes: set(FOO "a b" CACHE STRING "x") gives FOO, a b,
        // CACHE, STRING and x.
        while (next < text.size() && text[next] != ')') {
            if (isspace(static_cast<unsigned char>(text[next])) != 0) {
                ++next;
            } else if (text[next] == '"') {
                // No escapes are read inside quotes; an unclosed quote takes the rest of the file.
                const size_t close = std::min(text.find('"', next + 1), text.size());
                arguments.push_back(text.substr(next + 1, close - next - 1));
                next = close + 1;
            } else {
                const size_t close = std::min(text.find_first_of(" \t\n)", next), text.size());
                arguments.push_back(text.substr(next, close - next));
                next = close;
            }
        }
        found.push_back(arguments);
    }
    return found;
}

// Every `key = value` and `"key" => value` of a lighttpd configuration whose value is a quoted
// text (kept with its quotes) or a number; keys without their quotes.
std::multimap<std::string, std::string> assignments(const std::string &text)
{
    // Every '=' is tried in turn; one that is not an assignment of the right shape leaves an empty
    // key or value and is dropped at the end.
    std::multimap<std::string, std::string> found;
    for (size_t at = text.find('='); at != std::string::npos; at = text.find('=', at + 1)) {
        size_t key_end = at;
        // Walks back over blanks, then past one closing quote, so "read-timeout" => 75 gives the
        // key read-timeout.
        while (key_end > 0 && (text[key_end - 1] == ' ' || text[key_end - 1] == '\t'))
            --key_end;
        if (key_end > 0 && text[key_end - 1] == '"')
            --key_end;
        size_t key_start = key_end;
        // Keys may hold dots and hyphens: server.port = 80 gives server.port and 80.
        while (key_start > 0 && (is_name(text[key_start - 1]) || text[key_start - 1] == '.' ||
                                 text[key_start - 1] == '-'))
            --key_start;
        size_t value = at + 1;
        // Skips the '>' of "=>".
        if (value < text.size() && text[value] == '>')
            ++value;
        while (value < text.size() && (text[value] == ' ' || text[value] == '\t'))
            ++value;
        size_t value_end = value;
        // A quoted value must close on its own line and is kept with its quotes.
        if (value < text.size() && text[value] == '"') {
            value_end = text.find_first_of("\"\n", value + 1);
            if (value_end == std::string::npos || text[value_end] != '"')
                continue;
            ++value_end;
        } else {
            // An unquoted value is only its leading digits; a word or a list gives nothing and is
            // skipped.
            while (value_end < text.size() && isdigit(static_cast<unsigned char>(text[value_end])))
                ++value_end;
        }
        // The multimap keeps every assignment of a key, so a setting written more than once has
        // all its values.
        if (key_start < key_end && value < value_end)
            found.emplace(text.substr(key_start, key_end - key_start),
                          text.substr(value, value_end - value));
    }
    return found;
}

// The project's cache variables with their defaults as its CMake files write them. A build
// directory inside the tree has CMake files of its own and is passed over.
TEST(Deploy, BuildSettingsAreTheProjects)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> defined;
    // Walks the whole source tree for CMake files.
    for (auto entry = fs::recursive_directory_iterator(SOURCE_DIR);
         entry != fs::recursive_directory_iterator(); ++entry) {
        const fs::path &path = entry->path();
        const std::string name = path.filename().string();
        if (entry->is_directory()) {
            // Hidden directories, node_modules and any directory holding a CMakeCache.txt are not
            // entered; the loop still visits the directory entry itself, hence the continue.
            if (name[0] == '.' || name == "node_modules" || fs::exists(path / "CMakeCache.txt"))
                entry.disable_recursion_pending();
            continue;
        }
        if (name != "CMakeLists.txt" && path.extension() != ".cmake")
            continue;
        const std::string text = harness::read_file(path.string());
        // Cache variables come from set(NAME default CACHE ...) not starting with CMAKE_, and
        // options from exactly three arguments, the default last.
        for (const std::vector<std::string> &set : calls(text, "set"))
            if (set.size() >= 3 && set[2] == "CACHE" && set[0].rfind("CMAKE_", 0) != 0)
                defined[set[0]] = set[1];
        for (const std::vector<std::string> &option : calls(text, "option"))
            if (option.size() == 3)
                defined[option[0]] = option[2];
    }
    std::map<std::string, std::string> documented;
    for (const Row &row : rows(document("deploy.md"), "| Variable | Default | Sets |")) {
        ASSERT_EQ(row.cells.size(), 3u);
        documented[row.cells[0]] = row.cells[1];
    }
    // Defaults are compared as written, unexpanded, and every project variable must be documented.
    EXPECT_EQ(documented, defined);
}

// What an install of this build puts below its prefix: "file", or "link to TARGET".
std::map<std::string, std::string> install_tree()
{
    namespace fs = std::filesystem;
    char prefix[] = "/tmp/docs-install-XXXXXX";
    // If no directory can be made the map is empty, and every expected path then shows as missing.
    if (mkdtemp(prefix) == nullptr)
        return {};
    // A /dev/null descriptor is handed to spawn and closed once spawn has returned.
    const int null = open("/dev/null", O_WRONLY);
    const pid_t pid = harness::spawn({CMAKE_COMMAND, "--install", BINARY_DIR, "--prefix", prefix},
                                     {{"PATH", "/usr/bin:/bin"}}, -1, null, -1);
    close(null);
    // The install may take at most 60 seconds.
    const int status = harness::finish(pid, std::chrono::seconds(60));
    EXPECT_EQ(status, 0) << "cmake --install";
    std::map<std::string, std::string> tree;
    // Paths are relative to the prefix; links record their stored target, unresolved, and
    // directories are left out.
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(prefix)) {
        const std::string path = entry.path().lexically_relative(prefix).string();
        if (entry.is_symlink())
            tree[path] = "link to " + fs::read_symlink(entry.path()).string();
        else if (!entry.is_directory())
            tree[path] = "file";
    }
    // The prefix is removed before returning, whatever the install's status.
    fs::remove_all(prefix);
    return tree;
}

// A path ending in "/" stands for whatever lies below it; PROGRAM for each of the ten; "—" in
// the column of this build for nothing at all.
TEST(Deploy, InstallIsTheDocumentedLayout)
{
    std::map<std::string, std::string> expected;
    std::vector<std::string> trees;
    for (const Row &row :
         rows(document("deploy.md"), "| Installed | Dynamic build | Static build |")) {
        ASSERT_EQ(row.cells.size(), 3u);
        // The column is chosen by whether this build links its programs statically.
        const std::string &path = row.cells[0], &what = row.cells[PROGRAMS_STATIC ? 2 : 1];
        // A path the build does not install is left out, so if it appears anyway it is reported as
        // undocumented.
        if (what == "—")
            continue;
        // A trailing slash makes the path a prefix for whatever is installed below it.
        if (path.back() == '/') {
            trees.push_back(path);
            continue;
        }
        // "link to `TARGET`" becomes "link to TARGET"; any other text means a plain file.
        const size_t link = what.find("link to `");
        const std::string kind =
            link == std::string::npos
                ? "file"
                : "link to " + what.substr(link + 9, what.find('`', link + 9) - (link + 9));
        const size_t placeholder = path.find("PROGRAM");
        if (placeholder == std::string::npos) {
            expected[path] = kind;
            continue;
        }
        // PROGRAM, 7 characters, is replaced by each program's name in turn.
        for (const harness::ProgramInfo &program : harness::programs)
            expected[std::string(path).replace(placeholder, 7, program.name)] = kind;
    }
    ASSERT_FALSE(expected.empty());

    const std::map<std::string, std::string> installed = install_tree();
    // Each expected path must be installed and be of the documented kind.
    for (const auto &[path, kind] : expected)
        EXPECT_EQ(installed.count(path) != 0 ? installed.at(path) : "<missing>", kind) << path;
    // Each documented tree must hold at least one installed file.
    for (const std::string &tree : trees)
        EXPECT_TRUE(std::any_of(installed.begin(), installed.end(),
                                [&](const auto &file) { return file.first.rfind(tree, 0) == 0; }))
            << "nothing below " << tree;
    // Each installed file must be documented by path or lie below a documented tree.
    for (const auto &[path, kind] : installed)
        EXPECT_TRUE(expected.count(path) != 0 ||
                    std::any_of(trees.begin(), trees.end(),
                                [&](const std::string &tree) { return path.rfind(tree, 0) == 0; }))
            << path << " is installed but not documented";
}

TEST(Deploy, PackageIsNamedAsDocumented)
{
    std::map<std::string, std::string> settings;
    // Only two-argument set calls of the generated CPack configuration are read.
    for (const std::vector<std::string> &set :
         calls(harness::read_file(std::string(BINARY_DIR) + "/CPackConfig.cmake"), "set"))
        if (set.size() == 2)
            settings[set[0]] = set[1];
    ASSERT_EQ(settings.count("CPACK_PACKAGE_FILE_NAME"), 1u);
    ASSERT_EQ(settings.count("CPACK_PACKAGE_VERSION"), 1u);
    const std::string package = settings["CPACK_PACKAGE_FILE_NAME"] + ".tar.gz";
    const std::string version = settings["CPACK_PACKAGE_VERSION"];
    std::vector<std::string> documented;
    for (const Row &row : rows(document("deploy.md"), "| Build | Package |")) {
        std::string name = row.cells.back();
        const size_t placeholder = name.find("VERSION");
        // Only the first VERSION in a name is replaced.
        if (placeholder != std::string::npos)
            name.replace(placeholder, 7, version);
        documented.push_back(name);
    }
    // One row matching the package is enough; the other rows name other builds.
    EXPECT_NE(std::find(documented.begin(), documented.end(), package), documented.end())
        << package;
}

// The web server's environment, modules and settings, as its configuration and the script that
// adds the optional settings name them.
TEST(Deploy, WebServerSettingsAreTheConfigs)
{
    const std::string config = project_file("deploy/lighttpd.conf");
    const std::string optional =
        project_file("deploy/lighttpd-optional.sh") + project_file("deploy/lighttpd-device.sh");
    const std::string doc = document("deploy.md");

    std::map<std::string, std::string> environment, documented_environment;
    // Names read as env. in the configuration are required; those in ${...} of the scripts are
    // optional, and a name found in both ends up optional because it is written last.
    for (const std::string &name : names_after(config, "env."))
        environment[name] = "yes";
    for (const std::string &name : names_after(optional, "${"))
        environment[name] = "no";
    for (const Row &row : rows(doc, "| Environment | Required | Sets |"))
        documented_environment[row.cells[0]] = row.cells[1];
    EXPECT_EQ(documented_environment, environment);

    std::map<std::string, std::string> modules, documented_modules;
    // Only module names are compared; the Loaded column is not.
    for (const std::string &name : names_after(config + optional, "\"mod_"))
        modules["mod_" + name] = "";
    for (const Row &row : rows(doc, "| Module | Loaded |"))
        documented_modules[row.cells[0]] = "";
    EXPECT_EQ(documented_modules, modules);

    // The generated limits are included so that derived settings can be documented too.
    const auto settings = assignments(config + optional +
                                      harness::read_file(BINARY_DIR "/generated/cgi-limits.conf"));
    const std::vector<Row> documented_settings = rows(doc, "| Setting | Value | Why |");
    ASSERT_GE(documented_settings.size(), 8u);
    for (const Row &row : documented_settings) {
        ASSERT_EQ(row.cells.size(), 3u);
        // Some assignment of the setting must have exactly the Value cell, quotes included;
        // settings left out of the table are not checked.
        const auto range = settings.equal_range(row.cells[0]);
        EXPECT_TRUE(
            std::any_of(range.first, range.second,
                        [&](const auto &setting) { return setting.second == row.cells[1]; }))
            << row.cells[0] << " is not " << row.cells[1];
    }
}

// The web server's and the page's limits are derived from the waits: a build configured with
// longer waits gets longer limits, with no other file touched.
TEST(Deploy, LimitsFollowTheWaits)
{
    const std::string limits = "/generated/cgi-limits.conf";
    const std::string page = "/generated/limits.js";
    // The default build's server limit is 75 s and the page's 80000 ms, 5 s more.
    EXPECT_NE(harness::read_file(BINARY_DIR + limits).find("\"read-timeout\" => 75 )"),
              std::string::npos);
    EXPECT_NE(harness::read_file(BINARY_DIR + page).find("REQUEST_TIMEOUT_MS = 80000;"),
              std::string::npos);

    // Only configures a fresh tree, with a 40000 ms mailbox wait and a 5000 ms lock wait;
    // configuring is enough to write both generated files.
    char dir[] = "/tmp/docs-waits-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const int null = open("/dev/null", O_WRONLY);
    const pid_t pid =
        harness::spawn({CMAKE_COMMAND, "-S", SOURCE_DIR, "-B", dir, "-G", "Ninja",
                        "-DBUILD_TESTING=OFF", "-DMAILBOX_WAIT_MS=40000", "-DLOCK_WAIT_MS=5000"},
                       {{"PATH", "/usr/bin:/bin"}}, -1, null, -1);
    close(null);
    EXPECT_EQ(harness::finish(pid, std::chrono::seconds(120)), 0) << "cmake";
    // ins's longest request: 3 * 40 s + 1 s + 6 * 5 s = 151 s; the server 2 s later, the page
    // 5 s after the server.
    EXPECT_NE(harness::read_file(dir + limits).find("\"read-timeout\" => 153 )"), std::string::npos)
        << harness::read_file(dir + limits);
    // The page waits 153 + 5 = 158 s, 158000 ms.
    EXPECT_NE(harness::read_file(dir + page).find("REQUEST_TIMEOUT_MS = 158000;"),
              std::string::npos)
        << harness::read_file(dir + page);
    // Reached even when the checks above fail, since EXPECT does not stop the test.
    std::filesystem::remove_all(dir);
}

} // namespace
