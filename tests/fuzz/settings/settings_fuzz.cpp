// The JSON handling of the programs that parse a request: the settings protocol (tunnex, ddns,
// portvia), ins, credset and stationmark. Each program's own work runs in this process against
// a store of its own, and a daemon stand-in thread takes the operations it posts.
//
// Input: the program's name, a line feed, the request body. A zero byte ends the body, as it
// does for the frame; the bytes after it are what the program's own fields hold beforehand.
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fuzz.h"
#include "programs.h"
#include "request.h"
#include "rules.h"
#include "sharememory.h"

// Reset to zero before each request and copied into Run.pauses after it; only this file's sleep
// raises it, once per call.
unsigned settings_fuzz::ins_pauses = 0;

// ins pauses one second between writing a change and posting it, for the device's daemon. The
// daemon stand-in needs no such pause: this process's sleep counts it instead, which keeps the
// fuzzer fast. Nothing else in the programs or the store sleeps by the second.
extern "C" unsigned int sleep(unsigned int)
{
    ++settings_fuzz::ins_pauses;
    return 0;
}

namespace {

constexpr size_t config_size = sizeof(ReceiverConfig);
using Record = std::vector<uint8_t>;

// A byte range of the configuration record; lay_records fills a program's own spans from the
// input, and check_record masks them out.
struct Span {
    size_t offset;
    size_t size;
};

// A text field of the configuration record and the key that carries it.
struct Text {
    const char *key;
    size_t offset;
    size_t size;
    bool terminated; // a stored text always ends within its field
};

// A text field as the program declares its key: its longest text, and a NUL after it when the
// field is terminated.
Text declared(const cgi::Program &program, const char *key, size_t offset, bool terminated)
{
    // Finds the key by name among the program's declared keys. The size is the declared longest
    // text, plus one for the NUL when terminated, so a terminated key with most 31 gets 32 bytes.
    // A key the program does not declare fails the requirement with its name.
    for (size_t i = 0; i < program.keys.count; ++i)
        if (strcmp(program.keys.keys[i].name, key) == 0)
            return {key, offset,
                    static_cast<size_t>(program.keys.keys[i].most) + (terminated ? 1 : 0),
                    terminated};
    fuzz::require(false, std::string("a declared key ") + key);
    return {};
}

// Chosen when its key is present (the query, last, has none).
struct Branch {
    const char *key;
    // When true, a key present with a JSON null counts as absent, so branch_for passes over this
    // branch.
    bool null_is_absent;
    // The exact comma-separated member list that check_answer compares with keys_of's text; an
    // empty list means the answer has no members.
    const char *answer_keys;
    // Whether the branch may write the record and post; false marks the query, which must change
    // and post nothing.
    bool changes;
};

struct Run;

struct Program {
    const char *name;
    const cgi::Program *program;
    // The only configuration bytes the program may change; lay_records fills them from the input's
    // stored bytes in this order.
    std::vector<Span> own;
    OPERATE_ENTRY operation; // ENTRY_NULL_OP: tells the daemon nothing
    // Tried in order by branch_for; each program's list ends with a key-less query branch that
    // takes every request the others don't.
    std::vector<Branch> branches;
    std::vector<Text> texts;
    void (*check)(const Run &run); // what this program adds, or null
};

struct Taken {
    int operation;
    Record config;
};

// What one request did.
struct Run {
    const Program &program;
    const Branch &branch;
    json_object *request;
    json_object *answer;
    // before is copied right after lay_records; after is copied once the answer is made and the
    // mailbox is idle.
    Record before, after;
    std::vector<Taken> taken;
    // How many times sleep ran during the request; check_ins expects 0 for a query and 1 for a
    // change.
    unsigned pauses;

