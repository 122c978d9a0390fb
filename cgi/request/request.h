/* The request frame: reading the CGI request, the envelope every program answers in, and what
 * a program answers when the store fails it. */
#ifndef REQUEST_REQUEST_H
#define REQUEST_REQUEST_H

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <json-c/json.h>

#include "change.h"
#include "sharememory.h"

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
 * decides what a client sees when attaching fails: the header block and no body, or nothing.
 * A program that uses no record never attaches. */
enum class Attach { after_header, before_header, never };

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

/* What a program read: the reader's text as it gave it, and the request object parsed from
 * a POSTed body (null when absent, not JSON, not a POST, or not parsed at all). head is the
 * header block the work fills when the program prints it after the work, else null. */
struct Request {
    const char *text;
    json_object *object;
    Head *head = nullptr;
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

/* A request reader with getcgidata's contract. */
using Reader = char *(*)(FILE *fp, char *requestmethod);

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

struct Program {
    Attach order;
    Work work;
    Failure failure = failed;
    /* A program's own reader (aerkind's upload reader): its text is handed to the work as it
     * is, neither parsed nor released. Null: getcgidata, parsed as JSON. */
    Reader reader = nullptr;
    Header header = Header::first;
};

/* Runs one request through the whole frame: attach, header line, request, the answer, printed
 * (no line feed after it). Returns the exit status. */
int serve(const Program &program);

/* The program's answer to a request: its work's answer when done, with the failure member
 * when the work failed, the failure answer alone when the store lost a lock meanwhile. A
 * failure leaves one line on standard error: the store's for a lost lock, else
 * "PROGRAM: WHAT: SUBJECT". Null only when memory ran out. */
Json answer(const Program &program, const Request &request);

/* The outcome of a change the store announced (change.h): done, or what failed and the
 * operation or entry it concerns. */
Outcome outcome_of(CHANGE_RESULT result, const ConfigChange &change);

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
