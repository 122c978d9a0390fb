// storectl: the record inspector for integrators. Shows, sets and watches the fields of the
// three shared records by their member names, posts operations into the mailbox and lays the
// records out. It attaches and locks exactly as the programs do; it is no CGI program and is
// installed where the web server cannot reach it.
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <strings.h>
#include <vector>

#include "fields.h"
#include "request.h"
#include "utf8.h"
#include "sharememory.h"

namespace {

using storectl::Fault;
using storectl::Kind;
using storectl::Member;
using storectl::Place;
using storectl::Type;
using storectl::type_of;

// Exit statuses besides 0.
constexpr int status_store = 1;   // the records could not be attached, or a lock was lost
constexpr int status_refused = 2; // usage, path or value refused; nothing was written
constexpr int status_gave_up = 3; // the mailbox stayed busy past the store's bound
constexpr int status_failed = 4;  // the receiver daemon answered the operation with OP_FAILED

// Pause between two reads in watch. A field that changes and changes back within one pause
// produces no line.
constexpr long watch_interval_ms = 200;

// Printed whole only for --help, -h or help. Every other misuse prints just the one-line hint from
// usage_hint.
const char help_text[] = R"(storectl: the receiver's shared records, by the names of their members.

  storectl show RECORD [PATH]           print a record, a sub-record or a field as JSON
      storectl show config TUNNEX
      storectl show monitor OperateEntry
  storectl set RECORD PATH=VALUE...     write fields, all in one hold of the record's lock
      storectl set config TUNNEX.domain=base.example.net TUNNEX.enable=1
      storectl set monitor UpgradeProgress=42.5
  storectl post OPERATION [--wait]      post an operation into the mailbox and print the mailbox
      storectl post ENTRY_TUNNEX_OP --wait
      storectl post 64
  storectl watch RECORD [PATH]          print one JSON line per changed field until Ctrl-C
      storectl watch monitor op
  storectl layout RECORD [PATH]         print every member's path, offset, size and type
      storectl layout config TUNNEX
  storectl --help                       this text

RECORD is config, monitor or gnss.

PATH names members of the record types as declared, joined by dots, with [i] for an array
element: TUNNEX.domain, RecConf[1].RecFolderName, SourceTable[3], op.OperateEntry. A path may
also begin with a member name that occurs once in the whole record, at any depth: OperateEntry
is op.OperateEntry, msg_header.lat in gnss is K418.msg_header.lat. `storectl layout RECORD`
lists every path.

Values in JSON: numbers as numbers (a float or double that is not finite as "NaN", "Infinity"
or "-Infinity"); texts as strings, cut at their first NUL, with every byte that is not UTF-8
shown as U+FFFD; byte arrays that hold no text (BT.addr, reserved, the binary messages
K418B, BESTPOSB, TIMEB, PSRDOPB) as lower-case hex; arrays as arrays; records as objects.
In layout, "char[n]" is a text and "uint8_t[n]" a byte array, whatever the declared element.

VALUE is a decimal number for a number field (in the range of its type), a text for a text
field (stored with a NUL after it, the rest of the field kept, so at most n-1 bytes), or
exactly 2n hex digits for a byte array. set writes only the named bytes and posts nothing:
announce a configuration change with post. When any assignment is refused, none is written.

post takes an OPERATE_ENTRY name (any case) or a number from 0 to 255, and posts it the way
the programs do: it waits, within the store's bound, while another operation is in the
mailbox. --wait then waits, within the same bound, for the receiver daemon to finish it.
It prints the mailbox: { "OperateEntry", "OperateState", "operation", "state" }.

watch reads the record (or PATH's part of it) once every 200 ms and prints
{ "t": seconds since 1970, "path", "old", "new" } for every field that changed, array
elements one by one; a change undone before the next read is not seen. SIGINT or SIGTERM
ends it.

Exit status: 0 done; 1 the records could not be attached or a lock was lost (the message
names the record); 2 usage, path or value refused, nothing written; 3 the mailbox stayed busy,
or the operation was not finished, within the store's bound; 4 the daemon answered OP_FAILED.
)";

// Goes to stderr on each usage error. Every caller then returns status_refused.
void usage_hint()
{
    fputs("usage: storectl show|set|post|watch|layout ... (storectl --help tells more)\n", stderr);
}

// Ties a record name typed on the command line to two things: the share value that picks the lock
// and mapping, and the type table that drives every path lookup, dump and write.
struct Record {
    const char *name;
    SHARE_RECORD share;
    const Type *type;
};

// In SHARE_RECORD order.
const Record records[] = {
    {"config", SHARE_CONFIG, &type_of<ReceiverConfig>},
    {"monitor", SHARE_MONITOR, &type_of<ReceiverMonitor>},
    {"gnss", SHARE_GNSS, &type_of<GNSSInfo>},
};

// The match is exact and case-sensitive. A miss is reported here, so callers only add the usage
// hint and return status_refused.
const Record *record_named(const char *name)
{
    for (const Record &record : records)
        if (strcmp(record.name, name) == 0)
            return &record;
    fprintf(stderr, "storectl: no record named \"%s\": config, monitor or gnss\n", name);
    return nullptr;
}

// The shape of a type as C declares it, except that texts are char whatever their element.
std::string type_name(const Type &type)
{
    // Peels array levels from the outermost in, collecting each count, then appends the leaf's
    // size for texts and byte arrays. An array of 4 of a 16-byte text gives "char[4][16]"; an
    // array of 3 of a leaf named int32_t gives "int32_t[3]".
    std::string dimensions;
    const Type *inner = &type;
    for (; inner->kind == Kind::array; inner = inner->element)
        dimensions += "[" + std::to_string(inner->count) + "]";
    if (inner->kind == Kind::text)
        return "char" + dimensions + "[" + std::to_string(inner->size) + "]";
    if (inner->kind == Kind::bytes)
        return "uint8_t" + dimensions + "[" + std::to_string(inner->size) + "]";
    return inner->name + dimensions;
}

// A field found by its path: where it lies in its record and what it holds.
struct Field {
    // Offset from the start of the record, not from the enclosing member. The path is the full
    // one, after a unique-name path has been expanded.
    std::string path;
    uint32_t offset;
    const Type *type;
};

// Every member at every depth, and every element of an array of records, in record order.
template <typename Visit>
void walk_members(const Type &type, uint32_t offset, std::string &path, Visit &visit)
{
    // A root call passes an empty path, so the whole record is not listed as an entry of its own.
    // A named starting field, as layout passes, is listed first.
    if (!path.empty())
        visit(path, offset, type);
    // Each name is appended and then cut back to this length after the recursion. One string thus
    // serves every level without a copy per level.
    const size_t length = path.size();
    if (type.kind == Kind::record) {
        for (uint32_t i = 0; i < type.member_count; ++i) {
            const Member &item = type.members[i];
            path += (length == 0 ? "" : ".") + std::string(item.name);
            walk_members(*item.type, offset + item.offset, path, visit);
            path.resize(length);
        }
    } else if (type.kind == Kind::array && type.element->kind == Kind::record) {
        for (uint32_t i = 0; i < type.count; ++i) {
            path += "[" + std::to_string(i) + "]";
            // Element i lies i whole element sizes past the array's start. Element 2 of an array
            // of 40-byte records at offset 100 begins at 180.
            walk_members(*type.element, offset + i * type.element->size, path, visit);
            path.resize(length);
        }
    }
}

// Every value a change is reported for: numbers, texts, byte arrays, each array element.
template <typename Visit>
void walk_values(const Type &type, uint32_t offset, std::string &path, Visit &visit)
{
    // Unlike walk_members, this visits only leaves: every array element of any kind gets its own
    // visit, and records and arrays themselves get none.
    const size_t length = path.size();
    if (type.kind == Kind::record) {
        for (uint32_t i = 0; i < type.member_count; ++i) {
            const Member &item = type.members[i];
            path += (length == 0 ? "" : ".") + std::string(item.name);
            walk_values(*item.type, offset + item.offset, path, visit);
            path.resize(length);
        }
    } else if (type.kind == Kind::array) {
        for (uint32_t i = 0; i < type.count; ++i) {
            path += "[" + std::to_string(i) + "]";
            walk_values(*type.element, offset + i * type.element->size, path, visit);
            path.resize(length);
        }
    } else {
        visit(path, offset, type);
    }
}

// The paths whose last member is called name: where a path's first name is no top-level
// member, it may be the name of one member anywhere.
std::vector<std::string> paths_ending_in(const Record &record, std::string_view name)
{
    std::vector<std::string> found;
    std::string path;
    // Only candidates holding a dot are compared, so top-level members never match here. An index
    // stays part of the last segment: "x.a[2]" does not end in a. A member inside an array of
    // records yields one candidate per element.
    auto visit = [&](const std::string &candidate, uint32_t, const Type &) {
        const size_t dot = candidate.rfind('.');
        if (dot != std::string::npos && std::string_view(candidate).substr(dot + 1) == name)
            found.push_back(candidate);
    };
    walk_members(*record.type, 0, path, visit);
    return found;
}

void explain(const Record &record, const std::string &path, const Place &place)
{
    // place.consumed is the count of leading path characters that resolved. The message names that
    // prefix, or the record itself when nothing resolved.
    const std::string known = path.substr(0, place.consumed);
    const std::string where = known.empty() ? std::string(record.name) : known;
    const Type &type = *place.type;
    switch (place.fault) {
    case Fault::syntax:
        fprintf(stderr,
                "storectl: %s: bad path \"%s\": a member name or [index] must follow \"%s\"\n",
                record.name, path.c_str(), known.c_str());
        break;
    case Fault::no_member: {
        // Skips the dot after the resolved prefix. For "TUNNEX.domian" with 6 characters consumed,
        // start is 7 and name is "domian".
        const size_t start = place.consumed + (known.empty() ? 0 : 1);
        const std::string name = path.substr(start, path.find_first_of(".[", start) - start);
        if (known.empty()) {
            fprintf(stderr,
                    "storectl: %s: unknown path \"%s\": no member at any depth is called "
                    "\"%s\" (storectl layout %s lists every path)\n",
                    record.name, path.c_str(), name.c_str(), record.name);
            break;
        }
        // Lists the members of the type where the lookup stopped, so the user sees what was valid
        // at that depth.
        std::string members;
        for (uint32_t i = 0; i < type.member_count; ++i)
            members += (i == 0 ? "" : ", ") + std::string(type.members[i].name);
        fprintf(stderr,
                "storectl: %s: unknown path \"%s\": %s has no member \"%s\" (members: %s)\n",
                record.name, path.c_str(), where.c_str(), name.c_str(), members.c_str());
        break;
    }
    case Fault::not_a_record:
        fprintf(stderr, "storectl: %s: unknown path \"%s\": %s is a %s and has no members\n",
                record.name, path.c_str(), where.c_str(), type_name(type).c_str());
        break;
    case Fault::not_an_array:
        fprintf(stderr, "storectl: %s: unknown path \"%s\": %s is a %s, not an array\n",
                record.name, path.c_str(), where.c_str(), type_name(type).c_str());
        break;
    // count - 1 is the highest valid index. An array of 4 reports "from 0 to 3".
    case Fault::index_range:
        fprintf(stderr, "storectl: %s: unknown path \"%s\": the index of %s runs from 0 to %u\n",
                record.name, path.c_str(), where.c_str(), type.count - 1);
        break;
    case Fault::none:
        break;
    }
}

// The field at path, or false after a message naming the path and what it lacks.
bool find_field(const Record &record, const std::string &path, Field &field)
{
    // The path is first resolved literally from the top of the record.
    Place place = storectl::resolve(*record.type, path);
    std::string full = path;
    // The unique-name fallback is tried only when the very first name failed. A bad name deeper in
    // a valid path is reported as it stands.
    if (place.fault == Fault::no_member && place.consumed == 0) {
        // The first name ends at the first '.' or '['. For "msg_header.lat" it is "msg_header".
        const std::string_view name = std::string_view(path).substr(0, path.find_first_of(".["));
        const std::vector<std::string> found = paths_ending_in(record, name);
        if (found.size() > 1) {
            std::string some;
            for (size_t i = 0; i < found.size() && i < 4; ++i)
                some += (i == 0 ? "" : ", ") + found[i];
            fprintf(stderr,
                    "storectl: %s: path \"%s\" is ambiguous: %zu members are called %s (%s%s)\n",
                    record.name, path.c_str(), found.size(), std::string(name).c_str(),
                    some.c_str(), found.size() > 4 ? ", ..." : "");
            // Nothing is resolved when the name is ambiguous. The message shows at most four of
            // the matching paths.
            return false;
        }
        if (found.size() == 1) {
            // The rest of the typed path is kept after the found prefix. "msg_header.lat" becomes
            // "K418.msg_header" + ".lat".
            full = found[0] + path.substr(name.size());
            // Resolved again so that the remainder is checked against the real type. A bad tail
            // then still faults, and the fault is reported against the full path.
            place = storectl::resolve(*record.type, full);
        }
    }
    // With no match at all, the first resolution's fault stands. explain then says that no member
    // at any depth has the name.
    if (place.fault != Fault::none) {
        explain(record, full, place);
        return false;
    }
    field = Field{full, place.offset, place.type};
    return true;
}

// memcpy reads the value at whatever offset the field lies. The byte pointer never has to be
// aligned for the value's type.
template <typename Value> Value load(const uint8_t *at)
{
    Value value;
    memcpy(&value, at, sizeof value);
    return value;
}

int64_t load_integer(const Type &type, const uint8_t *at)
{
    const bool is_signed = type.kind == Kind::signed_int;
    // Sizes 1 and 2 are read at their width; any other size is read as four bytes. Signed kinds
    // are sign-extended into int64_t, so a byte ff shows as -1 when signed and as 255 when
    // unsigned.
    switch (type.size) {
    case 1:
        return is_signed ? load<int8_t>(at) : load<uint8_t>(at);
    case 2:
        return is_signed ? load<int16_t>(at) : load<uint16_t>(at);
    default:
        return is_signed ? load<int32_t>(at) : load<uint32_t>(at);
    }
}

// The shortest decimal that reads back as the same value, so a float 0.1 shows as 0.1.
json_object *real_json(const Type &type, const uint8_t *at)
{
    // A field whose size equals float's is taken as a float; any other size is taken as a double.
    const bool single = type.size == sizeof(float);
    const double value = single ? load<float>(at) : load<double>(at);
    if (std::isnan(value))
        return json_object_new_string("NaN");
    if (std::isinf(value))
        return json_object_new_string(value > 0 ? "Infinity" : "-Infinity");
    char text[48];
    // Tries 1 to 17 significant digits and stops at the first text that reads back to the stored
    // value. A float 0.1 stops at "0.1", because strtof of "0.1" equals the stored float.
    for (int digits = 1; digits <= 17; ++digits) {
        snprintf(text, sizeof text, "%.*g", digits, value);
        const bool same = single ? strtof(text, nullptr) == static_cast<float>(value)
                                 : strtod(text, nullptr) == value;
        if (same)
            break;
    }
    // The text becomes the serialized form, so the JSON shows exactly those digits, not json-c's
    // own formatting of the double.
    return json_object_new_double_s(value, text);
}

std::string hex_of(const uint8_t *bytes, size_t size)
{
    // High nibble first, lower case: byte 0xA5 becomes "a5".
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

json_object *value_json(const Type &type, const uint8_t *at)
{
    switch (type.kind) {
    case Kind::unsigned_int:
    case Kind::signed_int:
        return json_object_new_int64(load_integer(type, at));
    case Kind::real:
        return real_json(type, at);
    case Kind::text: {
        // The length is capped at the field's size. A 16-byte text with no NUL shows all 16 bytes,
        // and nothing past the field is read.
        const size_t length = strnlen(reinterpret_cast<const char *>(at), type.size);
        // Shown as the programs answer it: each byte that begins no character as U+FFFD.
        const std::string text = utf8::repaired({reinterpret_cast<const char *>(at), length});
        return json_object_new_string_len(text.data(), static_cast<int>(text.size()));
    }
    case Kind::bytes:
        return json_object_new_string(hex_of(at, type.size).c_str());
    case Kind::array: {
        // Each element is converted by recursion at its own offset. A record is likewise built
        // member by member at item.offset.
        json_object *array = json_object_new_array_ext(static_cast<int>(type.count));
        for (uint32_t i = 0; i < type.count; ++i)
            json_object_array_add(array, value_json(*type.element, at + i * type.element->size));
        return array;
    }
    case Kind::record: {
        json_object *object = json_object_new_object();
        for (uint32_t i = 0; i < type.member_count; ++i) {
            const Member &item = type.members[i];
            json_object_object_add(object, item.name, value_json(*item.type, at + item.offset));
        }
        return object;
    }
    }
    // Reached only for a kind that the switch does not name.
    return json_object_new_null();
}

void print_json(json_object *value, int flags)
{
    // NOSLASHESCAPE keeps "/" as it is. Without it, json-c prints it as "\/", for example in
    // folder names.
    printf("%s\n", json_object_to_json_string_ext(value, flags | JSON_C_TO_STRING_NOSLASHESCAPE));
    fflush(stdout);
}

// The record name goes into the message so the user can tell which lock failed.
int lost_lock(const Record &record)
{
    fprintf(stderr, "storectl: lost the lock of the %s record\n", record.name);
    return status_store;
}

// One copy of a field's bytes, taken in one hold of the record's lock.
bool copy_field(const Record &record, const Field &field, std::vector<uint8_t> &copy)
{
    // A null base means the lock was not taken, so nothing is copied and there is nothing to
    // unlock.
    const auto *base = static_cast<const uint8_t *>(LockShareRecord(record.share));
    if (base == nullptr)
        return false;
    // The copy is made inside the hold, so all bytes of the field come from one consistent moment.
    // A failed unlock still counts as a failure even though the copy was made.
    copy.assign(base + field.offset, base + field.offset + field.type->size);
    return UnlockShareRecord(record.share) == 0;
}

Field whole(const Record &record)
{
    // The empty path marks the record itself. Walkers then list no root entry, and watch lines
    // carry bare member paths.
    return Field{"", 0, record.type};
}

int show(const Record &record, const char *path)
{
    Field field = whole(record);
    // The path is resolved from the type tables alone, before InitShareMemory. A refused path
    // therefore never attaches the records.
    if (path != nullptr && !find_field(record, path, field))
        return status_refused;
    InitShareMemory();
    std::vector<uint8_t> copy;
    if (!copy_field(record, field, copy))
        return lost_lock(record);
    cgi::Json value(value_json(*field.type, copy.data()));
    print_json(value.get(), JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_SPACED);
    return 0;
}

int layout(const Record &record, const char *path)
{
    // layout reads only the type tables and never attaches or locks a record.
    Field field = whole(record);
    if (path != nullptr && !find_field(record, path, field))
        return status_refused;
    // One member per line, so the table greps well and still reads as one JSON array.
    const char *separator = "[\n";
    auto visit = [&](const std::string &name, uint32_t offset, const Type &type) {
        cgi::Json row(json_object_new_object());
        json_object_object_add(row.get(), "path", json_object_new_string(name.c_str()));
        json_object_object_add(row.get(), "offset", json_object_new_int64(offset));
        json_object_object_add(row.get(), "size", json_object_new_int64(type.size));
        json_object_object_add(row.get(), "type", json_object_new_string(type_name(type).c_str()));
        printf("%s%s", separator,
               json_object_to_json_string_ext(row.get(), JSON_C_TO_STRING_SPACED));
        separator = ",\n";
    };
    // A copy, because walk_members appends to its path while it works.
    std::string start = field.path;
    walk_members(*field.type, field.offset, start, visit);
    // When no row was printed, the separator still starts with '[', so the output is "[]".
    // Otherwise the open array is closed on its own line.
    printf("%s]\n", separator[0] == '[' ? "[" : "\n");
    return 0;
}

// One checked assignment: where it goes in the record and the exact bytes to copy there.
struct Write {
    uint32_t offset;
    std::string bytes;
};

// Always returns false, so each parser can refuse with a single return.
bool refuse_value(const Record &record, const Field &field, const std::string &value,
                  const char *limit)
{
    fprintf(stderr, "storectl: %s: %s: \"%s\" refused: %s\n", record.name, field.path.c_str(),
            value.c_str(), limit);
    return false;
}

// The value's bytes in host order, as the records hold them.
template <typename Value> std::string bytes_of(Value value)
{
    return std::string(reinterpret_cast<const char *>(&value), sizeof value);
}

bool integer_bytes(const Record &record, const Field &field, const std::string &value,
                   std::string &bytes)
{
    const Type &type = *field.type;
    const bool is_signed = type.kind == Kind::signed_int;
    // For int16_t, bits is 16 and the range is -32768 to 32767. For a one-byte unsigned field it
    // is 0 to 255.
    const int bits = static_cast<int>(type.size) * 8;
    const long long lowest = is_signed ? -(1LL << (bits - 1)) : 0;
    const long long highest = is_signed ? (1LL << (bits - 1)) - 1 : (1LL << bits) - 1;
    const std::string limit = type_name(type) + " takes a decimal number from " +
                              std::to_string(lowest) + " to " + std::to_string(highest);
    const char *text = value.c_str();
    char *end = nullptr;
    errno = 0;
    const long long number = strtoll(text, &end, 10);
    // The first character must be '-' or a digit. This refuses an empty value, a leading space or
    // '+', and trailing characters. errno catches numbers beyond long long.
    const bool well_formed =
        (text[0] == '-' || (text[0] >= '0' && text[0] <= '9')) && *end == '\0' && errno == 0;
    if (!well_formed || number < lowest || number > highest)
        return refuse_value(record, field, value, limit.c_str());
    // The cast keeps the low bytes in two's complement. -1 into a two-byte signed field is stored
    // as ff ff.
    switch (type.size) {
    case 1:
        bytes = bytes_of(static_cast<uint8_t>(number));
        break;
    case 2:
        bytes = bytes_of(static_cast<uint16_t>(number));
        break;
    default:
        bytes = bytes_of(static_cast<uint32_t>(number));
        break;
    }
    return true;
}

bool real_bytes(const Record &record, const Field &field, const std::string &value,
                std::string &bytes)
{
    const bool single = field.type->size == sizeof(float);
    const std::string limit = type_name(*field.type) + " takes a finite number of at most " +
                              (single ? "3.4e38" : "1.8e308") + " in size";
    const char *text = value.c_str();
    char *end = nullptr;
    errno = 0;
    const double number = strtod(text, &end);
    // Refuses an empty value, leading whitespace, trailing characters, NaN, infinities, and values
    // strtod reports as out of range.
    const bool well_formed = text[0] != '\0' && !isspace(static_cast<unsigned char>(text[0])) &&
                             *end == '\0' && std::isfinite(number) && errno != ERANGE;
    // For a float the double is also checked against FLT_MAX. "1e39" is a finite double but is
    // refused for a float field.
    if (!well_formed || (single && std::fabs(number) > FLT_MAX))
        return refuse_value(record, field, value, limit.c_str());
    bytes = single ? bytes_of(static_cast<float>(number)) : bytes_of(number);
    return true;
}

// As the programs store a text: its bytes and a NUL, the rest of the field left as it is.
bool text_bytes(const Record &record, const Field &field, const std::string &value,
                std::string &bytes)
{
    // One byte is kept for the NUL. A char[16] field takes at most 15 bytes.
    const size_t most = field.type->size - 1;
    if (value.size() > most) {
        const std::string limit = "a text of " + std::to_string(value.size()) + " bytes; " +
                                  type_name(*field.type) + " holds at most " +
                                  std::to_string(most) + " and its NUL";
        return refuse_value(record, field, value, limit.c_str());
    }
    // Only the text and its NUL are written. Bytes after the NUL keep their old values.
    bytes = value;
    bytes += '\0';
    return true;
}

bool hex_bytes(const Record &record, const Field &field, const std::string &value,
               std::string &bytes)
{
    const size_t size = field.type->size;
    const std::string limit =
        type_name(*field.type) + " takes exactly " + std::to_string(2 * size) + " hex digits";
    // Digits of either case are accepted.
    const bool all_hex = value.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    if (value.size() != 2 * size || !all_hex)
        return refuse_value(record, field, value, limit.c_str());
    bytes.clear();
    // Each pair of digits becomes one byte, in order. For a 6-byte array, "a1b2c3d4e5f6" gives a1
    // b2 c3 d4 e5 f6.
    for (size_t i = 0; i < size; ++i)
        bytes += static_cast<char>(strtoul(value.substr(2 * i, 2).c_str(), nullptr, 16));
    return true;
}

bool parse_assignment(const Record &record, const std::string &assignment, Write &write)
{
    // The split is at the first '=', so the value may itself hold '='. "TUNNEX.domain=a=b" stores
    // "a=b".
    const size_t equals = assignment.find('=');
    if (equals == std::string::npos) {
        fprintf(stderr, "storectl: \"%s\" is no PATH=VALUE assignment\n", assignment.c_str());
        return false;
    }
    Field field;
    if (!find_field(record, assignment.substr(0, equals), field))
        return false;
    const std::string value = assignment.substr(equals + 1);
    // The offset is set before the value is checked. A refused Write is never used, because set
    // returns at once.
    write.offset = field.offset;
    switch (field.type->kind) {
    case Kind::unsigned_int:
    case Kind::signed_int:
        return integer_bytes(record, field, value, write.bytes);
    case Kind::real:
        return real_bytes(record, field, value, write.bytes);
    case Kind::text:
        return text_bytes(record, field, value, write.bytes);
    case Kind::bytes:
        return hex_bytes(record, field, value, write.bytes);
    case Kind::array:
    case Kind::record:
        break;
    }
    fprintf(stderr, "storectl: %s: %s is a %s: set its fields one by one\n", record.name,
            field.path.c_str(), type_name(*field.type).c_str());
    return false;
}

int set(const Record &record, int count, char **assignments)
{
    if (count == 0) {
        usage_hint();
        return status_refused;
    }
    // Every assignment is parsed and checked before the records are attached. One refusal returns
    // before anything is locked or written.
    std::vector<Write> writes(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        if (!parse_assignment(record, assignments[i], writes[static_cast<size_t>(i)]))
            return status_refused;
    InitShareMemory();
    // All writes are made under this one hold, so a reader never sees part of them.
    auto *base = static_cast<uint8_t *>(LockShareRecord(record.share));
    if (base == nullptr)
        return lost_lock(record);
    // Applied in argument order. When two assignments name the same bytes, the later one wins.
    for (const Write &write : writes)
        memcpy(base + write.offset, write.bytes.data(), write.bytes.size());
    if (UnlockShareRecord(record.share) != 0)
        return lost_lock(record);
    return 0;
}

// Stringizes its argument: NAMED(OP_EXE) becomes {"OP_EXE", OP_EXE}.
#define NAMED(value) \
    { \
#value, value \
    }

struct Operation {
    const char *name;
    int value;
};

// The store's own table of operations, so a new one is named here without a second list.
#define OPERATION_ROW(name, value) {#name, value},
// OPERATE_ENTRIES expands OPERATION_ROW once for each entry, giving one row of name and value per
// entry.
const Operation operations[] = {OPERATE_ENTRIES(OPERATION_ROW)};
#undef OPERATION_ROW

const Operation states[] = {
    NAMED(OP_FAILED), NAMED(OP_COMPLETE), NAMED(OP_ENABLE), NAMED(OP_EXE), NAMED(OP_SUCCESS),
};

#undef NAMED

// Returns the first row with the value, or nullptr when no row has it. json-c adds nullptr as a
// JSON null.
template <size_t count> json_object *name_json(const Operation (&table)[count], int value)
{
    for (const Operation &item : table)
        if (item.value == value)
            return json_object_new_string(item.name);
    return nullptr;
}

bool operation_named(const char *text, int &value)
{
    // Names are tried first, ignoring case, so "entry_tunnex_op" is accepted.
    for (const Operation &item : operations) {
        if (strcasecmp(item.name, text) == 0) {
            value = item.value;
            return true;
        }
    }
    char *end = nullptr;
    errno = 0;
    const long number = strtol(text, &end, 10);
    // A leading digit is required, which refuses signs and spaces. "64" posts 64; "256" and "0x40"
    // are refused.
    if (text[0] >= '0' && text[0] <= '9' && *end == '\0' && errno == 0 && number <= UINT8_MAX) {
        value = static_cast<int>(number);
        return true;
    }
    fprintf(stderr,
            "storectl: no operation \"%s\": an OPERATE_ENTRY name such as ENTRY_TUNNEX_OP, "
            "or a number from 0 to 255\n",
            text);
    return false;
}

long long monotonic_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The monotonic clock makes the reported waits unaffected by changes to the wall clock.
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// The mailbox as post reports it, read in one hold; false when its lock was lost.
bool print_mailbox(Operate &mailbox)
{
    // A nonzero answer means the mailbox could not be read, and the caller reports a lost lock.
    if (GetMonitorOperate(&mailbox) != 0)
        return false;
    cgi::Json out(json_object_new_object());
    json_object_object_add(out.get(), "OperateEntry", json_object_new_int(mailbox.OperateEntry));
    json_object_object_add(out.get(), "OperateState", json_object_new_int(mailbox.OperateState));
    json_object_object_add(out.get(), "operation", name_json(operations, mailbox.OperateEntry));
    json_object_object_add(out.get(), "state", name_json(states, mailbox.OperateState));
    print_json(out.get(), JSON_C_TO_STRING_SPACED);
    return true;
}

int post(int count, char **words)
{
    const char *name = nullptr;
    bool wait = false;
    // --wait may stand anywhere. A second operation word sets name to "", which ends in the usage
    // hint.
    for (int i = 0; i < count; ++i) {
        if (strcmp(words[i], "--wait") == 0)
            wait = true;
        else if (name == nullptr)
            name = words[i];
        else
            name = "";
    }
    int operation = 0;
    if (name == nullptr || name[0] == '\0') {
        usage_hint();
        return status_refused;
    }
    if (!operation_named(name, operation))
        return status_refused;

    // Indexes the table by the enum value, which relies on records being kept in SHARE_RECORD
    // order.
    const Record &monitor = records[SHARE_MONITOR];
    InitShareMemory();
    // The lost-lock count is sampled before posting. Any rise afterwards means a lock was lost
    // during the post or the wait.
    const unsigned lost = ShareMemoryLocksLost();
    const long long start_ms = monotonic_ms();
    Operate mailbox{};
    // A nonzero answer means nothing was posted within the store's bound.
    if (PostMonitorOperate(static_cast<OPERATE_ENTRY>(operation)) != 0) {
        // The mailbox is printed so the user can see which operation held it.
        if (ShareMemoryLocksLost() != lost || !print_mailbox(mailbox))
            return lost_lock(monitor);
        fprintf(stderr, "storectl: the mailbox stayed busy for %lld ms; nothing was posted\n",
                monotonic_ms() - start_ms);
        return status_gave_up;
    }
    const long long posted_ms = monotonic_ms();
    // Without --wait the answer is taken as finished at once.
    const bool finished = !wait || WaitMonitorOperateIdle() == 0;
    if (ShareMemoryLocksLost() != lost)
        return lost_lock(monitor);
    if (!print_mailbox(mailbox))
        return lost_lock(monitor);
    if (!finished) {
        fprintf(stderr, "storectl: posted, but the receiver daemon did not finish within %lld ms\n",
                monotonic_ms() - posted_ms);
        return status_gave_up;
    }
    // Without --wait the state is not judged. Exit 0 means only that the operation was posted.
    if (!wait)
        return 0;
    if (mailbox.OperateState == OP_FAILED) {
        fprintf(stderr, "storectl: the receiver daemon answered OP_FAILED\n");
        return status_failed;
    }
    // OP_EXE after the wait means a new operation already occupies the mailbox, so this
    // operation's outcome is gone.
    if (mailbox.OperateState == OP_EXE) {
        fprintf(stderr, "storectl: the operation finished, but another was posted before its "
                        "outcome could be read\n");
        return status_gave_up;
    }
    return 0;
}

// Set by the handler and read between reads in watch.
volatile sig_atomic_t stopping = 0;

void on_stop(int)
{
    stopping = 1;
}

// Without SA_RESTART, so the pause between two reads ends at once.
void stop_on(int signal_number)
{
    // The empty sa_flags leave out SA_RESTART, so nanosleep returns when a signal arrives.
    struct sigaction action = {};
    action.sa_handler = on_stop;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
}

void report_changes(const Field &field, const std::vector<uint8_t> &before,
                    const std::vector<uint8_t> &after)
{
    // The time is read once per call, so every line from one read carries the same "t", with
    // milliseconds as three digits.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    char seconds[32];
    snprintf(seconds, sizeof seconds, "%lld.%03ld", static_cast<long long>(now.tv_sec),
             now.tv_nsec / 1000000);
    std::string path = field.path;
    // Only leaves whose bytes differ produce a line. Equal bytes are skipped without converting
    // them to JSON.
    auto visit = [&](const std::string &name, uint32_t offset, const Type &type) {
        if (memcmp(before.data() + offset, after.data() + offset, type.size) == 0)
            return;
        cgi::Json line(json_object_new_object());
        json_object_object_add(line.get(), "t", json_object_new_double_s(atof(seconds), seconds));
        json_object_object_add(line.get(), "path", json_object_new_string(name.c_str()));
        json_object_object_add(line.get(), "old", value_json(type, before.data() + offset));
        json_object_object_add(line.get(), "new", value_json(type, after.data() + offset));
        print_json(line.get(), JSON_C_TO_STRING_SPACED);
    };
    // Starts at offset 0 because before and after hold only the field's own bytes. The paths still
    // begin with the field's path.
    walk_values(*field.type, 0, path, visit);
}

int watch(const Record &record, const char *path)
{
    Field field = whole(record);
    if (path != nullptr && !find_field(record, path, field))
        return status_refused;
    stop_on(SIGINT);
    stop_on(SIGTERM);
    InitShareMemory();
    std::vector<uint8_t> last, now;
    // The first copy is only a baseline, so the starting state prints nothing.
    if (!copy_field(record, field, last))
        return lost_lock(record);
    while (!stopping) {
        timespec pause = {0, watch_interval_ms * 1000000L};
        // A stop signal cuts the pause short, and the check just after it ends the loop without
        // another read.
        nanosleep(&pause, nullptr);
        if (stopping)
            break;
        if (!copy_field(record, field, now))
            return stopping ? 0 : lost_lock(record);
        // The whole copies are compared first, so an unchanged read costs one comparison and no
        // walk.
        if (now != last)
            report_changes(field, last, now);
        // Swapping buffers makes this read the next baseline without a copy.
        last.swap(now);
    }
    return 0;
}

using Command = int (*)(const Record &, const char *);

// Binds a command word to a handler that takes a record and an optional path.
struct Named {
    const char *name;
    Command command;
};

// The commands that take RECORD and at most one PATH.
const Named record_commands[] = {{"show", show}, {"watch", watch}, {"layout", layout}};

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        usage_hint();
        return status_refused;
    }
    const char *command = argv[1];
    if (strcmp(command, "--help") == 0 || strcmp(command, "-h") == 0 ||
        strcmp(command, "help") == 0) {
        fputs(help_text, stdout);
        return 0;
    }
    // post is dispatched before any record lookup, because it names an operation, not a record.
    if (strcmp(command, "post") == 0)
        return post(argc - 2, argv + 2);
    // record_named already prints why the name was refused. The branches below only add the hint.
    const Record *record = argc > 2 ? record_named(argv[2]) : nullptr;
    if (strcmp(command, "set") == 0) {
        if (record == nullptr) {
            usage_hint();
            return status_refused;
        }
        return set(*record, argc - 3, argv + 3);
    }
    for (const Named &named : record_commands) {
        if (strcmp(command, named.name) != 0)
            continue;
        // More than one PATH is refused. argv[3], when present, is the PATH.
        if (record == nullptr || argc > 4) {
            usage_hint();
            return status_refused;
        }
        return named.command(*record, argc > 3 ? argv[3] : nullptr);
    }
    // Reached for any word that is not a known command.
    fprintf(stderr, "storectl: no command \"%s\"\n", command);
    usage_hint();
    return status_refused;
}
