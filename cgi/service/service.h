/* The settings protocol of the remote-access services (two tunnels and the dynamic-DNS client):
 * one request disables the service, sets new settings, or reports the stored ones. Each program
 * describes its record; the protocol is the same for all. */
#ifndef SERVICE_SERVICE_H
#define SERVICE_SERVICE_H

#include <cstddef>

#include <json-c/json.h>

#include "change.h"
#include "records.h"
#include "request.h"

namespace service {

/* A text field of the record and the declared key that carries it in requests and answers:
 * the field holds the key's most bytes and a NUL. */
struct Text {
    const cgi::Key &key;
    size_t offset;
    size_t answer_cut; /* a query answers at most this many characters */
};

/* A region field: two letters and a NUL in the record, a number 1 to 7 on the wire. */
struct Region {
    const cgi::Key &key;
    size_t offset;
};

/* The keys every service takes besides its texts and region: "key" disables it. */
constexpr cgi::Key disable_key = {"key", cgi::Type::any};

/* The key of a text field of field_size bytes, which holds a NUL after the text. A set needs
 * "RN": its presence makes a request a set. */
template <size_t field_size> constexpr cgi::Key text_key(const char *name, bool needed = false)
{
    return {name, cgi::Type::text, 0, field_size - 1, cgi::Bytes::any, needed};
}

struct Description {
    ConfigChange change;
    size_t record_size;
    size_t enable_offset;
    const Text *texts; /* "RN" first; the set and the query both go in this order */
    size_t text_count;
    const Region *region; /* null for a service without one */
};

/* Room for the largest service record. */
constexpr size_t max_record = 256;

template <typename Record, size_t text_count>
constexpr Description describe(const ConfigChange &change, const Text (&texts)[text_count],
                               const Region *region = nullptr)
{
    static_assert(sizeof(Record) <= max_record, "the working copy must hold the record");
    return {change, sizeof(Record), offsetof(Record, enable), texts, text_count, region};
}

/* The whole work of a service endpoint. */
cgi::Outcome work(const Description &service, json_object *request, json_object *answer);

template <const Description &service>
cgi::Outcome work_of(const cgi::Request &request, json_object *answer)
{
    return work(service, request.object, answer);
}

/* A service program's value: its records attached after the header line, "failed" on a
 * failure, and the keys it declares. */
template <const Description &service, size_t key_count>
constexpr cgi::Program program(const char *name, const cgi::Key (&keys)[key_count])
{
    return {name,
            &cgi::records_after_header,
            cgi::failed,
            cgi::Body::json,
            cgi::keys(keys),
            work_of<service>};
}

} // namespace service

#endif
