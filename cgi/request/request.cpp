/*
 * Runs one CGI request for any program, from the environment to the printed answer. run gives a
 * command option its own function and otherwise calls serve, which attaches the records before or
 * after the header line as the program asks, reads the body, and parses a POSTed body as strict
 * JSON. answer looks each declared key up once, runs the work, and turns a failure or a lost lock
 * into the program's failure value. Header lines gather in a fixed Head buffer and are printed
 * after the work unless the program prints the header first.
 */
#include "request.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "utf8.h"

namespace {

bool is_post(const char *method)
{
    return method != nullptr && strcmp(method, "POST") == 0;
}

/* What json-c's strict mode still lets through: a control character inside a string, the
 * words NaN and Infinity, and a fraction without digits ("1."). */
bool outside_json_grammar(std::string_view text)
{
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (in_string) {
            if (byte < 0x20)
                return true;
            if (byte == '\\')
                ++i;
            else if (byte == '"')
                in_string = false;
            continue;
        }
        if (byte == '"')
            in_string = true;
        else if (byte == 'N' || byte == 'I')
            return true;
        else if (byte == '.' && (i + 1 == text.size() || text[i + 1] < '0' || text[i + 1] > '9'))
            return true;
    }
    return false;
}

void add_failure(json_object *answer, const cgi::Failure &failure)
{
    if (failure.text != nullptr)
        cgi::add_string(answer, failure.key, failure.text);
    else
        cgi::add_int(answer, failure.key, failure.number);
}

cgi::Value value_of(const cgi::Key &key, json_object *request)
{
    cgi::Value value;
    value.object = cgi::member(request, key.name);
    if (value.object == nullptr)
        return value;
    value.text = json_object_get_string(value.object);
    // A string's length comes from json-c, so an embedded NUL counts; any other type uses the
    // length of its printed text.
    value.size = json_object_is_type(value.object, json_type_string)
                     ? static_cast<size_t>(json_object_get_string_len(value.object))
                     : strlen(value.text);
    if (key.type == cgi::Type::number) {
        const int64_t number = json_object_get_int64(value.object);
        // most 0 means no upper bound: with least 1 and most 0, 1 and every larger number fit.
        value.fits = number >= key.least && (key.most == 0 || number <= key.most);
    } else {
        value.fits = cgi::fits(key, value.text, value.size);
    }
    return value;
}

} // namespace

