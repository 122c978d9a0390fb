// No GET or HEAD changes anything: a link, an image or a navigation from another site's page
// reaches the programs as one of these, whatever the query or body says. Every program gets
// every such request with records, a list and a daemon that a change would show in.
#include <cstring>
#include <iterator>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "endpoints.h"
#include "harness.h"

namespace {

using namespace endpoints;

const std::string list_path = AERKIND_LIST_PATH;
const std::string old_list = "OLD-ANTENNA\n";
const std::string password(16, 'A');

// Every key of every settings program, with the stored password, so that taken as a request
// it would change something in each.
const std::string every_key =
    R"({"key": 1, "RN": "x", "enable": 1, "mode": 2, "name": "n", "oldPass": ")" + password +
    R"(", "newPass": "p", "id": "i"})";
const std::string encoded =
    "%7B%22key%22%3A1%2C%22RN%22%3A%22x%22%2C%22enable%22%3A1%2C%22id%22%3A%22i%22%7D";
const std::string boundary = "XyZ";
const std::string upload = "--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"f\"; "
                           "filename=\"l.txt\"\r\n\r\nNEW-ANTENNA\r\n--" +
                           boundary + "--\r\n";

struct Request {
    const char *name;
    harness::Env env;
    std::string body;
};

harness::Env with_body(const char *method, const std::string &body, const char *type)
{
    return {{"REQUEST_METHOD", method},
            {"CONTENT_LENGTH", std::to_string(body.size())},
            {"CONTENT_TYPE", type}};
}

const std::string form_type = "multipart/form-data; boundary=" + boundary;

const Request requests[] = {
    {"GetWithoutQuery", {{"REQUEST_METHOD", "GET"}}, ""},
    {"GetEmptyQuery", {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", ""}}, ""},
    {"GetJsonQuery", {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", every_key}}, ""},
    {"GetPercentEncodedQuery", {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", encoded}}, ""},
    {"GetListQuery", {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "WIPED"}}, ""},
    {"GetJsonBody", with_body("GET", every_key, "application/json"), every_key},
    {"GetUploadBody", with_body("GET", upload, form_type.c_str()), upload},
    {"HeadJsonQuery", {{"REQUEST_METHOD", "HEAD"}, {"QUERY_STRING", every_key}}, ""},
    {"HeadPercentEncodedQuery", {{"REQUEST_METHOD", "HEAD"}, {"QUERY_STRING", encoded}}, ""},
    {"HeadUploadBody", with_body("HEAD", upload, form_type.c_str()), upload},
};

void seed()
{
    harness::attach();
    ReceiverConfig &config = harness::config();
    memset(&config, 'A', sizeof config);
    config.TUNNEX.enable = 1;
    config.DDNS.enable = 1;
    config.PORTVIA.enable = 1;
    config.INS.enable = 0;
    harness::write_file(list_path, old_list);
}

class Navigation : public testing::TestWithParam<std::tuple<harness::ProgramInfo, Request>> {};

TEST_P(Navigation, ChangesNothing)
{
    const auto &[program, request] = GetParam();
    seed();
    const std::string config_before = harness::hex(harness::config());
    harness::Daemon daemon;
    // What the program answers to a request without anything in it.
    const harness::Result plain = harness::run(program.name, {{"REQUEST_METHOD", "GET"}});

    harness::Result result = harness::run(program.name, request.env, request.body);

    EXPECT_EQ(result.out, plain.out);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(harness::hex(harness::config()), config_before);
    EXPECT_EQ(mailbox(), std::make_pair(0, 0));
    EXPECT_EQ(daemon.operations(), Operations{});
    EXPECT_EQ(harness::read_file(list_path), old_list);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Navigation,
    testing::Combine(testing::ValuesIn(harness::programs), testing::ValuesIn(requests)),
    [](const testing::TestParamInfo<std::tuple<harness::ProgramInfo, Request>> &info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

} // namespace
