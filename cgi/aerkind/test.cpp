// Stores an uploaded antenna list: the upload reader (multipart) writes the file part into a
// replacement of the list (replacement), which takes its place only once it is complete.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "multipart.h"
#include "replacement.h"
#include "request.h"

#ifndef AERKIND_LIST_PATH
#define AERKIND_LIST_PATH "/usrdata/aerkind.txt"
#endif

namespace {

constexpr char list_path[] = AERKIND_LIST_PATH;
/* Far above any real list (800 names of 20 bytes) and still small for the device's flash. */
constexpr size_t list_cap = 1 << 20;
constexpr size_t chunk_size = 4096;

const char *refusal(multipart::Outcome outcome)
{
    switch (outcome) {
    case multipart::Outcome::stored:
        break;
    case multipart::Outcome::no_part:
        return "upload refused, no file in it";
    case multipart::Outcome::unterminated:
        return "upload refused, it ended early";
    case multipart::Outcome::malformed:
        return "upload refused, not multipart/form-data";
    }
    return nullptr;
}

/* Reads no further than the declared length, and stops early once the outcome is known.
 * Returns why the list was not replaced, or null when it was. */
const char *store_upload(FILE *fp, long declared)
{
    Replacement list(list_path, list_cap);
    if (!list.open())
        return "upload refused, no temporary file";
    multipart::Reader reader(getenv("CONTENT_TYPE"), list);
    char chunk[chunk_size];
    unsigned long left = static_cast<unsigned long>(declared);
    while (left > 0) {
        size_t got = fread(chunk, 1, left < sizeof chunk ? left : sizeof chunk, fp);
        if (got == 0)
            break;
        left -= got;
        if (!reader.feed(chunk, got))
            break;
        if (list.over_cap() && reader.settled())
            break;
    }
    if (const char *reason = refusal(reader.finish())) {
        list.abandon();
        return reason;
    }
    if (list.over_cap()) {
        list.abandon();
        return "upload refused, the list is over its cap";
    }
    return list.commit() ? nullptr : "upload refused, the list could not be written";
}

/* Replaces the antenna list with the file of a POSTed upload; any other request changes
 * nothing (a link or an image on another site's page makes a GET). */
cgi::Outcome work(const cgi::Request &request, json_object *answer)
{
    const char *refused = nullptr;
    if (request.method == nullptr || strcmp(request.method, "POST") != 0)
        refused = "upload refused, not a POST";
    else if (request.length <= 0)
        refused = "upload refused, no body";
    else
        refused = store_upload(request.body, request.length);
    if (refused != nullptr)
        return cgi::failure(refused, list_path);
    cgi::log_change(list_path);
    cgi::add_string(answer, "Res", "Success");
    return cgi::done;
}

} // namespace

/* It uses no record: a failure is its log line and the failure answer. */
namespace programs {
extern const cgi::Program aerkind = {"aerkind", nullptr, cgi::failed, cgi::Body::upload, {}, work};
}
