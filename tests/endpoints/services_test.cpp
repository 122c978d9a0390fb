// tunnex, ddns and portvia: each request through the CGI host with the daemon stand-in taking
// the posted operation; the answer's bytes, the record's bytes after, and the record as the
// stand-in found it when it took the operation.
#include <cctype>
#include <string>

#include <gtest/gtest.h>

#include "endpoints.h"
#include "harness.h"

namespace {

using namespace endpoints;

template <typename Record> struct Case {
    const char *name;
    Record stored;
    std::string body;
    std::string answer;
    Record after;
    bool posted;
};

template <typename Record>
void check(const char *program, OPERATE_ENTRY operation, Record &live, const Case<Record> &c)
{
    // Seeded before the daemon and the program start, so both see this case's record and not the
    // bytes the previous case left behind.
    live = c.stored;
    harness::Daemon daemon;

    harness::Result result = harness::post(program, c.body);

    // Every answer, query or set, follows the same header block, so the expected text is the
    // header then the case's answer.
    EXPECT_EQ(result.out, harness::header + c.answer);
    // A stored change leaves one line naming the program, the entry and the operation.
    std::string upper = program;
    // For "tunnex" this gives "TUNNEX", so a stored change must log "tunnex: changed
    // ENTRY_TUNNEX_CONFIG, posted ENTRY_TUNNEX_OP" and a query must log nothing at all.
    for (char &letter : upper)
        letter = static_cast<char>(toupper(letter));
    EXPECT_EQ(result.err, c.posted ? program + ": changed ENTRY_"s + upper +
                                         "_CONFIG, posted ENTRY_" + upper + "_OP\n"
                                   : "");
    EXPECT_EQ(result.status, 0);
    // Comparing the hex of the whole record makes bytes past a NUL count as much as the text,
    // which is how the cases see what a set left behind.
    EXPECT_EQ(harness::hex(live), harness::hex(c.after));
    if (c.posted) {
        // ASSERT, so an operation that never arrives ends the case rather than going on to compare
        // an empty list.
        ASSERT_TRUE(daemon.wait_for_operations(1));
        // The daemon keeps the record's bytes as they were when it took the operation; matching
        // them to the case's after shows the record was fully stored before the operation was
        // posted.
        EXPECT_EQ(daemon.operations(), (Operations{{operation, harness::hex(c.after)}}));
    } else {
        // A query must leave mailbox() at (0, 0) and the daemon with no operation taken.
        EXPECT_EQ(mailbox(), std::make_pair(0, 0));
        EXPECT_EQ(daemon.operations(), Operations{});
    }
}

// Names each instantiated case by its name field, so every name must be unique in its suite and
// made only of letters and digits, as gtest requires of test names.
template <typename Record> std::string case_name(const testing::TestParamInfo<Case<Record>> &info)
{
    return info.param.name;
}

// Starts from a zeroed record, so every byte the strings do not fill stays 0; literals with the s
// suffix, such as "eu\0Z"s, keep their embedded NUL, so put is handed the bytes after it as well.
TUNNEXConfig tunnex(int enable, const std::string &domain, const std::string &token,
                    const std::string &region)
{
    TUNNEXConfig record = {};
    record.enable = static_cast<uint8_t>(enable);
    put(record.domain, domain);
    put(record.authtoken, token);
    put(record.region, region);
    return record;
}

DDNSConfig ddns(int enable, const std::string &domain, const std::string &server,
                const std::string &user, const std::string &password)
{
    DDNSConfig record = {};
    record.enable = static_cast<uint8_t>(enable);
    put(record.domain, domain);
    put(record.server_name, server);
    put(record.user_name, user);
    put(record.password, password);
    return record;
}

PORTVIAConfig portvia(int enable, const std::string &domain, const std::string &token)
{
    PORTVIAConfig record = {};
    record.enable = static_cast<uint8_t>(enable);
    put(record.domain, domain);
    put(record.authtoken, token);
    return record;
}

// The answer to a set, which also turns enable on; disable_answer below reports State 0.
const std::string set_answer = "{ \"State\": 1, \"Res\": \"success\" }";
const std::string disable_answer = "{ \"State\": 0, \"Res\": \"success\" }";
// A text longer than the 32 characters a set keeps of a tunnex domain or a portvia token, as the
// cases' forty.substr(0, 32) shows.
const std::string forty = repeat("abcdefghij", 40);

// The region's fourth byte is not part of the code, so it must survive every set.
const TUNNEXConfig tunnex_stored = tunnex(1, "old.example.net", "tok-old", "eu\0Z"s);

class Tunnex : public testing::TestWithParam<Case<TUNNEXConfig>> {};

TEST_P(Tunnex, AnswersAndStores)
{
    // harness::config().TUNNEX is the record the program reads and writes, passed by reference so
    // check can seed it and read it back afterwards.
    check("tunnex", ENTRY_TUNNEX_OP, harness::config().TUNNEX, GetParam());
}

// The cases show the region codes: "us" 1, "eu" 2, "au" 3, "jp" 5, "in" 7, with "eus" answering 1
// because "us" is looked for first; a set region outside 1 to 7, or none, keeps the stored one. A
// set writes each given text and its NUL over the old bytes: "new.io" over "old.example.net"
// leaves "new.io\0mple.net", and the number 12345 over "tok-old" leaves "12345\0d". A "key" member
// of any value disables, keeps every setting and wins over RN.
INSTANTIATE_TEST_SUITE_P(
    Cases, Tunnex,
    testing::Values(
        Case<TUNNEXConfig>{
            "QueryAnswersTheStoredSettings", tunnex_stored, "{}",
            R"({ "RN": "old.example.net", "authtoken": "tok-old", "region": 2, "State": 1, "Res": "success" })",
            tunnex_stored, false},
        Case<TUNNEXConfig>{
            "QueryStopsAtTheFirstNul", tunnex(0, "new.io\0mple.net"s, "t2\0-old"s, "in\0Z"s),
            "{\"other\": 1}",
            R"({ "RN": "new.io", "authtoken": "t2", "region": 7, "State": 0, "Res": "success" })",
            tunnex(0, "new.io\0mple.net"s, "t2\0-old"s, "in\0Z"s), false},
        Case<TUNNEXConfig>{
            "QueryTestsUsBeforeEu", tunnex(1, "d", "t", "eus"), "{}",
            R"({ "RN": "d", "authtoken": "t", "region": 1, "State": 1, "Res": "success" })",
            tunnex(1, "d", "t", "eus"), false},
        Case<TUNNEXConfig>{
            "QueryUnknownRegionIsZero", tunnex(1, "d", "t", "xx"), "{}",
            R"({ "RN": "d", "authtoken": "t", "region": 0, "State": 1, "Res": "success" })",
            tunnex(1, "d", "t", "xx"), false},
        Case<TUNNEXConfig>{
            "QueryFullDomainWithoutNul", tunnex(1, repeat("d", 33), "t", "jp"), "{}",
            R"({ "RN": ")" + repeat("d", 33) +
                R"(", "authtoken": "t", "region": 5, "State": 1, "Res": "success" })",
            tunnex(1, repeat("d", 33), "t", "jp"), false},
        Case<TUNNEXConfig>{"SetKeepsOldBytesAfterTheNul", tunnex_stored,
                           R"({"RN": "new.io", "authtoken": "t2", "region": 7})", set_answer,
                           tunnex(1, "new.io\0mple.net"s, "t2\0-old"s, "in\0Z"s), true},
        Case<TUNNEXConfig>{"SetRegionZeroKeepsStored", tunnex_stored,
                           R"({"RN": "new.io", "authtoken": "t2", "region": 0})", set_answer,
                           tunnex(1, "new.io\0mple.net"s, "t2\0-old"s, "eu\0Z"s), true},
        Case<TUNNEXConfig>{"SetRegionEightKeepsStored", tunnex_stored,
                           R"({"RN": "new.io", "authtoken": "t2", "region": 8})", set_answer,
                           tunnex(1, "new.io\0mple.net"s, "t2\0-old"s, "eu\0Z"s), true},
        Case<TUNNEXConfig>{"SetRegionMinusOneKeepsStored", tunnex_stored,
                           R"({"RN": "new.io", "authtoken": "t2", "region": -1})", set_answer,
                           tunnex(1, "new.io\0mple.net"s, "t2\0-old"s, "eu\0Z"s), true},
        Case<TUNNEXConfig>{"SetCuts40CharacterDomainAndKeepsAbsentKeys",
                           tunnex(0, "old.example.net", "tok-old", "sa"),
                           R"({"RN": ")" + forty + R"("})", set_answer,
                           tunnex(1, forty.substr(0, 32), "tok-old", "sa"), true},
        Case<TUNNEXConfig>{
            "SetCuts150CharacterTokenTo100", tunnex_stored,
            R"({"RN": "old.example.net", "authtoken": ")" + repeat("t", 150) + R"(", "region": 1})",
            set_answer, tunnex(1, "old.example.net", repeat("t", 100), "us\0Z"s), true},
        Case<TUNNEXConfig>{"SetWithNullDomainKeepsIt", tunnex_stored,
                           R"({"RN": null, "authtoken": "t2", "region": 3})", set_answer,
                           tunnex(1, "old.example.net", "t2\0-old"s, "au\0Z"s), true},
        Case<TUNNEXConfig>{"SetTakesANumberAsItsText", tunnex_stored,
                           R"({"RN": "x", "authtoken": 12345})", set_answer,
                           tunnex(1, "x\0d.example.net"s, "12345\0d"s, "eu\0Z"s), true},
        Case<TUNNEXConfig>{"DisableKeepsTheSettings", tunnex_stored, R"({"key": 1})",
                           disable_answer, tunnex(0, "old.example.net", "tok-old", "eu\0Z"s), true},
        Case<TUNNEXConfig>{"KeyWinsOverRN", tunnex_stored,
                           R"({"key": "", "RN": "x.example", "authtoken": "t", "region": 1})",
                           disable_answer, tunnex(0, "old.example.net", "tok-old", "eu\0Z"s), true},
        Case<TUNNEXConfig>{"NullKeyDisables", tunnex_stored, R"({"key": null})", disable_answer,
                           tunnex(0, "old.example.net", "tok-old", "eu\0Z"s), true}),
    case_name<TUNNEXConfig>);

