/* The login's primitives: SHA-256 and HMAC-SHA256, base64url, random bytes from the kernel,
 * and comparisons whose time does not depend on where the bytes differ. */
#ifndef LOGIN_CRYPTO_H
#define LOGIN_CRYPTO_H

#include <cstddef>
#include <cstdint>

namespace login {

constexpr size_t digest_size = 32;

class Sha256 {
public:
    Sha256();
    void update(const void *data, size_t size);
    void finish(uint8_t (&digest)[digest_size]);

private:
    void block(const uint8_t *bytes);
    uint32_t state_[8];
    uint8_t pending_[64];
    size_t pending_size_ = 0;
    uint64_t total_ = 0;
};

/* One piece of a message, so that a MAC over several fields needs no buffer to join them. */
struct Piece {
    const void *data;
    size_t size;
};

void hmac_sha256(const void *key, size_t key_size, const Piece *pieces, size_t count,
                 uint8_t (&mac)[digest_size]);

/* base64url without padding: 4 characters per 3 bytes, the last group shorter. out must hold
 * base64url_size(size) + 1 bytes; it is NUL-terminated. */
constexpr size_t base64url_size(size_t size)
{
    return size / 3 * 4 + (size % 3 == 0 ? 0 : size % 3 + 1);
}
void base64url(const uint8_t *data, size_t size, char *out);
/* The bytes of exactly size characters of base64url (no padding), into out (size * 3 / 4
 * bytes); false when a character is outside the alphabet or the last one carries bits that no
 * encoder sets. */
bool from_base64url(const char *text, size_t size, uint8_t *out);

/* Lower-case hex of size bytes into out (2 * size + 1 bytes, NUL-terminated). */
void hex(const uint8_t *data, size_t size, char *out);

/* size bytes from getrandom; false when the kernel gives none (the caller refuses). */
bool random_bytes(void *out, size_t size);

/* Whether the two runs of size bytes are equal, in a time that depends on size alone. */
bool same(const void *a, const void *b, size_t size);

} // namespace login

#endif
