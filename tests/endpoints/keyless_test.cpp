// A request that carries no usable object gets the query answer of every settings program,
// however the keys hide in it, and changes nothing.
#include <cstring>
#include <iterator>
#include <string>
#include <tuple>

#include <sys/shm.h>

#include <gtest/gtest.h>

#include "endpoints.h"
#include "harness.h"

namespace {

using namespace endpoints;

// One settings program, with the answer it gives when every record is zero, compared after the
// header.
struct Program {
    const char *name;
    std::string query_answer; // of all-zero records
};

// A CGI request: the environment given to the program and the text fed on its standard input.
struct Request {
    const char *name;
    harness::Env env;
    std::string body;
};

// One object holding keys that the programs read as changes, so a malformed body taken as this
// object would change a record or answer other than the query.
const std::string every_key =
    R"({"key": 1, "RN": "x", "enable": 1, "name": "n", "oldPass": "", "newPass": "password1", )"
    R"("password": "password1", "logout": 1, "id": "i"})";

// The body's size in bytes as decimal text, for CONTENT_LENGTH.
std::string length(const std::string &body)
{
    return std::to_string(body.size());
}

const Program programs[] = {
    {"tunnex", R"({ "RN": "", "authtoken": "", "region": 0, "State": 0, "Res": "success" })"},
    {"ddns",
     R"({ "RN": "", "SP": "", "username": "", "password": "", "State": 0, "Res": "success" })"},
    {"portvia", R"({ "RN": "", "authtoken": "", "State": 0, "Res": "success" })"},
    {"ins", R"({ "enable": 0, "mode": 0, "initSV": 0, "imuState": 0, "Res": "Success" })"},
    {"credset", R"({ "name": "", "Res": 0 })"},
    {"stationmark", R"({ "id": "" })"},
    {"login", R"({ "firstUse": true, "session": false, "Res": 0 })"},
};

// every_key without its closing brace, so it is not complete JSON; array wraps the object so the
// top level is not an object.
const std::string cut = every_key.substr(0, every_key.size() - 1);
const std::string array = "[" + every_key + "]";

// Texts json-c's lenient parser takes as the object they start with, and RFC 8259 does not.
std::string single_quoted()
{
    // Swaps every double quote for a single quote, keys and string values alike.
    std::string text = every_key;
    for (char &c : text)
        if (c == '"')
            c = '\'';
    return text;
}
// cut ends after the last value, so appending ",}" closes the object with a comma after its last
// member.
const std::string trailing_comma = cut + ",}";
const std::string quoted = single_quoted();
const std::string comment = "/* settings */ " + every_key;
const std::string line_comment = every_key + " // settings";
const std::string trailing_text = every_key + " x";
const std::string second_object = every_key + every_key;
// substr(1) drops every_key's opening brace, so the added member joins the same object, ahead of
// the keys.
const std::string nan_value = R"({"n": NaN, )" + every_key.substr(1);
const std::string bare_fraction = R"({"n": 1., )" + every_key.substr(1);
// A raw tab inside a string value, which RFC 8259 allows only escaped.
const std::string control_character = R"({"n": "a)"
                                      "\t"
                                      R"(b", )" +
                                      every_key.substr(1);