// The stored DDNS settings shared by the query, set and disable cases below.
const DDNSConfig ddns_stored = ddns(1, "home.example", "srv.example", "alice", "secret");

class Ddns : public testing::TestWithParam<Case<DDNSConfig>> {};

TEST_P(Ddns, AnswersAndStores)
{
    check("ddns", ENTRY_DDNS_OP, harness::config().DDNS, GetParam());
}

// A query answers at most 32 characters of domain and server when their stored bytes hold no NUL,
// yet a 17-character password is answered whole. A set cuts the password to 16 and overwrites like
// tunnex: "h2" over "home.example" leaves "h2\0e.example", "bob" over "alice" leaves "bob\0e". A
// null password keeps the stored one, and any set turns enable on, even from 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, Ddns,
    testing::Values(
        Case<DDNSConfig>{
            "QueryAnswersTheStoredSettings", ddns_stored, "{}",
            R"({ "RN": "home.example", "SP": "srv.example", "username": "alice", "password": "secret", "State": 1, "Res": "success" })",
            ddns_stored, false},
        Case<DDNSConfig>{"QueryCutsFullFieldsTo32",
                         ddns(0, repeat("d", 33), repeat("s", 33), "u", repeat("p", 17)), "{}",
                         R"({ "RN": ")" + repeat("d", 32) + R"(", "SP": ")" + repeat("s", 32) +
                             R"(", "username": "u", "password": ")" + repeat("p", 17) +
                             R"(", "State": 0, "Res": "success" })",
                         ddns(0, repeat("d", 33), repeat("s", 33), "u", repeat("p", 17)), false},
        Case<DDNSConfig>{
            "SetCutsA20CharacterPasswordTo16", ddns_stored,
            R"({"RN": "h2", "SP": "s2", "username": "bob", "password": "abcdefghijklmnopqrst"})",
            set_answer, ddns(1, "h2\0e.example"s, "s2\0.example"s, "bob\0e"s, "abcdefghijklmnop"),
            true},
        Case<DDNSConfig>{
            "SetWithNullPasswordKeepsIt", ddns(0, "home.example", "srv.example", "alice", "secret"),
            R"({"RN": "home.example", "SP": "srv.example", "username": "alice", "password": null})",
            set_answer, ddns_stored, true},
        Case<DDNSConfig>{"DisableKeepsTheSettings", ddns_stored, R"({"key": 0})", disable_answer,
                         ddns(0, "home.example", "srv.example", "alice", "secret"), true}),
    case_name<DDNSConfig>);

