// credset and stationmark: 16-byte texts that a full field leaves without a NUL.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "endpoints.h"
#include "harness.h"

namespace {

using namespace endpoints;

struct LoginCase {
    const char *name;
    std::string user, password; // stored bytes
    std::string body;
    std::string answer;
    std::string user_after, password_after;
};

class Credset : public testing::TestWithParam<LoginCase> {};

TEST_P(Credset, ChangesOnlyAgainstTheOldPassword)
{
    const LoginCase &c = GetParam();
    ReceiverConfig &config = harness::config();
    put(config.user, c.user);
    put(config.pawd, c.password);

    harness::Result result = post_login("credset", c.body, {{"REMOTE_ADDR", "192.0.2.1"}});

    EXPECT_EQ(result.out, harness::header + c.answer);
    // One line for a change or a refusal, naming no password.
    std::string line = "";
    // Queries expect an empty log, since neither branch matches their answer. A refusal may give
    // any reason after the prefix "credset: login not changed: ", checked with rfind at position
    // 0. Without that prefix the expected text becomes "a refusal", which can never equal the log.
    if (c.answer == R"({ "Res": 0 })")
        line = "credset: changed ENTRY_USER and ENTRY_PAWD\n";
    else if (c.answer == R"({ "Res": -1 })")
        line = result.err.rfind("credset: login not changed: ", 0) == 0 ? result.err : "a refusal";
    EXPECT_EQ(result.err, line);
    // The refusal reason must stay on a single line.
    EXPECT_LE(std::count(result.err.begin(), result.err.end(), '\n'), 1);
    // An empty secret is skipped, because find of an empty string matches at 0 in any log. Both
    // the old stored password and the requested new one must stay out of the log.
    for (const std::string &secret : {c.password, c.password_after})
        EXPECT_TRUE(secret.empty() || result.err.find(secret) == std::string::npos) << result.err;
    // A refusal still exits with status 0; only the answer tells it apart.
    EXPECT_EQ(result.status, 0);
    // The expected fields are built with put, like the stored ones, so every byte the text does
    // not fill must match too.
    uint8_t user[16], password[16];
    put(user, c.user_after);
    put(password, c.password_after);
    // Comparing hex of the whole field catches any byte left behind by a shorter text, not just
    // the readable prefix.
    EXPECT_EQ(harness::hex(config.user), harness::hex(user));
    EXPECT_EQ(harness::hex(config.pawd), harness::hex(password));
    EXPECT_EQ(mailbox(), std::make_pair(0, 0)); // a login change is never announced
}

// Exactly 16 bytes, so a field holding it has no room for a terminator.
const std::string full = "0123456789abcdef";
const std::string refused = "{ \"Res\": -1 }";
const std::string accepted = "{ \"Res\": 0 }";

// Limits shown by the cases: 16 bytes are accepted for name and password, and 17 are refused
// rather than cut. A seven-byte password like "seven-7" is refused, while the eight-byte
// "new-pass" is accepted. For the old password, full matches a full stored field, but full plus
// "X" does not, so the match covers length as well as the 16 stored bytes. A stored text "(null)"
// is not matched by an absent or null oldPass.
INSTANTIATE_TEST_SUITE_P(
    Cases, Credset,
    testing::Values(
        LoginCase{"QueryAnswersTheName", "admin", "pw", "{}", R"({ "name": "admin", "Res": 0 })",
                  "admin", "pw"},
        LoginCase{"QueryAnswersAFullNameWhole", full, "pw", "{}",
                  R"({ "name": ")" + full + R"(", "Res": 0 })", full, "pw"},
        // A stored password older than the rules still proves the owner.
        LoginCase{"RightOldPasswordChangesBoth", "admin", "pw",
                  R"({"name": "root", "newPass": "new-pass", "oldPass": "pw"})", accepted, "root",
                  "new-pass"},
        LoginCase{"SixteenByteNameAndPassword", "admin", "pw",
                  R"({"name": "Field Crew ~ 202", "newPass": "0123456789abcdef", "oldPass": "pw"})",
                  accepted, "Field Crew ~ 202", "0123456789abcdef"},
        LoginCase{"EightBytePasswordOfAnyPrintableBytes", "admin", "pw",
                  R"({"name": " ", "newPass": "p\u00e4ss w\u00f6", "oldPass": "pw"})", accepted,
                  " ", "p\xc3\xa4ss w\xc3\xb6"},
        LoginCase{
            "LongTextsAreRefusedNotCut", "admin", "pw",
            R"({"name": "abcdefghijklmnopq", "newPass": "ABCDEFGHIJKLMNOPQ", "oldPass": "pw"})",
            refused, "admin", "pw"},
        LoginCase{"SeventeenBytePasswordIsRefused", "admin", "pw",
                  R"({"name": "root", "newPass": "ABCDEFGHIJKLMNOPQ", "oldPass": "pw"})", refused,
                  "admin", "pw"},
        LoginCase{"SevenBytePasswordIsRefused", "admin", "pw",
                  R"({"name": "root", "newPass": "seven-7", "oldPass": "pw"})", refused, "admin",
                  "pw"},
        LoginCase{"PasswordWithATabIsRefused", "admin", "pw",
                  R"({"name": "root", "newPass": "new\tpass", "oldPass": "pw"})", refused, "admin",
                  "pw"},
        LoginCase{"PasswordWithDeleteIsRefused", "admin", "pw",
                  R"({"name": "root", "newPass": "new\u007fpass", "oldPass": "pw"})", refused,
                  "admin", "pw"},
        LoginCase{"NameWithAColonIsRefused", "admin", "pw",
                  R"({"name": "ro:ot", "newPass": "new-pass", "oldPass": "pw"})", refused, "admin",
                  "pw"},
        LoginCase{"NameBeyondAsciiIsRefused", "admin", "pw",
                  R"({"name": "n\u00e9", "newPass": "new-pass", "oldPass": "pw"})", refused,
                  "admin", "pw"},
        LoginCase{"NameWithAControlByteIsRefused", "admin", "pw",
                  R"({"name": "ro\u001bot", "newPass": "new-pass", "oldPass": "pw"})", refused,
                  "admin", "pw"},
        LoginCase{"NameEndedByANulIsRefused", "admin", "pw",
                  R"({"name": "root\u0000", "newPass": "new-pass", "oldPass": "pw"})", refused,
                  "admin", "pw"},
        LoginCase{"WrongOldPasswordChangesNothing", "admin", "pw",
                  R"({"name": "root", "newPass": "new-pass", "oldPass": "PW"})", refused, "admin",
                  "pw"},
        LoginCase{"FullStoredPasswordMatchesWhole", "admin", full,
                  R"({"name": "root", "newPass": "new-pass", "oldPass": ")" + full + R"("})",
                  accepted, "root", "new-pass"},
        LoginCase{"OneCharacterMoreThanTheFullPasswordDoesNotMatch", "admin", full,
                  R"({"name": "root", "newPass": "new-pass", "oldPass": ")" + full + R"(X"})",
                  refused, "admin", full},
        LoginCase{"EmptyOldPasswordMatchesAnEmptyOne", "admin", "",
                  R"({"name": "root", "newPass": "new-pass", "oldPass": ""})", accepted, "root",
                  "new-pass"},
        LoginCase{"AbsentOldPasswordNeverMatches", "admin", "(null)",
                  R"({"name": "root", "newPass": "new-pass"})", refused, "admin", "(null)"},
        LoginCase{"NullOldPasswordNeverMatches", "admin", "(null)",
                  R"({"name": "root", "newPass": "new-pass", "oldPass": null})", refused, "admin",
                  "(null)"},
        LoginCase{"AbsentNewPasswordIsRefused", "admin", "pw",
                  R"({"name": "root", "oldPass": "pw"})", refused, "admin", "pw"},
        LoginCase{"NullNewPasswordIsRefused", "admin", "pw",
                  R"({"name": "root", "newPass": null, "oldPass": "pw"})", refused, "admin", "pw"},
        LoginCase{"NullNameIsRefused", "admin", "pw",
                  R"({"name": null, "newPass": "new-pass", "oldPass": "pw"})", refused, "admin",
                  "pw"},
        // An empty password is the factory state, which anyone may claim.
        LoginCase{"EmptyNewPasswordIsRefused", "admin", "pw",
                  R"({"name": "x", "oldPass": "pw", "newPass": ""})", refused, "admin", "pw"},
        LoginCase{"EmptyNameIsRefused", "admin", "pw",
                  R"({"name": "", "oldPass": "pw", "newPass": "new-pass"})", refused, "admin",
                  "pw"},
        LoginCase{"PasswordEndedAtItsFirstCharacterIsRefused", "admin", "pw",
                  R"({"name": "x", "oldPass": "pw", "newPass": "\u0000n3w"})", refused, "admin",
                  "pw"},
        LoginCase{"FirstUseSetsTheLogin", "", "",
                  R"({"name": "x", "oldPass": "", "newPass": "new-pass"})", accepted, "x",
                  "new-pass"},
        LoginCase{"OldPasswordWithANulInsideDoesNotMatch", "admin", "pw",
                  R"({"name": "root", "newPass": "new-pass", "oldPass": "pw\u0000x"})", refused,
                  "admin", "pw"}),
    [](const testing::TestParamInfo<LoginCase> &info) { return info.param.name; });

// One stationmark request: the stored id, the body, the answer after the header, the id field
// expected afterwards, and whether a change was posted to the daemon.
struct StationCase {
    const char *name;
    std::string stored;
    std::string body;
    std::string answer;
    std::string after;
    bool posted;
};

class Stationmark : public testing::TestWithParam<StationCase> {};

TEST_P(Stationmark, AnswersAndAnnouncesTheId)
{
    const StationCase &c = GetParam();
    // The id is seeded before the daemon starts, so any operation the daemon takes comes from this
    // request.
    put(harness::config().StationID, c.stored);
    harness::Daemon daemon;

    harness::Result result = harness::post("stationmark", c.body);

    EXPECT_EQ(result.out, harness::header + c.answer);
    // Only a change writes to the log, and then exactly one line; queries stay silent.
    EXPECT_EQ(result.err,
              c.posted ? "stationmark: changed ENTRY_STATION_ID, posted ENTRY_SID_OP\n" : "");
    EXPECT_EQ(result.status, 0);
    // Building the expected field with put makes a short id such as "ABCD" over "OLDSTATIONID"
    // compare against every byte after it.
    uint8_t after[16];
    put(after, c.after);
    EXPECT_EQ(harness::hex(harness::config().StationID), harness::hex(after));
    if (c.posted) {
        // If the operation never arrives, the test stops here instead of comparing an empty list.
        ASSERT_TRUE(daemon.wait_for_operations(1));
        // The posted operation carries the whole new 16-byte field, the same bytes the record now
        // holds.
        EXPECT_EQ(daemon.operations(), (Operations{{ENTRY_SID_OP, harness::hex(after)}}));
    } else {
        // Without a change, nothing may reach the mailbox or the daemon.
        EXPECT_EQ(mailbox(), std::make_pair(0, 0));
        EXPECT_EQ(daemon.operations(), Operations{});
    }
}

// Unlike credset, an id longer than 16 bytes is cut rather than refused: "abcdefghijklmnopqrst"
// (20 bytes) keeps "abcdefghijklmnop". A null id counts as a query. A number such as 42 is stored
// as its text "42".
INSTANTIATE_TEST_SUITE_P(
    Cases, Stationmark,
    testing::Values(
        StationCase{"QueryAnswersTheId", "BASE1", "{}", R"({ "id": "BASE1" })", "BASE1", false},
        StationCase{"QueryAnswersAFullIdWhole", full, "{}", R"({ "id": ")" + full + R"(" })", full,
                    false},
        StationCase{"NullIdIsAQuery", "BASE1", R"({"id": null})", R"({ "id": "BASE1" })", "BASE1",
                    false},
        StationCase{"ShortIdIsFollowedByZeros", "OLDSTATIONID", R"({"id": "ABCD"})", "{ }", "ABCD",
                    true},
        StationCase{"LongIdIsCutTo16", "BASE1", R"({"id": "abcdefghijklmnopqrst"})", "{ }",
                    "abcdefghijklmnop", true},
        StationCase{"NumberIdTakesItsText", "BASE1", R"({"id": 42})", "{ }", "42", true}),
    [](const testing::TestParamInfo<StationCase> &info) { return info.param.name; });

} // namespace
