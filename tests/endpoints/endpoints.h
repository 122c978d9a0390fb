// What the endpoint tests share: filling record fields byte for byte, and reading the mailbox.
#ifndef TESTS_ENDPOINTS_H
#define TESTS_ENDPOINTS_H

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "harness.h"

namespace endpoints {

using namespace std::string_literals;
using Operations = std::vector<std::pair<int, std::string>>;

// The field holds exactly these bytes (NULs inside included), then zero bytes.
template <size_t size> void put(uint8_t (&field)[size], const std::string &bytes)
{
    if (bytes.size() > size)
        throw std::length_error("the bytes do not fit the field");
    memset(field, 0, size);
    memcpy(field, bytes.data(), bytes.size());
}

inline std::string repeat(const std::string &piece, size_t count)
{
    std::string text;
    while (text.size() < count)
        text += piece;
    return text.substr(0, count);
}

// The mailbox as (entry, state).
inline std::pair<int, int> mailbox()
{
    const Operate &op = harness::monitor().op;
    return {op.OperateEntry, op.OperateState};
}

inline void seed_mailbox(OPERATE_ENTRY entry, OPERATE_STATE state)
{
    harness::monitor().op.OperateEntry = static_cast<uint8_t>(entry);
    harness::monitor().op.OperateState = static_cast<int8_t>(state);
}

// The login's session directory of a test: in the harness's fresh tmpfs, made 0700 when first
// asked for.
inline std::string session_dir()
{
    std::string dir = AERKIND_LIST_PATH;
    dir.erase(dir.rfind('/'));
    dir += "/sessions";
    mkdir(dir.c_str(), 0700);
    return dir;
}

// A POST as the web server passes it with the login on: the session directory (unless extra
// names another), and extra variables (REMOTE_ADDR, HTTP_COOKIE).
inline harness::Env login_env(const std::string &body, const harness::Env &extra = {})
{
    harness::Env env = {{"REQUEST_METHOD", "POST"},
                        {"CONTENT_LENGTH", std::to_string(body.size())}};
    bool own_dir = false;
    for (const auto &variable : extra)
        own_dir = own_dir || variable.first == "LOGIN_SESSION_DIR";
    if (!own_dir)
        env.emplace_back("LOGIN_SESSION_DIR", session_dir());
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

inline harness::Result post_login(const std::string &program, const std::string &body,
                                  const harness::Env &extra = {})
{
    return harness::run(program, login_env(body, extra), body);
}

} // namespace endpoints

#endif