// The stored portvia settings shared by the cases below.
const PORTVIAConfig portvia_stored = portvia(1, "pv.example", "pvtoken");

class Portvia : public testing::TestWithParam<Case<PORTVIAConfig>> {};

TEST_P(Portvia, AnswersAndStores)
{
    check("portvia", ENTRY_PORTVIA_OP, harness::config().PORTVIA, GetParam());
}

// A query answers at most 32 characters of each field, a set keeps the first 32 of a longer token,
// and "key" still disables and keeps the settings when an empty RN comes with it.
INSTANTIATE_TEST_SUITE_P(
    Cases, Portvia,
    testing::Values(
        Case<PORTVIAConfig>{
            "QueryAnswersTheStoredSettings", portvia_stored, "{}",
            R"({ "RN": "pv.example", "authtoken": "pvtoken", "State": 1, "Res": "success" })",
            portvia_stored, false},
        Case<PORTVIAConfig>{"QueryCutsFullFieldsTo32", portvia(1, repeat("d", 33), repeat("t", 33)),
                            "{}",
                            R"({ "RN": ")" + repeat("d", 32) + R"(", "authtoken": ")" +
                                repeat("t", 32) + R"(", "State": 1, "Res": "success" })",
                            portvia(1, repeat("d", 33), repeat("t", 33)), false},
        Case<PORTVIAConfig>{"SetCuts40CharacterToken", portvia(0, "pv.example", "pvtoken"),
                            R"({"RN": "n.example", "authtoken": ")" + forty + R"("})", set_answer,
                            portvia(1, "n.example", forty.substr(0, 32)), true},
        Case<PORTVIAConfig>{"DisableKeepsTheSettings", portvia_stored, R"({"key": 1, "RN": ""})",
                            disable_answer, portvia(0, "pv.example", "pvtoken"), true}),
    case_name<PORTVIAConfig>);

} // namespace
