// The program table (cgi/programs.txt) against the programs' own values: each line names a
// value of that name, whose failure answer is the line's, which uses the records exactly when
// the line links the store, and which takes keys or an upload exactly when the line says it
// changes settings. Its declared keys are each declared once, with limits that make sense.
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "programs.h"
#include "request.h"

namespace {

// A line of the table and the value of the same place in the table's order.
struct Line {
    harness::ProgramInfo row;
    const cgi::Program *value;
};

static_assert(std::size(harness::programs) == std::size(programs::all), "one value a line");

std::vector<Line> lines()
{
    std::vector<Line> all;
    for (size_t i = 0; i < std::size(harness::programs); ++i)
        all.push_back({harness::programs[i], programs::all[i]});
    return all;
}

// The failure answer as the frame prints it.
std::string printed(const cgi::Failure &failure)
{
    return json_object_to_json_string(cgi::failure_answer(failure).get());
}

bool links_store(const char *links)
{
    const std::string words = std::string(" ") + links + " ";
    return words.find(" store ") != std::string::npos;
}

class TableLine : public testing::TestWithParam<Line> {};

TEST_P(TableLine, IsTheProgramsValue)
{
    const harness::ProgramInfo &row = GetParam().row;
    const cgi::Program &value = *GetParam().value;

    EXPECT_STREQ(value.name, row.name);
    EXPECT_EQ(printed(value.failure), row.failure);
    EXPECT_EQ(value.records != nullptr, links_store(row.links)) << row.links;
    EXPECT_EQ(value.keys.count > 0 || value.body == cgi::Body::upload, row.settings);
    EXPECT_NE(value.work, nullptr);
}

TEST_P(TableLine, DeclaresKeysTheFrameLooksUp)
{
    const cgi::Keys &keys = GetParam().value->keys;
    std::set<std::string> names;
    for (size_t i = 0; i < keys.count; ++i) {
        const cgi::Key &key = keys.keys[i];
        SCOPED_TRACE(key.name);
        EXPECT_TRUE(names.insert(key.name).second) << "declared twice";
        EXPECT_GE(key.least, 0);
        if (key.most > 0) {
            EXPECT_LE(key.least, key.most);
        }
        if (key.type != cgi::Type::text) {
            EXPECT_EQ(key.bytes, cgi::Bytes::any) << "bytes are a text's";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, TableLine, testing::ValuesIn(lines()),
                         [](const testing::TestParamInfo<Line> &info) {
                             return std::string(info.param.row.name);
                         });

} // namespace
