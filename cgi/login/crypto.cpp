/*
 * Hashing, keyed authentication, text encodings, randomness and comparison for the login code. A
 * Sha256 object gathers input in 64-byte blocks and compresses each full one into its eight-word
 * state. finish pads into that same state, so one object serves one message. hmac_sha256 runs two
 * Sha256 passes over the key mixed with the inner and outer pads. The remaining functions are
 * standalone helpers over caller-sized buffers.
 */
#include "crypto.h"

#include <cerrno>
#include <cstring>

#include <sys/random.h>

namespace login {

namespace {

constexpr uint32_t round_constants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Right rotation; bits stays between 1 and 31, as every caller here passes, since 0 would shift by
// 32.
constexpr uint32_t rotate(uint32_t value, unsigned bits)
{
    return (value >> bits) | (value << (32 - bits));
}

// The 64 URL-safe characters; a character's index is its 6-bit value, for encoding and decoding
// alike.
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int value_of(char character)
{
    // NUL is ruled out first because strchr would find the terminator and yield 64, not -1.
    const char *at = character != '\0' ? strchr(alphabet, character) : nullptr;
    return at != nullptr ? static_cast<int>(at - alphabet) : -1;
}

} // namespace

Sha256::Sha256()
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19}
{
}

void Sha256::block(const uint8_t *bytes)
{
    uint32_t words[64];
    // The first 16 schedule words are the block's bytes read big-endian; the other 48 are mixed
    // from earlier words.
    for (int i = 0; i < 16; ++i)
        words[i] = static_cast<uint32_t>(bytes[4 * i]) << 24 |
                   static_cast<uint32_t>(bytes[4 * i + 1]) << 16 |
                   static_cast<uint32_t>(bytes[4 * i + 2]) << 8 | bytes[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 =
            rotate(words[i - 15], 7) ^ rotate(words[i - 15], 18) ^ (words[i - 15] >> 3);
        const uint32_t s1 =
            rotate(words[i - 2], 17) ^ rotate(words[i - 2], 19) ^ (words[i - 2] >> 10);
        words[i] = words[i - 16] + s0 + words[i - 7] + s1;
    }
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
    for (int i = 0; i < 64; ++i) {
        const uint32_t t1 = h + (rotate(e, 6) ^ rotate(e, 11) ^ rotate(e, 25)) +
                            ((e & f) ^ (~e & g)) + round_constants[i] + words[i];
        const uint32_t t2 =
            (rotate(a, 2) ^ rotate(a, 13) ^ rotate(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // Each working variable is added back into the state, so blocks chain.
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
    state_[5] += f;
    state_[6] += g;
    state_[7] += h;
}

// total_ keeps the byte count for the length field. Input tops up pending_, and each time it
// reaches 64 it is compressed. For example, with 60 pending and 10 new bytes, 4 complete a block
// and 6 stay pending.
void Sha256::update(const void *data, size_t size)
{
    const auto *bytes = static_cast<const uint8_t *>(data);
    total_ += size;
    while (size > 0) {
        const size_t take = size < 64 - pending_size_ ? size : 64 - pending_size_;
        memcpy(pending_ + pending_size_, bytes, take);
        pending_size_ += take;
        bytes += take;
        size -= take;
        if (pending_size_ == 64) {
            block(pending_);
            pending_size_ = 0;
        }
    }
}

// The pad is one 0x80 byte, then zeros until 56 bytes are pending, then the bit count big-endian,
// ending a block. A 3-byte message fits one block, while a 56-byte one wraps past 64 and takes
// two.
void Sha256::finish(uint8_t (&digest)[digest_size])
{
    const uint64_t bits = total_ * 8;
    const uint8_t one = 0x80, zero = 0;
    update(&one, 1);
    while (pending_size_ != 56)
        update(&zero, 1);
    uint8_t length[8];
    for (int i = 0; i < 8; ++i)
        length[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    update(length, 8);
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<uint8_t>(state_[i] >> (24 - 8 * j));
}

void hmac_sha256(const void *key, size_t key_size, const Piece *pieces, size_t count,
                 uint8_t (&mac)[digest_size])
{
    uint8_t block[64] = {};
    // A key longer than a block is first hashed to 32 bytes; a shorter one is zero-padded to 64.
    if (key_size > sizeof block) {
        Sha256 hashed;
        hashed.update(key, key_size);
        uint8_t digest[digest_size];
        hashed.finish(digest);
        memcpy(block, digest, sizeof digest);
    } else {
        memcpy(block, key, key_size);
    }
    uint8_t pad[64];
    for (size_t i = 0; i < sizeof pad; ++i)
        pad[i] = static_cast<uint8_t>(block[i] ^ 0x36);
    Sha256 inner;
    inner.update(pad, sizeof pad);
    // The pieces are hashed in order as one message, so callers need not join them.
    for (size_t i = 0; i < count; ++i)
        inner.update(pieces[i].data, pieces[i].size);
    uint8_t inner_digest[digest_size];
    inner.finish(inner_digest);
    for (size_t i = 0; i < sizeof pad; ++i)
        pad[i] = static_cast<uint8_t>(block[i] ^ 0x5c);
    Sha256 outer;
    outer.update(pad, sizeof pad);
    outer.update(inner_digest, sizeof inner_digest);
    outer.finish(mac);
}

// No padding characters are written: a trailing byte gives 2 characters and two give 3. out needs
// room for those plus NUL; for example, 32 bytes give 43 characters.
void base64url(const uint8_t *data, size_t size, char *out)
{
    size_t at = 0;
    for (size_t i = 0; i < size; i += 3) {
        const uint32_t group = static_cast<uint32_t>(data[i]) << 16 |
                               (i + 1 < size ? static_cast<uint32_t>(data[i + 1]) << 8 : 0) |
                               (i + 2 < size ? data[i + 2] : 0);
        const size_t characters = i + 2 < size ? 4 : size - i + 1;
        for (size_t j = 0; j < characters; ++j)
            out[at++] = alphabet[(group >> (18 - 6 * j)) & 63];
    }
    out[at] = '\0';
}

// A length of 4n+1 cannot carry whole bytes, so it fails. A tail of 2 or 3 characters gives 1 or 2
// bytes, and any character outside the alphabet fails. On failure out may already hold some bytes.
bool from_base64url(const char *text, size_t size, uint8_t *out)
{
    if (size % 4 == 1)
        return false;
    size_t at = 0;
    for (size_t i = 0; i < size; i += 4) {
        const size_t characters = size - i < 4 ? size - i : 4;
        uint32_t group = 0;
        for (size_t j = 0; j < 4; ++j) {
            const int value = j < characters ? value_of(text[i + j]) : 0;
            if (value < 0)
                return false;
            group = group << 6 | static_cast<uint32_t>(value);
        }
        const size_t bytes = characters - 1;
        /* Bits below the last whole byte are zero in every encoding of these bytes. */
        if ((group & ((1u << (24 - 8 * bytes)) - 1)) != 0)
            return false;
        for (size_t j = 0; j < bytes; ++j)
            out[at++] = static_cast<uint8_t>(group >> (16 - 8 * j));
    }
    return true;
}

// out needs 2*size+1 characters: two lowercase digits per byte and a NUL.
void hex(const uint8_t *data, size_t size, char *out)
{
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < size; ++i) {
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 15];
    }
    out[2 * size] = '\0';
}

bool random_bytes(void *out, size_t size)
{
    auto *bytes = static_cast<uint8_t *>(out);
    // Short reads continue and EINTR retries; any other error returns false with out possibly
    // part-filled.
    while (size > 0) {
        const ssize_t got = getrandom(bytes, size, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

bool same(const void *a, const void *b, size_t size)
{
    const volatile uint8_t *left = static_cast<const uint8_t *>(a);
    const volatile uint8_t *right = static_cast<const uint8_t *>(b);
    // Differences are ORed over every byte without an early exit, so the loop runs the full size
    // wherever bytes differ. The volatile pointers make each byte read take place.
    uint8_t difference = 0;
    for (size_t i = 0; i < size; ++i)
        difference = static_cast<uint8_t>(difference | (left[i] ^ right[i]));
    return difference == 0;
}

} // namespace login
