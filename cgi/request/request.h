/* The request frame: a program as a value, reading the CGI request, the envelope every
 * program answers in, and what a program answers when its work fails. The frame knows nothing
 * of the store: a program that uses the records hands it their attach and lost-lock count. */
#ifndef REQUEST_REQUEST_H
#define REQUEST_REQUEST_H

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <json-c/json.h>

/* The header block, printed with puts: the client receives the header, a line feed and an
 * empty line. The pages rely on it as it stands. */
#define CGI_HEADER_LINE "Content-type: application/text;charset=utf-8\n"

/* The request text: for "GET" the query string itself (not decoded, never released); for
 * "POST" at most 1025 bytes of the body, in a buffer the caller frees; otherwise null. A POST
 * without CONTENT_LENGTH, or whose buffer cannot be had, gives null too. */
char *getcgidata(FILE *fp, char *requestmethod);

namespace cgi {

/* The declared body length, by strtol's rules ("12abc" is 12, no digits is 0); false when the
 * host set no CONTENT_LENGTH. Both request readers take it from here. */
inline bool declared_length(long *length)
{
    const char *text = getenv("CONTENT_LENGTH");
    if (text == nullptr)
        return false;
    *length = strtol(text, nullptr, 10);
    return true;
}

/* Owns one json-c reference and puts it when it goes out of scope. */
class Json {
public:
    explicit Json(json_object *object = nullptr) : object_(object) {}
    Json(Json &&other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Json &operator=(Json &&other) noexcept
    {
        std::swap(object_, other.object_);
        return *this;
    }
    Json(const Json &) = delete;
    Json &operator=(const Json &) = delete;
    ~Json() { json_object_put(object_); }

    json_object *get() const { return object_; }
    /* Hands the reference over, for json-c calls that take it (object_add, array_add). */
    json_object *release() { return std::exchange(object_, nullptr); }

private:
    json_object *object_;
};

/* Where a program attaches the shared records relative to printing the header line. It
 * decides what a client sees when attaching fails: the header block and no body, or nothing. */
enum class Attach { after_header, before_header };

/* The shared records, for a program that uses them: attaching them (which exits the process
 * when it cannot), and the store's count of locks lost so far, compared around the work. */
struct Records {
    Attach order;
    void (*attach)();
    unsigned (*locks_lost)();
};

/* The header block of a program that prints it after its work: a status (0: none, the web
 * server's 200) and extra header lines, in a fixed buffer so that filling it cannot fail
 * half-way for want of memory. */
class Head {
public:
    void set_status(int code, const char *reason)
    {
        status_ = code;
        reason_ = reason;
    }
    /* Adds "NAME: VALUE\n". A line that does not fit is left out and the head is marked
     * overflowed: the frame then answers 500 rather than an answer without it. */
    void add(const char *name, const char *value);
    int status() const { return status_; }
    bool overflowed() const { return overflowed_; }
    /* The status line, the extra lines and the usual header line, then the empty line. */
    void print() const;

private:
    int status_ = 0;
    const char *reason_ = "";
    /* Only the first used_ bytes are ever read: no clearing on every program's start. */
    char lines_[768];
    size_t used_ = 0;
    bool overflowed_ = false;
};

/* The JSON type a key's value has on the wire, as the pages send it. */
enum class Type { text, number, any };

/* The bytes a text may hold. */
enum class Bytes {
    any,
    printable_but_colon, /* 0x20 to 0x7E, but ':' */
    no_control,          /* none below 0x20, nor 0x7F */
};

/* A request key a program reads, declared once: its JSON type, its limits (a text's length in
 * bytes, a number's value; most 0 means none), the bytes a text may hold, and whether a change
 * needs it. The frame looks every declared key up before the work (Request::key). */
struct Key {
    const char *name;
    Type type;
    long least = 0;
    long most = 0;
    Bytes bytes = Bytes::any;
    bool needed = false;
};

/* A declared key as the request holds it. object is null when the key is absent or JSON null;
 * text is json-c's text of the value, whatever its type (a number reads as its digits), and
 * fits tells whether that text, or the number, keeps the key's limits and bytes. */
struct Value {
    json_object *object = nullptr;
    const char *text = nullptr;
    size_t size = 0;
    bool fits = false;
};

/* The keys of a program, a table in its own source, and how the frame looks them up: made by
 * keys() below, so that a program which declares none links no lookup at all. */
struct Keys {
    const Key *keys = nullptr;
    size_t count = 0;
    void (*look_up)(const Keys &keys, json_object *request, Value *values) = nullptr;
};

/* Fills values[i] for each declared key of a request. */
void look_up(const Keys &keys, json_object *request, Value *values);

/* Room for the keys the frame looks up for one program. */
constexpr size_t max_keys = 8;

template <size_t count> constexpr Keys keys(const Key (&table)[count])
{
    static_assert(count <= max_keys, "the frame looks up at most max_keys keys");
    return {table, count, look_up};
}

/* What a program read, as its body kind has it. A json program: the request object parsed
 * from a POSTed body (null when absent, not JSON, not a POST, or not parsed at all), with its
 * declared keys looked up. An upload program: the method, and the body's stream with its
 * declared length (-1 when the host declared none), read by the work. head is the header block
 * the work fills when the program prints it after the work, else null. */
struct Request {
    json_object *object = nullptr;
    Head *head = nullptr;
    const char *method = nullptr;
    /* The client's address and the request's cookies, as the web server passed them
     * (REMOTE_ADDR, HTTP_COOKIE), or null. */
    const char *address = nullptr;
    const char *cookies = nullptr;
    FILE *body = nullptr;
    long length = -1;
    const Keys *declared = nullptr;
    const Value *values = nullptr;