    const uint8_t *was(size_t offset) const { return before.data() + offset; }
    const uint8_t *is(size_t offset) const { return after.data() + offset; }
    bool changed(size_t offset, size_t size) const
    {
        return memcmp(was(offset), is(offset), size) != 0;
    }
    // True when any owned span differs; check_record uses it to tell a kept change from none.
    bool own_changed() const
    {
        for (const Span &span : program.own)
            if (changed(span.offset, span.size))
                return true;
        return false;
    }
};

// Yields nullptr both for a missing key and for a member whose value is JSON null, since json-c
// hands back a null pointer for null; callers treat the two alike.
json_object *member(json_object *object, const char *key)
{
    json_object *value = nullptr;
    return json_object_object_get_ex(object, key, &value) ? value : nullptr;
}

// Reads up to the first NUL or size bytes, whichever comes first, so a full unterminated 16-byte
// field gives 16 characters.
std::string text_of(const uint8_t *field, size_t size)
{
    const char *text = reinterpret_cast<const char *>(field);
    return {text, strnlen(text, size)};
}

// A decoder of its own, so the frame's UTF-8 code is not checked against itself.
bool valid_utf8(const std::string &text)
{
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        // The lead byte sets the length: below 0x80 one byte, 110xxxxx two, 1110xxxx three,
        // 11110xxx four; a continuation byte or 0xF8 and above as a lead is invalid.
        size_t size = lead < 0x80       ? 1
                      : lead >> 5 == 6  ? 2
                      : lead >> 4 == 14 ? 3
                      : lead >> 3 == 30 ? 4
                                        : 0;
        if (size == 0 || i + size > text.size())
            return false;
        // 0x7F >> size keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
        // four.
        uint32_t code = size == 1 ? lead : lead & (0x7F >> size);
        for (size_t k = 1; k < size; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            // Each following byte must be 10xxxxxx and adds six bits.
            if (next >> 6 != 2)
                return false;
            code = code << 6 | (next & 0x3F);
        }
        const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        // Rejects overlong forms, values past U+10FFFF and surrogates; for example C0 80 decodes
        // to 0, below the two-byte least of 0x80, so it fails.
        if (code < least[size] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += size;
    }
    return true;
}

bool answered_failure(json_object *answer)
{
    // A failure is either the string "failed" or the integer -1 in "Res"; a missing Res or any
    // other value counts as no failure.
    json_object *result = member(answer, "Res");
    if (json_object_is_type(result, json_type_string))
        return strcmp(json_object_get_string(result), "failed") == 0;
    return json_object_is_type(result, json_type_int) && json_object_get_int(result) == -1;
}

// The daemon stand-in: takes each posted operation with the configuration as it found it,
// and moves the mailbox on at once.
class Daemon {
public:
    void start()
    {
        // The thread runs for the life of the process and is never joined; start must follow the
        // store's attachment, since the thread reads the mailbox and the configuration.
        std::thread([this] { serve(); }).detach();
    }

    std::vector<Taken> taken()
    {
        // Returns a copy taken under the lock, so the caller's list does not change while the
        // thread keeps serving.
        std::lock_guard<std::mutex> hold(mutex_);
        return taken_;
    }

    void forget()
    {
        // Called before each input so that taken() shows only that request's operations.
        std::lock_guard<std::mutex> hold(mutex_);
        taken_.clear();
    }

private:
    void serve()
    {
        // Polls the mailbox every 20 microseconds.
        const timespec pause = {0, 20000};
        for (;;) {
            Operate op = {};
            // Only a posted operation still in OP_EXE is taken; any other state or a failed read
            // leaves the mailbox alone.
            if (GetMonitorOperate(&op) == 0 && op.OperateState == OP_EXE) {
                // The copy starts as zeroes and stays so if the configuration lock fails.
                Taken taken = {op.OperateEntry, Record(config_size)};
                if (void *config = LockShareRecord(SHARE_CONFIG)) {
                    memcpy(taken.config.data(), config, config_size);
                    UnlockShareRecord(SHARE_CONFIG);
                }
                {
                    std::lock_guard<std::mutex> hold(mutex_);
                    taken_.push_back(std::move(taken));
                }
                // Success is set only after the take is listed, so once wait_idle sees the state
                // leave OP_EXE, the operation is already in taken().
                SetMonitorOperateState(OP_SUCCESS);
            }
            nanosleep(&pause, nullptr);
        }
    }

