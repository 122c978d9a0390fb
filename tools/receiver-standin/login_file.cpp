// The daemon's side of the web login: the web server checks logins against a user file in
// htpasswd form, and the login lives in the configuration record, where credset changes it
// without posting an operation. So the file follows the record: whenever user or pawd differ
// from what the file was written from, it is written anew, whole, and renamed into place.
//
// Each line holds a crypt hash (yescrypt, a new random salt each time), never the password or
// anything that stands for it. While the stored password is empty (a device that left the
// factory), the file is empty: the web server then serves only the first-use page.
#include "login_file.h"

#include <crypt.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "sharememory.h"

namespace {

// A 16-byte text field: up to its first NUL, or all 16 bytes.
std::string field_text(const uint8_t (&field)[16])
{
    const void *end = memchr(field, 0, sizeof field);
    size_t size =
        end ? static_cast<size_t>(static_cast<const uint8_t *>(end) - field) : sizeof field;
    return std::string(reinterpret_cast<const char *>(field), size);
}

// yescrypt's cost. The web server checks the hash on every request of a logged-in page, on its
// one thread, and nothing else is served meanwhile: libcrypt's default (5) takes a quarter of a
// second on the device's Arm core and 16 MiB, the lowest (1) about a sixtieth with little
// memory. The stored password is plain text in the record anyway; the hash keeps the file from
// being a password equivalent, and the web server's delay after a failed login slows guessing.
constexpr unsigned long hash_cost = 1;

// The yescrypt hash of password with a fresh salt, or "" when libcrypt cannot make one.
std::string hash(const std::string &password)
{
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (crypt_gensalt_rn("$y$", hash_cost, nullptr, 0, salt, sizeof salt) == nullptr)
        return "";
    static crypt_data data;
    memset(&data, 0, sizeof data);
    const char *hashed = crypt_rn(password.c_str(), salt, &data, sizeof data);
    if (hashed == nullptr || hashed[0] == '*')
        return "";
    return hashed;
}

std::string written_from;
bool written = false;

} // namespace

bool seed_login(const char *user, const char *password)
{
    uint8_t stored[16] = {};
    if (GetReceiverConfigParaFromShareMemory(ENTRY_PAWD, stored) != 0)
        return false;
    if (stored[0] != 0)
        return true;
    uint8_t name[16] = {}, secret[16] = {};
    memcpy(name, user, strnlen(user, sizeof name));
    memcpy(secret, password, strnlen(password, sizeof secret));
    return SetReceiverConfigParaToShareMemory(ENTRY_USER, name) == 0 &&
           SetReceiverConfigParaToShareMemory(ENTRY_PAWD, secret) == 0;
}

bool keep_login_file(const char *path)
{
    uint8_t user[16] = {}, password[16] = {};
    if (GetReceiverConfigParaFromShareMemory(ENTRY_USER, user) != 0 ||
        GetReceiverConfigParaFromShareMemory(ENTRY_PAWD, password) != 0)
        return false;
    const std::string name = field_text(user);
    const std::string secret = field_text(password);
    const std::string source = name + '\0' + secret;
    if (written && source == written_from)
        return true;

    // No password yet: an empty file (first use). A name with a colon or a line end cannot
    // stand in the file, nor an empty one: a line nobody can log in with keeps the first-use
    // page closed until the login changes.
    std::string content;
    if (!secret.empty()) {
        const std::string hashed = hash(secret);
        if (hashed.empty())
            return false;
        if (!name.empty() && name.find_first_of(":\r\n") == std::string::npos)
            content = name + ':' + hashed + '\n';
        else
            content = "# no usable login name\n";
    }
    const std::string temporary = std::string(path) + ".new";
    FILE *file = fopen(temporary.c_str(), "w");
    if (file == nullptr)
        return false;
    const bool complete = fwrite(content.data(), 1, content.size(), file) == content.size();
    if (fclose(file) != 0 || !complete || rename(temporary.c_str(), path) != 0) {
        remove(temporary.c_str());
        return false;
    }
    written_from = source;
    written = true;
    return true;
}
