/* The guessing limit: which key an attempt counts under, and the table of keys that decides,
 * under one lock, whether a password may be checked now. The table is a fixed-size file in the
 * session directory, so it outlives the program and the web server. */
#ifndef LOGIN_GUESSES_H
#define LOGIN_GUESSES_H

#include <cstddef>
#include <cstdint>

namespace login {

/* An IPv4 address on its own, an IPv6 /64 as one, a device cookie's id on its own; every
 * address that does not parse shares one key. */
enum class KeyKind : uint8_t { none, ipv4, ipv6, device, unknown };

struct Key {
    KeyKind kind;
    uint8_t bytes[16];
};

Key address_key(const char *address);
Key device_key(const uint8_t (&id)[16]);

constexpr uint32_t free_failures = 5;
constexpr int64_t first_block_s = 15;
constexpr int64_t block_cap_s = 3600;
/* Checks per ceiling window for all address keys together, and again for device keys. */
constexpr unsigned ceiling = 30;
constexpr int64_t ceiling_window_s = 60;
/* A check still marked in flight after this long was cut off (its program killed). */
constexpr int64_t in_flight_limit_s = 30;
constexpr size_t table_entries = 256;

/* The block after this many failures: none for the free ones, then doubling to the cap. */
int64_t block_after(uint32_t failures);

struct Entry {
    KeyKind kind;
    uint8_t in_flight;
    uint8_t unused[2];
    uint32_t failures;
    uint8_t key[16];
    int64_t blocked_until;
    int64_t in_flight_since;
    int64_t last_used;
};

struct Table {
    char magic[8];
    /* The times of the last `ceiling` checks of each class, a ring from `next`. */
    int64_t checks[2][ceiling];
    uint32_t next[2];
    Entry entries[table_entries];
    uint8_t checksum[32];
};

/* Admitted (retry_after 0), or refused with the seconds to wait (at least 1). */
struct Admission {
    bool admitted;
    int64_t retry_after;
};

void clear(Table &table);
/* Counts the attempt when admitted: one more failure (undone by a success), its block, the
 * mark in flight and the ceiling's record. A refusal changes nothing. */
Admission admit(Table &table, const Key &key, int64_t now);
/* The check's result: a right one clears the key, a wrong one ends its flight. */
void settle(Table &table, const Key &key, bool right);

/* The state file, locked from open() until the object goes. */
class GuessFile {
public:
    ~GuessFile();
    /* Opens (creating it when absent) and locks dir's "guesses", and reads the table. False
     * with problem set when the file is not the table this build writes (short, long, a link,
     * not a regular file, a checksum that does not match): the caller refuses. */
    bool open(int dir);
    bool save();
    const char *problem() const { return problem_; }
    Table table;

private:
    int dir_ = -1;
    int fd_ = -1;
    const char *problem_ = nullptr;
};

} // namespace login

#endif