namespace cgi {

Json parse(const char *text)
{
    if (text == nullptr)
        return Json();
    const std::string_view whole(text);
    // The size is passed to json-c as an int with one added for the NUL, so it must stay below
    // INT32_MAX.
    if (whole.size() >= INT32_MAX || outside_json_grammar(whole))
        return Json();
    json_tokener *tokener = json_tokener_new();
    if (tokener == nullptr)
        return Json();
    json_tokener_set_flags(tokener, JSON_TOKENER_STRICT);
    /* The terminating NUL ends a number at the text's end, and trailing whitespace is read. */
    Json value(json_tokener_parse_ex(tokener, text, static_cast<int>(whole.size() + 1)));
    // Text after the first complete value leaves the parse end short of the size, and the value is
    // dropped.
    const bool complete = json_tokener_get_error(tokener) == json_tokener_success &&
                          json_tokener_get_parse_end(tokener) == whole.size();
    json_tokener_free(tokener);
    return complete ? std::move(value) : Json();
}

json_object *member(json_object *request, const char *key)
{
    json_object *value = nullptr;
    return json_object_object_get_ex(request, key, &value) ? value : nullptr;
}

bool has(json_object *request, const char *key)
{
    // A null output pointer asks only about presence, so a member holding JSON null still counts.
    return json_object_object_get_ex(request, key, nullptr) != 0;
}

void add_int(json_object *answer, const char *key, int value)
{
    json_object_object_add(answer, key, json_object_new_int(value));
}

void add_string(json_object *answer, const char *key, const char *text)
{
    json_object_object_add(answer, key, json_object_new_string(text));
}

void add_field(json_object *answer, const char *key, const void *field, size_t size)
{
    const char *text = static_cast<const char *>(field);
    // The field need not end in a NUL: strnlen stops at size.
    json_object_object_add(answer, key,
                           json_object_new_string_len(text, static_cast<int>(strnlen(text, size))));
}

void print_header()
{
    fputs(CGI_HEADER_LINE "\n", stdout);
}

void Head::add(const char *name, const char *value)
{
    // On overflow the partial line is cut back to the end of the last whole line and overflowed
    // stays set, so serve replaces the whole block.
    const size_t room = sizeof lines_ - used_;
    const int length = snprintf(lines_ + used_, room, "%s: %s\n", name, value);
    if (length < 0 || static_cast<size_t>(length) >= room) {
        lines_[used_] = '\0';
        overflowed_ = true;
        return;
    }
    used_ += static_cast<size_t>(length);
}

void Head::print() const
{
    // No Status line is printed when no status was set.
    if (status_ != 0)
        fprintf(stdout, "Status: %d %s\n", status_, reason_);
    fwrite(lines_, 1, used_, stdout);
    print_header();
}

void print_answer(json_object *answer)
{
    utf8::print_repaired(json_object_to_json_string(answer), stdout);
}

const Value &Request::key(const char *name) const
{
    // An unknown name, or a request whose keys were never looked up, gets one static default Value
    // with no object.
    static const Value absent;
    if (declared == nullptr || values == nullptr)
        return absent;
    for (size_t i = 0; i < declared->count; ++i)
        if (strcmp(declared->keys[i].name, name) == 0)
            return values[i];
    return absent;
}

void look_up(const Keys &keys, json_object *request, Value *values)
{
    // At most max_keys values are filled, the size of the array that answer passes in.
    for (size_t i = 0; i < keys.count && i < max_keys; ++i)
        values[i] = value_of(keys.keys[i], request);
}

bool fits(const Key &key, const char *text, size_t size)
{
    // The length is checked before the bytes; most 0 means no upper bound, as for numbers.
    if (size < static_cast<size_t>(key.least) ||
        (key.most > 0 && size > static_cast<size_t>(key.most)))
        return false;
    for (size_t i = 0; i < size; ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        switch (key.bytes) {
        case Bytes::any:
            break;
        case Bytes::printable_but_colon:
            if (byte < 0x20 || byte > 0x7e || byte == ':')
                return false;
            break;
        case Bytes::no_control:
            if (byte < 0x20 || byte == 0x7f)
                return false;
            break;
        }
    }
    return true;
}

Json failure_answer(const Failure &failure)
{
    Json answer(json_object_new_object());
    if (answer.get() != nullptr)
        add_failure(answer.get(), failure);
    return answer;
}

void log_change(const char *what)
{
    fprintf(stderr, "%s: changed %s\n", program_invocation_short_name, what);
}

int serve(const Program &program)
{
    const Records *records = program.records;
    if (records != nullptr && records->order == Attach::before_header)
        records->attach();
    const bool head_first = program.header == Header::first;
    if (head_first)
        print_header();

    char *method = getenv("REQUEST_METHOD");
    Request request;
    request.method = method;
    request.address = getenv("REMOTE_ADDR");
    request.cookies = getenv("HTTP_COOKIE");
    Json parsed;
    if (program.body == Body::upload) {
        long declared = 0;
        request.body = stdin;
        // A length that cannot be read is stored as -1.
        request.length = declared_length(&declared) ? declared : -1;
    } else {
        /* Only a POSTed body is a request: a link or an image on another site's page makes a
         * GET, and no GET may change a setting. */
        char *text = getcgidata(stdin, method);
        // Only a POST's text is parsed; any other method leaves request.object null, so the work
        // finds no keys.
        if (is_post(method)) {
            parsed = parse(text);
            free(text);
        }
        request.object = parsed.get();
    }

    if (records != nullptr && records->order == Attach::after_header)
        records->attach();

    Head head;
    // The work can add headers and set a status only when the header comes after it.
    if (!head_first)
        request.head = &head;
    Json reply = answer(program, request);
    // A null reply means no answer object could be made; nothing more is printed and the exit
    // status is 1.
    if (reply.get() == nullptr)
        return 1;
    if (!head_first) {
        // A full block is replaced whole by a fresh Head with status 500 and the program's failure
        // answer, so no partial headers or cookies go out.
        if (head.overflowed()) {
            fprintf(stderr, "%s: the header block is full\n", program_invocation_short_name);
            head = Head();
            head.set_status(500, "Internal Server Error");
            reply = failure_answer(program.failure);
            if (reply.get() == nullptr)
                return 1;
        }
        head.print();
    }
    print_answer(reply.get());
    return 0;
}

int run(const Program &program, int argc, char **argv)
{
    // Only argv[1] is compared; an option given in another place, or a program with no option,
    // serves a request.
    if (program.command.option != nullptr && argc > 1 &&
        strcmp(argv[1], program.command.option) == 0)
        return program.command.run();
    return serve(program);
}

Json answer(const Program &program, const Request &request)
{
    Json answer(json_object_new_object());
    if (answer.get() == nullptr)
        return answer;
    /* Every declared key, looked up once: the work reads them through Request::key. */
    Value values[max_keys];
    // A copy carries the looked-up values, so the caller's Request is left unchanged.
    Request looked_up = request;
    looked_up.declared = &program.keys;
    looked_up.values = values;
    if (program.keys.look_up != nullptr)
        program.keys.look_up(program.keys, request.object, values);
    const Records *records = program.records;
    // The lost-lock count is sampled before and after the work, and any increase throws away the
    // work's answer, even a successful one.
    const unsigned lost = records != nullptr ? records->locks_lost() : 0;
    const Outcome outcome = program.work(looked_up, answer.get());
    /* The store has logged the lost lock already, naming the program and the record. */
    if (records != nullptr && records->locks_lost() != lost)
        return failure_answer(program.failure);
    if (outcome.failed == nullptr)
        return answer;
    // The failure and its subject go to standard error; the client sees only the program's failure
    // key.
    fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, outcome.failed,
            outcome.subject != nullptr ? outcome.subject : "");
    add_failure(answer.get(), program.failure);
    return answer;
}

} // namespace cgi