    /* The declared key called name (an empty Value for a key not declared or not looked up). */
    const Value &key(const char *name) const;
};

/* What a program's work reports: done, or what failed and the record, operation or file it
 * concerns. Both texts live as long as the program (literals, the store's names). */
struct Outcome {
    const char *failed;
    const char *subject;
};

inline constexpr Outcome done = {nullptr, nullptr};

inline constexpr Outcome failure(const char *what, const char *subject)
{
    return {what, subject};
}

/* A program's own work: read keys of the request, read or change the records, add members to
 * the answer object. On a failure it leaves the result member out: the frame adds it. */
using Work = Outcome (*)(const Request &request, json_object *answer);

/* A program's failure form: the key and either a text or, when text is null, a number. When
 * the store lost a lock during the work it is the whole answer; when the work reported a
 * failure it is added to the answer the work built. */
struct Failure {
    const char *key;
    const char *text;
    int number;
};

inline constexpr Failure failed = {"Res", "failed", 0};

/* When the header block is printed: before the request is read (the pages rely on it as it
 * stands), or after the work, with the status and lines it set in the request's Head. */
enum class Header { first, after_work };

/* What a request's body is to a program: a JSON request the frame reads (at most 1025 bytes of
 * it) and parses, or an upload the work reads itself from the stream. */
enum class Body { json, upload };

/* A command line a program takes besides serving a request (the login's --sweep). */
struct Command {
    const char *option;
    int (*run)();
};

/* A program: everything the frame needs to serve it, one value in the program's own source. */
struct Program {
    const char *name;
    const Records *records; /* null: it uses none, and nothing is attached */
    Failure failure;
    Body body;
    Keys keys;
    Work work;
    Header header = Header::first;
    Command command = {nullptr, nullptr};
};

/* What the generic main runs: the program's command when the first argument is its option,
 * else one request through serve. */
int run(const Program &program, int argc, char **argv);

/* Runs one request through the whole frame: attach, header line, request, the answer, printed
 * (no line feed after it). Returns the exit status. */
int serve(const Program &program);

/* The program's answer to a request: its work's answer when done, with the failure member
 * when the work failed, the failure answer alone when the store lost a lock meanwhile. A
 * failure leaves one line on standard error: the store's for a lost lock, else
 * "PROGRAM: WHAT: SUBJECT". Null only when memory ran out. */
Json answer(const Program &program, const Request &request);

/* Whether text (size bytes) keeps a text key's limits and bytes. */
bool fits(const Key &key, const char *text, size_t size);

/* The failure answer alone, { "KEY": TEXT or NUMBER } (null when memory ran out). */
Json failure_answer(const Failure &failure);

/* Leaves the line "PROGRAM: changed WHAT" on standard error, as the store does for a record. */
void log_change(const char *what);

/* The value of a JSON text (RFC 8259: one value, whitespace around it and nothing else), or
 * null when text is null or no such text. json-c alone would also take trailing commas, single
 * quotes, comments, NaN, a second value and text after the first. */
Json parse(const char *text);

/* The value of key when the request is an object holding it, else null. A key whose value is
 * JSON null also gives null: ask has() where presence alone decides. */
json_object *member(json_object *request, const char *key);
bool has(json_object *request, const char *key);

void add_int(json_object *answer, const char *key, int value);
void add_string(json_object *answer, const char *key, const char *text);
/* A fixed-size text field of a record: its bytes up to the first NUL, or all of them. */
void add_field(json_object *answer, const char *key, const void *field, size_t size);

void print_header();
/* Prints the answer's JSON text, with any byte sequence that is not UTF-8 (from a record or a
 * file) as U+FFFD, so every answer is valid UTF-8. */
void print_answer(json_object *answer);

} // namespace cgi

#endif