// A POST whose CONTENT_LENGTH matches the body exactly, so only the body's content decides the
// case.
harness::Env posted(const std::string &body)
{
    return {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", length(body)}};
}

// Absent has no environment, so the body is never read although it holds every key; Empty declares
// length 0 over the same body; PercentEncodedQuery is a GET whose only data is in QUERY_STRING,
// with no body.
const Request requests[] = {
    {"Absent", {}, every_key},
    {"Empty", {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "0"}}, every_key},
    {"NotJson", {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", length(cut)}}, cut},
    {"Array", {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", length(array)}}, array},
    {"TrailingComma", posted(trailing_comma), trailing_comma},
    {"SingleQuotes", posted(quoted), quoted},
    {"Comment", posted(comment), comment},
    {"LineComment", posted(line_comment), line_comment},
    {"TrailingText", posted(trailing_text), trailing_text},
    {"SecondObject", posted(second_object), second_object},
    {"NaN", posted(nan_value), nan_value},
    {"FractionWithoutDigits", posted(bare_fraction), bare_fraction},
    {"ControlCharacterInAString", posted(control_character), control_character},
    {"PercentEncodedQuery",
     {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "%7B%22RN%22%3A%22x%22%7D"}},
     ""},
};

// Each program is paired with each request: 7 programs times 14 requests gives 98 cases.
class Keyless : public testing::TestWithParam<std::tuple<Program, Request>> {};

TEST_P(Keyless, GetsTheQueryAnswer)
{
    const auto &[program, request] = GetParam();
    // The records are attached but left at zero, so the expected answers are those of all-zero
    // records.
    harness::attach();

    harness::Env env = request.env;
    // The session directory is added by hand rather than through login_env, which would add
    // REQUEST_METHOD and CONTENT_LENGTH and so change the Absent and GET cases.
    env.emplace_back("LOGIN_SESSION_DIR", session_dir());
    harness::Result result = harness::run(program.name, env, request.body);

    EXPECT_EQ(result.out, harness::header + program.query_answer);
    EXPECT_EQ(result.status, 0);
    // Two hex digits per byte, all '0': not a single byte of the configuration changed.
    EXPECT_EQ(harness::hex(harness::config()), std::string(2 * sizeof(ReceiverConfig), '0'));
    EXPECT_EQ(mailbox(), std::make_pair(0, 0));
}

INSTANTIATE_TEST_SUITE_P(Cases, Keyless,
                         testing::Combine(testing::ValuesIn(programs), testing::ValuesIn(requests)),
                         [](const testing::TestParamInfo<std::tuple<Program, Request>> &info) {
                             // Case names join program and request, as in ins_TrailingComma.
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

// JSON that RFC 8259 allows stays a request: numbers as texts, nested values and keys the
// program does not know, escapes, whitespace around the value.
struct Valid {
    const char *name;
    std::string body;
    std::string answer;
    // Reads the field back as text after the run, for comparison with valid_stored.
    std::string (*stored)(); // the field the request set, as it now reads
};

// Takes the text up to the first NUL; strnlen stops at the field's size, so a field filled to its
// end with no NUL is read whole and no further.
template <size_t size> std::string text_of(const uint8_t (&field)[size])
{
    const char *text = reinterpret_cast<const char *>(field);
    return {text, strnlen(text, size)};
}

// A member no program knows, with nested arrays, objects, a negative exponent, null and true; each
// program must skip it and still read its own keys.
const std::string extra = R"("extra": {"nested": [1, -2.5e3, {"x": null}], "on": true})";

const Valid valid[] = {
    {"tunnex",
     "\r\n "
     R"({"RN": "a\u002eexample", "region": "2", )" +
         extra + "} \n",
     R"({ "State": 1, "Res": "success" })",
     [] { return text_of(harness::config().TUNNEX.domain); }},
    {"ddns", R"({"RN": "d.example", "SP": "s", "username": "u", "password": "p", )" + extra + "}",
     R"({ "State": 1, "Res": "success" })", [] { return text_of(harness::config().DDNS.domain); }},
    {"portvia", R"({"RN": "p.example", "authtoken": "t", )" + extra + "}",
     R"({ "State": 1, "Res": "success" })",
     [] { return text_of(harness::config().PORTVIA.domain); }},
    {"ins", R"({"enable": "1", "mode": "2", "initSV": "3.5", )" + extra + "}",
     R"({ "Res": "Success" })", [] { return std::to_string(harness::config().INS.enable); }},
    {"credset",
     R"({"name": "n\u002e1", "oldPass": "", "newPass": "pass\u0020word", )" + extra + "}",
     R"({ "Res": 0 })", [] { return text_of(harness::config().user); }},
    {"stationmark", R"({"id": "B1", )" + extra + "}", "{ }",
     [] { return text_of(harness::config().StationID); }},
};

// The stored text expected for each row of valid, by the same index, so the two arrays must keep
// one order.
const char *const valid_stored[] = {"a.example", "d.example", "p.example", "1", "n.1", "B1"};

// The parameter is an index into valid and valid_stored.
class ValidJson : public testing::TestWithParam<size_t> {};

TEST_P(ValidJson, StaysARequest)
{
    const Valid &c = valid[GetParam()];
    harness::attach();
    // The daemon completes the changes the programs post.
    harness::Daemon daemon;

    // post_login supplies the POST variables and the session directory.
    harness::Result result = post_login(c.name, c.body);

    EXPECT_EQ(result.out, harness::header + c.answer);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(c.stored(), valid_stored[GetParam()]);
}

// One case per row of valid, named after its program.
INSTANTIATE_TEST_SUITE_P(Cases, ValidJson, testing::Range<size_t>(0, std::size(valid)),
                         [](const testing::TestParamInfo<size_t> &info) {
                             return std::string(valid[info.param].name);
                         });

// What a client sees when the records cannot be attached: credset and login attach before their
// header block and leave no output at all; the others leave the header block.
TEST(AttachOrder, DecidesWhatAFailedAttachLeaves)
{
    // A configuration segment too small for the record cannot be attached.
    ASSERT_GE(shmget(CONFIG_SHM_KEY, 16, SHARE_IPC_FLAGS), 0);
    // Creating the key first at 16 bytes makes each program's later shmget fail, since shmget
    // refuses an existing segment smaller than the size asked for.
    const std::pair<const char *, std::string> programs[] = {
        {"tunnex", harness::header},
        {"ddns", harness::header},
        {"portvia", harness::header},
        {"ins", harness::header},
        {"credset", ""},
        {"stationmark", harness::header},
        {"login", ""},
    };
    // Every program must fail the same way: stderr exactly "shmget failed", exit status 1, and
    // stdout holding only what it printed before attaching.
    for (const auto &[name, out] : programs) {
        harness::Result result =
            harness::post(name, R"({"key": 1, "enable": 1, "name": "n", "id": "i"})");
        EXPECT_EQ(result.out, out) << name;
        EXPECT_EQ(result.err, "shmget failed\n") << name;
        EXPECT_EQ(result.status, 1) << name;
    }
}

} // namespace
