// The login's own parts against their references: SHA-256 and HMAC-SHA256 against the
// standard vectors, base64url, the guessing limit over a simulated clock (its time is a
// parameter, so the test runs a day in a moment), and its state file when someone else made it.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "crypto.h"
#include "endpoints.h"
#include "guesses.h"
#include "sessions.h"

namespace {

using namespace login;

// The vector starts zeroed with one byte more than two hex digits per byte, so the text returned
// from data() ends at the last digit.
std::string hex_of(const uint8_t *bytes, size_t size)
{
    std::vector<char> text(2 * size + 1);
    hex(bytes, size, text.data());
    return text.data();
}

// Feeds the message repeat times into one hash, so a long input is built from pieces; repeat 1000
// of 1000 'a' gives a million bytes.
std::string sha256_hex(const std::string &message, size_t repeat = 1)
{
    Sha256 hash;
    for (size_t i = 0; i < repeat; ++i)
        hash.update(message.data(), message.size());
    uint8_t digest[digest_size];
    hash.finish(digest);
    return hex_of(digest, sizeof digest);
}

// Reads two hex digits per byte; a lone trailing digit is skipped because i + 1 must stay below
// the size.
std::string bytes_of(const std::string &hex_text)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex_text.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex_text.substr(i, 2), nullptr, 16));
    return bytes;
}

