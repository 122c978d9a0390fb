// ins: the change is answered only after the daemon has finished it, so the stand-in takes a
// while over each operation and the mailbox must have left OP_EXE when the answer arrives.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "endpoints.h"
#include "harness.h"

namespace {

using namespace endpoints;

INSConfig ins(int enable, int mode, int axial, float initial)
{
    INSConfig record = {};
    record.enable = static_cast<uint8_t>(enable);
    record.mode = static_cast<uint8_t>(mode);
    record.axial = static_cast<uint8_t>(axial);
    record.initSV = initial;
    return record;
}

struct Case {
    const char *name;
    INSConfig stored;
    std::string body;
    std::string answer;
    INSConfig after;
    bool posted;
};

const std::string changed = "{ \"Res\": \"Success\" }";

class Ins : public testing::TestWithParam<Case> {};

TEST_P(Ins, AnswersAndStores)
{
    const Case &c = GetParam();
    harness::config().INS = c.stored;
    harness::monitor().IMUState = 200;
    // The 300 ms delay per operation means an answer sent before the daemon finished would still
    // find the mailbox at OP_EXE, so the mailbox check below shows the program waited for
    // completion.
    harness::Daemon daemon({"--delay-ms", "300"});

    harness::Result result = harness::post("ins", c.body);

    EXPECT_EQ(result.out, harness::header + c.answer);
    EXPECT_EQ(result.err, c.posted ? "ins: changed ENTRY_INS, posted ENTRY_INS_OP\n" : "");
    EXPECT_EQ(result.status, 0);
    // Records are compared as hex bytes rather than with ==, so a stored NaN matches itself and
    // padding bytes count too.
    EXPECT_EQ(harness::hex(harness::config().INS), harness::hex(c.after));
    if (c.posted) {
        EXPECT_EQ(mailbox(), std::make_pair(int{ENTRY_INS_OP}, int{OP_SUCCESS}));
        // The daemon must have seen exactly one operation, and the bytes it read for it must be
        // the expected record, so the program wrote the record before posting.
        EXPECT_EQ(daemon.operations(), (Operations{{ENTRY_INS_OP, harness::hex(c.after)}}));
    } else {
        EXPECT_EQ(mailbox(), std::make_pair(0, 0));
        EXPECT_EQ(daemon.operations(), Operations{});
    }
}

// A quiet NaN stored in initSV, for the query row that answers it as 0.
const float nan = std::numeric_limits<float>::quiet_NaN();

// Worked rows: enable 257 keeps its low byte 1; mode 9, initSV 1e-50, 1e39 and -1e39 each leave
// the stored value; the axial mark becomes 1 only when the stored mode changes (2 to 7, 3 to 4)
// and 0 otherwise; a query cuts initSV toward an integer (2.5 to 2, 0.9 to 0), saturates 1e30 to
// 2147483647 and -1e30 to -2147483648, and echoes IMUState 200 as imuState.
INSTANTIATE_TEST_SUITE_P(
    Cases, Ins,
    testing::Values(
        Case{"ChangeSwapsTheModeAndMarksIt", ins(0, 2, 0, 0.5f),
             R"({"enable": 1, "mode": 6, "initSV": 2.5})", changed, ins(1, 7, 1, 2.5f), true},
        Case{"SameModeClearsTheMark", ins(1, 7, 1, 2.5f),
             R"({"enable": 1, "mode": 6, "initSV": 2.5})", changed, ins(1, 7, 0, 2.5f), true},
        Case{"EnableKeepsItsLowByteAndAbsentKeysChangeNothing", ins(0, 2, 1, 1.0f),
             R"({"enable": 257})", changed, ins(1, 2, 0, 1.0f), true},
        Case{"OutOfRangeValuesKeepTheStoredOnes", ins(1, 2, 0, 3.0f),
             R"({"enable": 0, "mode": 9, "initSV": 1e-50})", changed, ins(0, 2, 0, 3.0f), true},
        Case{"AnInitialValueBeyondTheFloatsIsKept", ins(1, 3, 0, 3.0f),
             R"({"enable": 1, "mode": 0, "initSV": 1e39})", changed, ins(1, 3, 0, 3.0f), true},
        Case{"NegativeInitialValuesAreKept", ins(1, 3, 0, 3.0f),
             R"({"enable": 1, "mode": 3, "initSV": -1e39})", changed, ins(1, 4, 1, 3.0f), true},
        Case{"QueryMapsTheModeBackAndCutsTheValue", ins(1, 7, 1, 2.5f), "{}",
             R"({ "enable": 1, "mode": 6, "initSV": 2, "imuState": 200, "Res": "Success" })",
             ins(1, 7, 1, 2.5f), false},
        Case{"QueryOfAStoredModeOutsideTheTableIsZero", ins(255, 9, 0, 0.9f), "{}",
             R"({ "enable": 255, "mode": 0, "initSV": 0, "imuState": 200, "Res": "Success" })",
             ins(255, 9, 0, 0.9f), false},
        Case{
            "QuerySaturatesAValueBeyondTheIntegers", ins(0, 1, 0, 1e30f), "{}",
            R"({ "enable": 0, "mode": 2, "initSV": 2147483647, "imuState": 200, "Res": "Success" })",
            ins(0, 1, 0, 1e30f), false},
        Case{
            "QueryOfANegativeValueBeyondTheIntegers", ins(0, 8, 0, -1e30f), "{}",
            R"({ "enable": 0, "mode": 5, "initSV": -2147483648, "imuState": 200, "Res": "Success" })",
            ins(0, 8, 0, -1e30f), false},
        Case{"QueryOfANotANumberValueIsZero", ins(0, 4, 0, nan), "{}",
             R"({ "enable": 0, "mode": 3, "initSV": 0, "imuState": 200, "Res": "Success" })",
             ins(0, 4, 0, nan), false}),
    [](const testing::TestParamInfo<Case> &info) { return info.param.name; });

// A query answers only once another endpoint's operation is no longer executing.
TEST(Ins, QueryWaitsForTheExecutingOperation)
{
    // Another endpoint's operation is seeded as executing; the daemon, 500 ms per operation, must
    // take it up before the query is sent.
    seed_mailbox(ENTRY_TUNNEX_OP, OP_EXE);
    harness::Daemon daemon({"--delay-ms", "500"});
    ASSERT_TRUE(daemon.wait_for_operations(1));

    // Records are all zero here, so the query answers zeros; the mailbox keeping ENTRY_TUNNEX_OP
    // shows the query posted nothing of its own.
    harness::Result result = harness::post("ins", "{}");

    EXPECT_EQ(result.out,
              harness::header +
                  R"({ "enable": 0, "mode": 0, "initSV": 0, "imuState": 0, "Res": "Success" })");
    // OP_SUCCESS here shows the answer came only after the daemon had finished the seeded
    // operation.
    EXPECT_EQ(mailbox(), std::make_pair(int{ENTRY_TUNNEX_OP}, int{OP_SUCCESS}));
}

} // namespace
