/*
 * Keeps the guessing limit's table. Each key entry holds its failures, a block end, an in-flight
 * mark and a last-use time. Two rings of check times cap how many checks may run per window: one
 * ring for all address keys together and one for device keys. admit counts an attempt before the
 * check and settle closes it after. Both work on the Table that GuessFile reads from dir's
 * "guesses" under an exclusive flock and writes back with a SHA-256 over every byte before the
 * checksum field. open must succeed before table is used.
 */
#include "guesses.h"

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "crypto.h"
#include "storage.h"

namespace login {

namespace {

// Eight bytes with no NUL, compared with memcmp against the file's first eight.
constexpr char magic[8] = {'g', 'u', 'e', 's', 's', 'e', 's', '1'};
constexpr char file_name[] = "guesses";

bool same_key(const Entry &entry, const Key &key)
{
    return entry.kind == key.kind && memcmp(entry.key, key.bytes, sizeof entry.key) == 0;
}

// A mark older than in_flight_limit_s is treated as gone, so a killed check cannot hold its key
// forever. For example, with since 100 the entry is in flight at 129 and not at 130.
bool in_flight(const Entry &entry, int64_t now)
{
    return entry.in_flight != 0 && now - entry.in_flight_since < in_flight_limit_s;
}

Entry *find(Table &table, const Key &key)
{
    // Free entries (kind none) never match.
    for (Entry &entry : table.entries)
        if (entry.kind != KeyKind::none && same_key(entry, key))
            return &entry;
    return nullptr;
}

/* A free entry, else the one unused longest among those neither blocked nor in flight. When
 * every entry is blocked or in flight, a device key (which only the device can sign) takes the
 * address entry unused longest, so that addresses enough to fill the table cannot lock the
 * owner's browser out; an address is refused (null). */
Entry *make_room(Table &table, const Key &key, int64_t now)
{
    // oldest_address takes any non-device entry not in flight, even a blocked one; oldest takes
    // only entries that are neither blocked nor in flight.
    Entry *oldest = nullptr, *oldest_address = nullptr;
    for (Entry &entry : table.entries) {
        // The first free entry is taken at once, before any eviction is considered.
        if (entry.kind == KeyKind::none)
            return &entry;
        if (entry.kind != KeyKind::device && !in_flight(entry, now) &&
            (oldest_address == nullptr || entry.last_used < oldest_address->last_used))
            oldest_address = &entry;
        if (entry.blocked_until > now || in_flight(entry, now))
            continue;
        if (oldest == nullptr || entry.last_used < oldest->last_used)
            oldest = &entry;
    }
    // A device key may evict an address entry when nothing else is free. An address key in that
    // case gets null.
    if (oldest == nullptr && key.kind == KeyKind::device)
        return oldest_address;
    return oldest;
}

int64_t soonest_free(const Table &table, int64_t now)
{
    // The result never exceeds block_cap_s. Each entry's wait is the later of its block end and
    // its flight end. For example, blocked until now+10 with a flight started at now-25 gives 10,
    // since the flight ends in 5.
    int64_t soonest = block_cap_s;
    for (const Entry &entry : table.entries) {
        int64_t left = entry.blocked_until - now;
        if (in_flight(entry, now) && entry.in_flight_since + in_flight_limit_s - now > left)
            left = entry.in_flight_since + in_flight_limit_s - now;
        if (left > 0 && left < soonest)
            soonest = left;
    }
    return soonest;
}

void checksum(const Table &table, uint8_t (&digest)[digest_size])
{
    Sha256 hash;
    // The hash covers magic, both rings, next and every entry, but not the checksum itself.
    hash.update(&table, offsetof(Table, checksum));
    hash.finish(digest);
}

} // namespace

Key address_key(const char *address)
{
    // Every address that is null or does not parse gets this same zeroed unknown key.
    Key key = {KeyKind::unknown, {}};
    uint8_t bytes[16];
    if (address == nullptr)
        return key;
    if (inet_pton(AF_INET, address, bytes) == 1) {
        key.kind = KeyKind::ipv4;
        memcpy(key.bytes, bytes, 4);
        return key;
    }
    if (inet_pton(AF_INET6, address, bytes) != 1)
        return key;
    // IPv4-mapped IPv6 (::ffff:a.b.c.d) counts as the plain IPv4 address, so one client cannot
    // hold two keys.
    static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (memcmp(bytes, mapped, sizeof mapped) == 0) {
        key.kind = KeyKind::ipv4;
        memcpy(key.bytes, bytes + 12, 4);
        return key;
    }
    key.kind = KeyKind::ipv6;
    // Only the first 8 bytes, the /64, are kept; the rest stay zero, so a whole /64 shares one
    // entry.
    memcpy(key.bytes, bytes, 8);
    return key;
}

Key device_key(const uint8_t (&id)[16])
{
    Key key = {KeyKind::device, {}};
    memcpy(key.bytes, id, sizeof id);
    return key;
}

// Failures 0 to 4 give no block. 5 gives 15 s, 6 gives 30 and 7 gives 60, doubling each time. 13
// would give 3840, so it is capped at 3600. The loop stops once the cap is reached, so a huge
// count cannot overflow.
int64_t block_after(uint32_t failures)
{
    if (failures < free_failures)
        return 0;
    int64_t block = first_block_s;
    for (uint32_t extra = failures - free_failures; extra > 0 && block < block_cap_s; --extra)
        block *= 2;
    return block < block_cap_s ? block : block_cap_s;
}

void clear(Table &table)
{
    memset(&table, 0, sizeof table);
    memcpy(table.magic, magic, sizeof magic);
}

Admission admit(Table &table, const Key &key, int64_t now)
{
    Entry *entry = find(table, key);
    // The order of checks is: this key in flight, then this key blocked, then the class ceiling,
    // then room in the table. Each check refuses before anything is written.
    if (entry != nullptr && in_flight(*entry, now))
        return {false, 1};
    if (entry != nullptr && entry->blocked_until > now)
        return {false, entry->blocked_until - now};
    // Class 0 is every address key together and class 1 is device keys.
    const size_t ceiling_class = key.kind == KeyKind::device ? 1 : 0;
    int64_t *ring = table.checks[ceiling_class];
    uint32_t &next = table.next[ceiling_class];
    // Keeps an out-of-range next from the file inside the ring.
    if (next >= ceiling)
        next = 0;
    // ring[next] is the oldest of the last ceiling checks. If it lies inside the window, ceiling
    // checks have already run in it. For example, oldest 1000 and now 1030 refuses with 30. A 0
    // marks a slot never used.
    const int64_t oldest = ring[next];
    if (oldest != 0 && oldest > now - ceiling_window_s)
        return {false, oldest + ceiling_window_s - now};
    if (entry == nullptr) {
        entry = make_room(table, key, now);
        if (entry == nullptr)
            return {false, soonest_free(table, now)};
        // A reused entry is zeroed so the evicted key's failures and block do not carry over.
        memset(entry, 0, sizeof *entry);
        entry->kind = key.kind;
        memcpy(entry->key, key.bytes, sizeof entry->key);
    }
    // The failure is counted before the check and saturates at UINT32_MAX. A right answer in
    // settle wipes the entry, undoing it.
    if (entry->failures < UINT32_MAX)
        ++entry->failures;
    // The block is set now, so the fifth attempt is already blocked for 15 s while it runs, unless
    // settle clears it.
    entry->blocked_until = now + block_after(entry->failures);
    entry->in_flight = 1;
    entry->in_flight_since = now;
    entry->last_used = now;
    // Only admitted checks enter the ring.
    ring[next] = now;
    next = (next + 1) % ceiling;
    return {true, 0};
}

void settle(Table &table, const Key &key, bool right)
{
    Entry *entry = find(table, key);
    if (entry == nullptr)
        return;
    // A right check frees the entry (its kind becomes none). A wrong one keeps its failures and
    // block and only drops the mark.
    if (right)
        memset(entry, 0, sizeof *entry);
    else
        entry->in_flight = 0;
}

GuessFile::~GuessFile()
{
    if (fd_ >= 0)
        close(fd_);
}

bool GuessFile::open(int dir)
{
    dir_ = dir;
    /* save() replaces the file, so a lock taken on the one it replaced locks nothing: take it
     * again until the name still holds the locked file. */
    for (int tries = 0; tries < 16; ++tries) {
        struct stat before;
        if (fstatat(dir, file_name, &before, AT_SYMLINK_NOFOLLOW) == 0 &&
            !S_ISREG(before.st_mode)) {
            problem_ = S_ISLNK(before.st_mode) ? "guesses is a link" : "guesses is not a file";
            return false;
        }
        fd_ = openat(dir, file_name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        // A missing file is made as a fresh, checksummed table, and the loop then opens it. This
        // creation uses one of the 16 tries.
        if (fd_ < 0 && errno == ENOENT) {
            clear(table);
            checksum(table, table.checksum);
            if (!write_whole(dir, file_name, &table, sizeof table, true)) {
                problem_ = "guesses cannot be made";
                return false;
            }
            continue;
        }
        if (fd_ < 0) {
            problem_ = errno == ELOOP ? "guesses is a link" : "guesses does not open";
            return false;
        }
        struct stat locked, named;
        // flock waits for any other holder. The locked file's identity is then taken for the
        // comparison below.
        if (flock(fd_, LOCK_EX) != 0 || fstat(fd_, &locked) != 0) {
            problem_ = "guesses cannot be locked";
            return false;
        }
        // If another holder's save replaced the file between openat and flock, the name now holds
        // a different inode. The lock is then dropped and taken again.
        if (fstatat(dir, file_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_ino == locked.st_ino && named.st_dev == locked.st_dev)
            break;
        close(fd_);
        fd_ = -1;
    }
    if (fd_ < 0) {
        problem_ = "guesses keeps being replaced";
        return false;
    }
    // The table is read by name. The check above made the name's file the locked one.
    if (!read_exact(dir, file_name, &table, sizeof table)) {
        problem_ = "guesses is not a regular file of the table's size";
        return false;
    }
    uint8_t digest[digest_size];
    checksum(table, digest);
    // A wrong magic or checksum refuses the file rather than resetting it.
    if (memcmp(table.magic, magic, sizeof magic) != 0 ||
        !same(digest, table.checksum, sizeof digest)) {
        problem_ = "guesses does not hold the table";
        return false;
    }
    return true;
}

bool GuessFile::save()
{
    // The checksum is recomputed over the current table just before the write.
    checksum(table, table.checksum);
    if (!write_whole(dir_, file_name, &table, sizeof table, false)) {
        problem_ = "guesses cannot be written";
        return false;
    }
    return true;
}

} // namespace login