    std::mutex mutex_;
    std::vector<Taken> taken_;
};

Daemon daemon_stand_in;

// ---- what each program adds to the common checks

void check_service(const Run &run, size_t enable_at)
{
    // The enable byte as stored after the request; every branch must answer it in "State".
    const uint8_t stored = *run.is(enable_at);
    json_object *state = member(run.answer, "State");
    fuzz::require(json_object_get_int(state) == stored, "\"State\" answers the stored switch");
    if (!run.branch.changes)
        return;
    // Branch "key" is the disable and must store 0; the other changing branch, "RN", must store 1.
    fuzz::require(stored == (run.branch.key == std::string("key") ? 0 : 1),
                  "a disable stores 0, a set 1");
    // A disable leaves each text field byte for byte as it was.
    if (run.branch.key == std::string("key"))
        for (const Text &text : run.program.texts)
            fuzz::require(!run.changed(text.offset, text.size), "a disable keeps the texts");
}

constexpr size_t tunnex_at = offsetof(ReceiverConfig, TUNNEX);
constexpr size_t ddns_at = offsetof(ReceiverConfig, DDNS);
constexpr size_t portvia_at = offsetof(ReceiverConfig, PORTVIA);
constexpr size_t ins_at = offsetof(ReceiverConfig, INS);

void check_tunnex(const Run &run)
{
    check_service(run, tunnex_at + offsetof(TUNNEXConfig, enable));
    // Region numbers 1 to 7 pick codes[number - 1]; the comparison takes three bytes, the two
    // letters and the NUL after them.
    static const char *const codes[] = {"us", "eu", "au", "ap", "jp", "sa", "in"};
    const size_t region_at = tunnex_at + offsetof(TUNNEXConfig, region);
    // A query must answer a region number from 0 to 7.
    if (!run.branch.changes) {
        const int number = json_object_get_int(member(run.answer, "region"));
        fuzz::require(number >= 0 && number <= 7, "the region answers 0 to 7");
        return;
    }
    const int wanted = json_object_get_int(member(run.request, "region"));
    // For example, region 2 on the RN branch must store "eu" and its NUL; a disable, or a region
    // outside 1 to 7, must leave all four region bytes as they were.
    if (run.branch.key == std::string("RN") && wanted >= 1 && wanted <= 7)
        fuzz::require(memcmp(run.is(region_at), codes[wanted - 1], 3) == 0,
                      "a region 1 to 7 stores its code");
    else
        fuzz::require(!run.changed(region_at, 4), "any other region keeps the stored one");
}

void check_ddns(const Run &run)
{
    check_service(run, ddns_at + offsetof(DDNSConfig, enable));
}

void check_portvia(const Run &run)
{
    check_service(run, portvia_at + offsetof(PORTVIAConfig, enable));
}

// Swaps mode numbers in pairs (1 with 2, 3 with 4, 5 with 8, 6 with 7) and is its own inverse, so
// one table serves both ways: a request for 5 stores 8, and a stored 8 answers 5.
const uint8_t mode_swap[] = {0, 2, 1, 4, 3, 8, 7, 6, 5};

void check_ins(const Run &run)
{
    INSConfig was, is;
    memcpy(&was, run.was(ins_at), sizeof was);
    memcpy(&is, run.is(ins_at), sizeof is);
    // A query must not sleep, and must answer a stored mode outside 1 to 8 as 0.
    if (!run.branch.changes) {
        fuzz::require(run.pauses == 0, "a query does not pause");
        const int mode = json_object_get_int(member(run.answer, "mode"));
        fuzz::require(mode == (was.mode >= 1 && was.mode <= 8 ? mode_swap[was.mode] : 0),
                      "the query answers the stored mode in the pages' numbering");
        return;
    }
    fuzz::require(run.pauses == 1, "a change pauses once between its write and its post");
    // Only the low byte survives, so an "enable" of 257 stores 1.
    fuzz::require(is.enable ==
                      static_cast<uint8_t>(json_object_get_int(member(run.request, "enable"))),
                  "\"enable\" is stored as its low byte");
    const int mode = json_object_get_int(member(run.request, "mode"));
    fuzz::require(is.mode == (mode >= 1 && mode <= 8 ? mode_swap[mode] : was.mode),
                  "a mode 1 to 8 is stored swapped, any other keeps the stored one");
    // axial is 1 exactly when the stored mode ended up different from before, whether or not the
    // request sent a mode.
    fuzz::require(is.axial == (is.mode != was.mode), "axial tells whether the mode changed");
    // Compared as bytes, so a NaN that was stored before counts as kept.
    const bool kept = memcmp(&is.initSV, &was.initSV, sizeof is.initSV) == 0;
    // A new initSV must be positive and finite, and must equal the request's double narrowed to
    // float.
    fuzz::require(kept || (is.initSV > 0 && std::isfinite(is.initSV) &&
                           is.initSV == static_cast<float>(
                                            json_object_get_double(member(run.request, "initSV")))),
                  "initSV is kept, or the request's value as a positive finite float");
}

// The text of a request member as credset reads it: a string's own bytes, NULs inside counted.
std::string member_text(json_object *value)
{
    if (json_object_is_type(value, json_type_string))
        return {json_object_get_string(value),
                static_cast<size_t>(json_object_get_string_len(value))};
    return json_object_get_string(value);
}

void check_credset(const Run &run)
{
    // credset's query is covered by the common checks alone.
    if (!run.branch.changes)
        return;
    const size_t pawd_at = offsetof(ReceiverConfig, pawd);
    json_object *old_pass = member(run.request, "oldPass");
    json_object *name = member(run.request, "name");
    json_object *new_pass = member(run.request, "newPass");
    // If any of the three texts is missing or null, the request must be refused with Res -1, and
    // nothing else is compared.
    if (old_pass == nullptr || new_pass == nullptr || name == nullptr) {
        fuzz::require(json_object_get_int(member(run.answer, "Res")) == -1,
                      "a change without its three texts is refused");
        return;
    }
    const std::string user = member_text(name), password = member_text(new_pass);
    // The stored password is read only up to its first NUL, so an old password with a NUL inside
    // never matches.
    const bool matches = text_of(run.was(pawd_at), 16) == member_text(old_pass);
    const bool keeps_rules = login::valid_name(user.data(), user.size()) &&
                             login::valid_password(password.data(), password.size());
    // Res is 0 exactly when both conditions hold, otherwise -1.
    fuzz::require(json_object_get_int(member(run.answer, "Res")) ==
                      (matches && keeps_rules ? 0 : -1),
                  "the login changes exactly when the old password matches and the new name and "
                  "password keep the rules");
    // On success, both 16-byte fields, read up to their NUL, must equal the sent name and new
    // password in full.
    if (matches && keeps_rules)
        fuzz::require(text_of(run.is(offsetof(ReceiverConfig, user)), 16) == user &&
                          text_of(run.is(pawd_at), 16) == password,
                      "the login is stored whole");
}

// One entry for each program the input can name, each with its spans, operation, branches ending
// in the key-less query, and text fields sized from the program's own declarations. stationmark's
// change branch on "id" answers no members, and it treats a null id as absent, so such a request
// falls to the query.
const std::vector<Program> fuzzed = {
    {"tunnex",
     &::programs::tunnex,
     {{tunnex_at, sizeof(TUNNEXConfig)}},
     ENTRY_TUNNEX_OP,
     {{"key", false, "State,Res", true},
      {"RN", false, "State,Res", true},
      {nullptr, false, "RN,authtoken,region,State,Res", false}},
     {declared(::programs::tunnex, "RN", tunnex_at + offsetof(TUNNEXConfig, domain), true),
      declared(::programs::tunnex, "authtoken", tunnex_at + offsetof(TUNNEXConfig, authtoken),
               true)},
     check_tunnex},
    {"ddns",
     &::programs::ddns,
     {{ddns_at, sizeof(DDNSConfig)}},
     ENTRY_DDNS_OP,
     {{"key", false, "State,Res", true},
      {"RN", false, "State,Res", true},
      {nullptr, false, "RN,SP,username,password,State,Res", false}},
     {declared(::programs::ddns, "RN", ddns_at + offsetof(DDNSConfig, domain), true),
      declared(::programs::ddns, "SP", ddns_at + offsetof(DDNSConfig, server_name), true),
      declared(::programs::ddns, "username", ddns_at + offsetof(DDNSConfig, user_name), true),
      declared(::programs::ddns, "password", ddns_at + offsetof(DDNSConfig, password), true)},
     check_ddns},
    {"portvia",
     &::programs::portvia,
     {{portvia_at, sizeof(PORTVIAConfig)}},
     ENTRY_PORTVIA_OP,
     {{"key", false, "State,Res", true},
      {"RN", false, "State,Res", true},
      {nullptr, false, "RN,authtoken,State,Res", false}},
     {declared(::programs::portvia, "RN", portvia_at + offsetof(PORTVIAConfig, domain), true),
      declared(::programs::portvia, "authtoken", portvia_at + offsetof(PORTVIAConfig, authtoken),
               true)},
     check_portvia},
    {"ins",
     &::programs::ins,
     {{ins_at, sizeof(INSConfig)}},
     ENTRY_INS_OP,
     {{"enable", false, "Res", true}, {nullptr, false, "enable,mode,initSV,imuState,Res", false}},
     {},
     check_ins},
    {"credset",
     &::programs::credset,
     {{offsetof(ReceiverConfig, user), 16}, {offsetof(ReceiverConfig, pawd), 16}},
     ENTRY_NULL_OP,
     {{"name", false, "Res", true}, {nullptr, false, "name,Res", false}},
     {declared(::programs::credset, "name", offsetof(ReceiverConfig, user), false),
      declared(::programs::credset, "newPass", offsetof(ReceiverConfig, pawd), false)},
     check_credset},
    {"stationmark",
     &::programs::stationmark,
     {{offsetof(ReceiverConfig, StationID), 16}},
     ENTRY_SID_OP,
     {{"id", true, "", true}, {nullptr, false, "id", false}},
     {declared(::programs::stationmark, "id", offsetof(ReceiverConfig, StationID), false)},
     nullptr},
};

const Branch &branch_for(const Program &program, json_object *request)
{
    // Returns the first branch whose key is present, skipping a null value when null_is_absent.
    // The key-less query ends each list, so a request with none of the keys, or one that did not
    // parse, lands there.
    for (const Branch &branch : program.branches) {
        if (branch.key == nullptr)
            return branch;
        json_object *value = nullptr;
        if (json_object_object_get_ex(request, branch.key, &value) &&
            (value != nullptr || !branch.null_is_absent))
            return branch;
    }
    return program.branches.back();
}

// A fixed pattern around the program's fields, so a stray write shows; the fields themselves
// hold the input's bytes.
void lay_records(const Program &program, const std::string &stored)
{
    // Every byte gets i * 131 + 7 cut to a byte (7, 138, 13, ...), so check_record can see any
    // write outside the program's spans.
    auto *config = static_cast<uint8_t *>(LockShareRecord(SHARE_CONFIG));
    fuzz::require(config != nullptr, "the configuration lock");
    for (size_t i = 0; i < config_size; ++i)
        config[i] = static_cast<uint8_t>(i * 131 + 7);
    // Spans are zeroed, then filled in order from the stored bytes: credset with 20 stored bytes
    // gets all 16 in user and 4 in pawd, and the rest of pawd stays zero.
    size_t from = 0;
    for (const Span &span : program.own) {
        memset(config + span.offset, 0, span.size);
        if (from < stored.size())
            memcpy(config + span.offset, stored.data() + from,
                   std::min(span.size, stored.size() - from));
        from += span.size;
    }
    UnlockShareRecord(SHARE_CONFIG);

    auto *monitor = static_cast<uint8_t *>(LockShareRecord(SHARE_MONITOR));
    fuzz::require(monitor != nullptr, "the monitor lock");
    // The monitor record gets its own pattern, and only the mailbox is cleared, so each request
    // starts from an empty mailbox.
    for (size_t i = 0; i < sizeof(ReceiverMonitor); ++i)
        monitor[i] = static_cast<uint8_t>(i * 37 + 1);
    memset(monitor + offsetof(ReceiverMonitor, op), 0, sizeof(Operate));
    UnlockShareRecord(SHARE_MONITOR);
}

// Copies size bytes of the record under its lock; a lock that fails also fails the requirement.
Record copy_of(SHARE_RECORD which, size_t size)
{
    Record bytes(size);
    void *record = LockShareRecord(which);
    fuzz::require(record != nullptr, "a record's lock");
    memcpy(bytes.data(), record, size);
    UnlockShareRecord(which);
    return bytes;
}

bool wait_idle()
{
    // Polls about once a millisecond for up to 10000 tries, roughly ten seconds, and returns false
    // only if the state is still OP_EXE at the end.
    for (int waited_ms = 0; waited_ms < 10000; ++waited_ms) {
        if (GetMonitorOperateState() != OP_EXE)
            return true;
        const timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
    return false;
}

void check_answer(const Run &run)
{
    // The answer is printed and then parsed again strictly, so bad UTF-8 or bad JSON in the
    // printed form fails here.
    const std::string printed = fuzz::printed_answer(run.answer);
    cgi::Json parsed(fuzz::parse_strict(printed));
    fuzz::require(parsed.get() != nullptr, "the answer is valid UTF-8 JSON: " + printed);
    const std::string keys = fuzz::keys_of(parsed.get());
    // Printing must keep every member, and the members must be exactly the chosen branch's list.
    fuzz::require(keys == fuzz::keys_of(run.answer), "the printed answer keeps its members");
    fuzz::require(keys == run.branch.answer_keys, std::string("the answer has the members ") +
                                                      run.branch.answer_keys + ": " + printed);
}

void check_record(const Run &run, const Record &monitor_before, const Record &monitor_after)
{
    // The program's spans are zeroed in both copies, so the comparison covers only bytes the
    // program must not touch.
    Record outside_before = run.before, outside_after = run.after;
    for (const Span &span : run.program.own) {
        memset(outside_before.data() + span.offset, 0, span.size);
        memset(outside_after.data() + span.offset, 0, span.size);
    }
    fuzz::require(outside_before == outside_after, "only the program's own fields change");
    // The mailbox is masked the same way, as the one part of the monitor record a post may change.
    Record mailbox_before = monitor_before, mailbox_after = monitor_after;
    memset(mailbox_before.data() + offsetof(ReceiverMonitor, op), 0, sizeof(Operate));
    memset(mailbox_after.data() + offsetof(ReceiverMonitor, op), 0, sizeof(Operate));
    fuzz::require(mailbox_before == mailbox_after,
                  "of the monitor record only the mailbox changes");

    // A query must leave the owned spans alone and post nothing.
    if (!run.branch.changes)
        fuzz::require(!run.own_changed() && run.taken.empty(), "a query changes and posts nothing");
    // A program with ENTRY_NULL_OP must post nothing, and the daemon checks below do not apply to
    // it.
    if (run.program.operation == ENTRY_NULL_OP) {
        fuzz::require(run.taken.empty(), "a program without an operation posts none");
        return;
    }
    fuzz::require(!answered_failure(run.answer),
                  "with a daemon that takes every operation at once, nothing fails");
    fuzz::require(run.taken.size() <= 1, "one request posts at most one operation");
    // A change that is kept in the record, or answered as done, needs exactly one post of the
    // program's own operation. The configuration the daemon copied when it took that post must
    // equal the final record, so the write has to come before the post.
    if (run.own_changed() || (run.branch.changes && !answered_failure(run.answer))) {
        fuzz::require(run.taken.size() == 1, "a change kept or answered is announced");
        fuzz::require(run.taken[0].operation == run.program.operation, "its own operation");
        fuzz::require(run.taken[0].config == run.after,
                      "the daemon finds the change stored when it takes the operation");
    }
}

// Stored texts come from the request, cut; answered texts from the record, cut.
void check_texts(const Run &run)
{
    for (const Text &text : run.program.texts) {
        const std::string stored = text_of(run.is(text.offset), text.size);
        // In a query, a text the answer carries must be a prefix of the stored one; a member
        // missing from the answer is passed over.
        if (!run.branch.changes) {
            json_object *answered = member(run.answer, text.key);
            if (answered != nullptr)
                fuzz::require(stored.rfind(json_object_get_string(answered), 0) == 0,
                              std::string("\"") + text.key + "\" answers the stored text, cut");
            continue;
        }
        // Untouched fields need no source; every changed field must trace back to the request.
        if (!run.changed(text.offset, text.size))
            continue;
        json_object *value = member(run.request, text.key);
        // member gives nullptr for a missing or null key, so a changed field without such a value
        // fails.
        fuzz::require(value != nullptr,
                      std::string("\"") + text.key + "\" absent or null changes nothing");
        // For a non-string member this is json-c's printed form, so 12 becomes "12".
        const std::string sent = json_object_get_string(value);
        // The stored text must be a prefix of what was sent: a terminated 8-byte field given
        // "abcdefghij" may hold at most "abcdefg".
        fuzz::require(sent.rfind(stored, 0) == 0,
                      std::string("\"") + text.key + "\" is stored as its start");
        // A terminated field must keep room for its NUL, so its text must be shorter than the
        // field.
        fuzz::require(stored.size() < text.size || !text.terminated,
                      "a stored text ends within its field");
        // If the sent text is valid UTF-8, the stored cut must be too, so no character is split.
        fuzz::require(!valid_utf8(sent) || valid_utf8(stored), "a cut keeps whole characters");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // credset's own work, without the guessing limit: its state would soon refuse every check.
    setenv("LOGIN", "off", 1);
    fuzz::attach_private_store();
    void *gnss = LockShareRecord(SHARE_GNSS);
    // The GNSS record is filled once with 0x5a bytes, and every input must leave it unchanged.
    memset(gnss, 0x5a, sizeof(GNSSInfo));
    UnlockShareRecord(SHARE_GNSS);
    daemon_stand_in.start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string input(reinterpret_cast<const char *>(data), size);
    // An input without a line feed names no program; returning -1 keeps it out of libFuzzer's
    // corpus.
    const size_t name_end = input.find('\n');
    if (name_end == std::string::npos)
        return -1;
    const Program *program = nullptr;
    // The whole text before the line feed must equal a name exactly, so "ddnsx" matches none.
    for (const Program &candidate : fuzzed)
        if (input.compare(0, name_end, candidate.name) == 0)
            program = &candidate;
    if (program == nullptr)
        return -1;
    // c_str stops at the first NUL, so the body ends there or at the input's end.
    const std::string body = input.c_str() + name_end + 1;
    // The stored bytes start just past that NUL. For "ddns\n{}\0ab", the name ends at 4, the body
    // is "{}", stored_at is 8 and the stored bytes are "ab". Without a NUL, stored_at passes the
    // end and nothing is stored.
    const size_t stored_at = name_end + 1 + body.size() + 1;
    const std::string stored = stored_at < input.size() ? input.substr(stored_at) : "";

    lay_records(*program, stored);
    daemon_stand_in.forget();
    const Record before = copy_of(SHARE_CONFIG, config_size);
    const Record monitor_before = copy_of(SHARE_MONITOR, sizeof(ReceiverMonitor));
    const Record gnss_before = copy_of(SHARE_GNSS, sizeof(GNSSInfo));
    settings_fuzz::ins_pauses = 0;
    const unsigned lost = ShareMemoryLocksLost();

    cgi::Json request = cgi::parse(body.c_str());
    // The answer as the frame makes it from the work's: with the failure form when it failed.
    cgi::Json answer = cgi::answer(*program->program, {request.get()});

    fuzz::require(wait_idle(), "the daemon stand-in takes every operation");
    fuzz::require(ShareMemoryLocksLost() == lost, "no lock is lost");
    const Run run = {*program,
                     branch_for(*program, request.get()),
                     request.get(),
                     answer.get(),
                     before,
                     copy_of(SHARE_CONFIG, config_size),
                     daemon_stand_in.taken(),
                     settings_fuzz::ins_pauses};
    fuzz::require(copy_of(SHARE_GNSS, sizeof(GNSSInfo)) == gnss_before, "the GNSS record stays");
    check_answer(run);
    check_record(run, monitor_before, copy_of(SHARE_MONITOR, sizeof(ReceiverMonitor)));
    check_texts(run);
    if (program->check != nullptr)
        program->check(run);
    return 0;
}