TEST(Sha256, StandardVectors)
{
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(sha256_hex("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnop"
                         "jklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu"),
              "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1");
    // A million bytes, fed in pieces that cross the block boundary.
    EXPECT_EQ(sha256_hex(std::string(1000, 'a'), 1000),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

struct HmacCase {
    std::string key, data, mac;
};

TEST(HmacSha256, StandardVectors)
{
    // 131 bytes, longer than the 64-byte SHA-256 block, so the key itself must be hashed first.
    const std::string long_key = std::string(131, '\xaa');
    const HmacCase cases[] = {
        {std::string(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {bytes_of("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {long_key, "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {long_key,
         "This is a test using a larger than block-size key and a larger than block-size data. "
         "The key needs to be hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    // Each message is split at its middle: 8 bytes of "Hi There" go as 4 and 4, 28 of the "Jefe"
    // message as 14 and 14; the MAC must not depend on the split.
    for (const HmacCase &c : cases) {
        // The message in two pieces, split in its middle, as the login feeds its fields.
        const size_t half = c.data.size() / 2;
        const Piece pieces[] = {{c.data.data(), half},
                                {c.data.data() + half, c.data.size() - half}};
        uint8_t mac[digest_size];
        hmac_sha256(c.key.data(), c.key.size(), pieces, 2, mac);
        EXPECT_EQ(hex_of(mac, sizeof mac), c.mac) << c.data;
    }
}

TEST(Base64url, EncodesWithoutPaddingAndDecodesOnlyWhatItWrites)
{
    // No padding is written: one byte gives two characters, two give three; the last vector uses
    // the two URL-safe characters '-' and '_'.
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},        {"f", "Zg"},        {"fo", "Zm8"},
        {"foo", "Zm9v"}, {"foob", "Zm9vYg"}, {"\xfb\xff\xbf", "-_-_"},
    };
    for (const auto &[bytes, text] : vectors) {
        // One byte over base64url_size for the terminator; back has one spare byte so even the
        // empty vector decodes into a real buffer.
        std::vector<char> out(base64url_size(bytes.size()) + 1);
        base64url(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), out.data());
        EXPECT_EQ(out.data(), text);
        std::vector<uint8_t> back(bytes.size() + 1);
        ASSERT_TRUE(from_base64url(text.data(), text.size(), back.data())) << text;
        EXPECT_EQ(std::string(back.begin(), back.begin() + static_cast<long>(bytes.size())), bytes);
    }
    uint8_t out[8];
    // Rejected: leftover bits that the encoder would write as zero ("Zh", "Zm9"), a length no
    // encoding has ("Z"), the standard alphabet's '+' and '/', padding, and a newline.
    for (const char *bad : {"Zh", "Zm9", "Z", "Zm+v", "Zm/v", "Zm9v=", "Zm9\n"})
        EXPECT_FALSE(from_base64url(bad, strlen(bad), out)) << bad;
}

TEST(Compare, TextsAgainstAField)
{
    // The field's text ends at its first NUL, so field_of gives size 2 and the bytes after it are
    // ignored.
    uint8_t stored[16] = {'p', 'w', 0, 'j', 'u', 'n', 'k'};
    const Field field = field_of(stored);
    EXPECT_EQ(field.size, 2u);
    // same_text needs equal lengths and bytes: an embedded NUL, a shorter prefix or a longer text
    // each fail.
    EXPECT_TRUE(same_text(field, "pw", 2));
    EXPECT_FALSE(same_text(field, "pw\0junk", 7));
    EXPECT_FALSE(same_text(field, "p", 1));
    EXPECT_FALSE(same_text(field, "pwj", 3));
    const uint8_t full[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                              '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    // A field filled to its end with no NUL has size 16, so a 17-byte text fails.
    const Field whole = field_of(full);
    EXPECT_TRUE(same_text(whole, "0123456789abcdef", 16));
    EXPECT_FALSE(same_text(whole, "0123456789abcdefX", 17));
}

// The limit over a simulated clock: an attacker who tries once a second, from one key.
struct Tally {
    std::vector<int64_t> admitted;
};

// One attempt per simulated second in [from, until); each admitted check is settled as failed,
// refused seconds are skipped, and the admitted times come out ascending.
Tally hammer(Table &table, const Key &key, int64_t from, int64_t until)
{
    Tally tally;
    for (int64_t now = from; now < until; ++now) {
        const Admission admission = admit(table, key, now);
        if (!admission.admitted)
            continue;
        tally.admitted.push_back(now);
        settle(table, key, false);
    }
    return tally;
}

// For each admitted time t, counts the admissions in [t, t + window) and keeps the largest; with
// admissions at 0 to 4 and 19 and a window of 60 it gives 6.
size_t most_within(const std::vector<int64_t> &times, int64_t window)
{
    size_t most = 0;
    for (size_t first = 0; first < times.size(); ++first) {
        size_t count = 0;
        while (first + count < times.size() && times[first + count] < times[first] + window)
            ++count;
        most = std::max(most, count);
    }
    return most;
}

// Above 2^31 - 1, so a 32-bit signed time would overflow.
const int64_t start = 4102444800; // 2100-01-01: the limit keeps 64-bit times

TEST(GuessingLimit, AtMostTenChecksAMinuteAndFiftyADay)
{
    Table table;
    clear(table);
    const Key key = address_key("192.0.2.10");
    // A day of one attempt a second from one key.
    const Tally day = hammer(table, key, start, start + 86400);
    EXPECT_LE(most_within(day.admitted, 60), 10u);
    EXPECT_LE(day.admitted.size(), 50u);
    // The first five are free, then blocks of 15, 30, 60 s ...
    ASSERT_GE(day.admitted.size(), 8u);
    // Index 4 is the fifth admission, at start + 4; the sixth comes 15 s later, then the waits
    // double: 30, 60.
    EXPECT_EQ(day.admitted[4], start + 4);
    EXPECT_EQ(day.admitted[5], start + 4 + 15);
    EXPECT_EQ(day.admitted[6], start + 4 + 15 + 30);
    EXPECT_EQ(day.admitted[7], start + 4 + 15 + 30 + 60);
    // ... up to the cap: the last gaps are an hour.
    EXPECT_EQ(day.admitted.back() - day.admitted[day.admitted.size() - 2], block_cap_s);
}

// Fails count checks for key at now, each admitted first.
void fail_checks(Table &table, const Key &key, int count, int64_t now)
{
    // Each of count checks must be admitted before it is settled as failed.
    for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(admit(table, key, now).admitted) << i;
        settle(table, key, false);
    }
}

TEST(GuessingLimit, RefusedAttemptsNeverLengthenABlock)
{
    Table table;
    clear(table);
    const Key key = address_key("192.0.2.11");
    // Five failures at start block the key until start + 15.
    fail_checks(table, key, 5, start);
    // A thousand refusals within the block, each told the time that is left.
    for (int i = 0; i < 1000; ++i) {
        // At start + 3 the reply is 12; repeating refusals never moves the block's end, so start +
        // 15 is admitted.
        const Admission refused = admit(table, key, start + i % 15);
        ASSERT_FALSE(refused.admitted);
        EXPECT_EQ(refused.retry_after, 15 - i % 15);
    }
    EXPECT_TRUE(admit(table, key, start + 15).admitted);
}

TEST(GuessingLimit, SuccessClearsTheKey)
{
    Table table;
    clear(table);
    const Key key = address_key("192.0.2.12");
    // Four failures, then a success: settle with true clears the count, so four more failures are
    // each admitted, which five free failures in all would not allow.
    fail_checks(table, key, 4, start);
    ASSERT_TRUE(admit(table, key, start).admitted);
    settle(table, key, true);
    fail_checks(table, key, 4, start + 1);
}

TEST(GuessingLimit, OneCheckInFlightPerKey)
{
    Table table;
    clear(table);
    const Key key = address_key("192.0.2.13");
    // The first admission holds the key until it is settled.
    ASSERT_TRUE(admit(table, key, start).admitted);
    // 255 more streams at once: refused, not checked, and told to come back in a second.
    for (int i = 0; i < 255; ++i) {
        const Admission second = admit(table, key, start);
        EXPECT_FALSE(second.admitted);
        EXPECT_EQ(second.retry_after, 1);
    }
    settle(table, key, false);
    // One failure so far, so the key is admitted again; this check is left unsettled.
    EXPECT_TRUE(admit(table, key, start).admitted);
    // A check whose program was killed does not hold its key for good.
    EXPECT_FALSE(admit(table, key, start + in_flight_limit_s - 1).admitted);
    EXPECT_TRUE(admit(table, key, start + in_flight_limit_s).admitted);
}

TEST(GuessingLimit, KeysAreAddressesIpv6PrefixesAndDevices)
{
    struct Same {
        const char *a, *b;
        bool same;
    };
    // Pairs: an IPv4-mapped IPv6 address equals its IPv4 form; IPv6 addresses sharing their first
    // 64 bits share a key; unparsable text and the empty text share one key.
    const Same pairs[] = {
        {"192.0.2.1", "192.0.2.1", true},
        {"192.0.2.1", "192.0.2.2", false},
        {"192.0.2.1", "::ffff:192.0.2.1", true},
        {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:ffff", true},
        {"2001:db8:1:2::1", "2001:db8:1:3::1", false},
        {"not an address", "", true},
        {"not an address", "192.0.2.1", false},
    };
    for (const Same &pair : pairs) {
        const Key a = address_key(pair.a), b = address_key(pair.b);
        EXPECT_EQ(a.kind == b.kind && memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0, pair.same)
            << pair.a << " " << pair.b;
    }

    // An address blocked by a guesser: the owner's device cookie there is counted apart.
    Table table;
    clear(table);
    const Key address = address_key("2001:db8:1:2::1");
    const Key neighbour = address_key("2001:db8:1:2::99");
    // Five failures from one IPv6 address block its whole 64-bit prefix, so the neighbour at start
    // + 1 is refused while a device key is admitted.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(admit(table, address, start).admitted);
        settle(table, address, false);
    }
    EXPECT_FALSE(admit(table, neighbour, start + 1).admitted);
    const uint8_t id[16] = {1, 2, 3};
    EXPECT_TRUE(admit(table, device_key(id), start + 1).admitted);
}

TEST(GuessingLimit, GlobalCeilingForAddressesAndAnotherForDevices)
{
    Table table;
    clear(table);
    // ceiling different addresses, one a second, each failing once: no key passes its free
    // failures, so only the global ceiling can refuse the next.
    for (unsigned i = 0; i < ceiling; ++i) {
        const Key key = address_key(("198.51.100." + std::to_string(i)).c_str());
        ASSERT_TRUE(admit(table, key, start + i).admitted) << i;
        settle(table, key, false);
    }
    // The window counts from the first check at start, so the refusal asks for ceiling_window_s -
    // ceiling more seconds.
    const Admission over = admit(table, address_key("203.0.113.1"), start + ceiling);
    EXPECT_FALSE(over.admitted);
    EXPECT_EQ(over.retry_after, ceiling_window_s - ceiling);
    const uint8_t id[16] = {9};
    EXPECT_TRUE(admit(table, device_key(id), start + ceiling).admitted);
    EXPECT_TRUE(admit(table, address_key("203.0.113.1"), start + ceiling_window_s).admitted);
}

TEST(GuessingLimit, AFullTableEvictsTheOldestUnblockedEntry)
{
    Table table;
    clear(table);
    // Entry i was last used at start - i, so a higher index has gone unused longer; every entry is
    // blocked until start + 100.
    for (size_t i = 0; i < table_entries; ++i) {
        Entry &entry = table.entries[i];
        entry.kind = KeyKind::ipv4;
        entry.key[3] = static_cast<uint8_t>(i);
        entry.failures = free_failures;
        entry.blocked_until = start + 100;
        entry.last_used = start - static_cast<int64_t>(i);
    }
    // Every entry blocked: a new key is refused rather than let in by forgetting one.
    const Key newcomer = address_key("203.0.113.7");
    const Admission refused = admit(table, newcomer, start);
    EXPECT_FALSE(refused.admitted);
    EXPECT_EQ(refused.retry_after, 100);
    // The owner's device cookie still gets an entry: the address unused longest gives way.
    const uint8_t id[16] = {5};
    // The device takes the last entry, the one unused longest, although it is blocked.
    ASSERT_TRUE(admit(table, device_key(id), start).admitted);
    EXPECT_EQ(table.entries[table_entries - 1].kind, KeyKind::device);
    // Two blocks end: the one unused longer goes.
    table.entries[7].blocked_until = start;
    table.entries[9].blocked_until = start;
    ASSERT_TRUE(admit(table, newcomer, start + 1).admitted);
    EXPECT_EQ(table.entries[9].key[0], 203);
    EXPECT_EQ(table.entries[7].key[3], 7);
}

// The state file in a directory of the test's own tmpfs.
class StateFile : public testing::Test {
protected:
    void SetUp() override
    {
        // session_dir creates the directory in the harness's tmpfs; GuessFile::open takes a
        // descriptor of that directory.
        dir_path = endpoints::session_dir();
        dir = open(dir_path.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(dir, 0);
    }
    void TearDown() override { close(dir); }
    std::string path(const char *name) const { return dir_path + "/" + name; }
    std::string dir_path;
    int dir = -1;
};

TEST_F(StateFile, OutlivesTheProcessThatWroteIt)
{
    const Key key = address_key("192.0.2.20");
    {
        // The first GuessFile is closed at the end of its scope, before a second one reads the
        // file back.
        GuessFile file;
        ASSERT_TRUE(file.open(dir)) << file.problem();
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(admit(file.table, key, start).admitted);
            settle(file.table, key, false);
        }
        ASSERT_TRUE(file.save());
    }
    struct stat status;
    ASSERT_EQ(stat(path("guesses").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    GuessFile again;
    ASSERT_TRUE(again.open(dir)) << again.problem();
    // The block from five failures at start was restored from the file, so start + 1 is refused.
    EXPECT_FALSE(admit(again.table, key, start + 1).admitted);
}

TEST_F(StateFile, AnythingButTheTableFailsClosed)
{
    {
        GuessFile file;
        ASSERT_TRUE(file.open(dir));
        ASSERT_TRUE(file.save());
    }
    // A saved empty table gives the reference bytes; its size equals sizeof(Table), so the file
    // holds the table exactly.
    const std::string good = harness::read_file(path("guesses"));
    ASSERT_EQ(good.size(), sizeof(Table));
    std::string flipped = good;
    flipped[100] = static_cast<char>(flipped[100] ^ 1);
    const std::string outside = path("outside");
    harness::write_file(outside, "not to be touched");

    struct Planted {
        const char *name;
        std::function<void()> plant;
    };
    // Each case leaves something other than an intact table at the file's name: a wrong size, one
    // changed bit, a symlink to a file outside, a FIFO or a directory.
    const Planted cases[] = {
        {"Short", [&] { harness::write_file(path("guesses"), good.substr(0, good.size() - 1)); }},
        {"Long", [&] { harness::write_file(path("guesses"), good + "x"); }},
        {"Empty", [&] { harness::write_file(path("guesses"), ""); }},
        {"OneBitFlipped", [&] { harness::write_file(path("guesses"), flipped); }},
        {"Symlink", [&] { ASSERT_EQ(symlink(outside.c_str(), path("guesses").c_str()), 0); }},
        {"Fifo", [&] { ASSERT_EQ(mkfifo(path("guesses").c_str(), 0600), 0); }},
        {"Directory", [&] { ASSERT_EQ(mkdir(path("guesses").c_str(), 0700), 0); }},
    };
    for (const Planted &c : cases) {
        SCOPED_TRACE(c.name);
        // unlink and rmdir clear whatever the previous case left; the one that does not match the
        // kind of file simply fails.
        unlink(path("guesses").c_str());
        rmdir(path("guesses").c_str());
        c.plant();
        GuessFile file;
        // Every case must fail to open and give a reason, and the symlink's target must be left
        // unchanged.
        EXPECT_FALSE(file.open(dir));
        EXPECT_NE(file.problem(), nullptr);
        EXPECT_EQ(harness::read_file(outside), "not to be touched");
    }
}

} // namespace
