// Answers {"request": <the parsed request, or null>}; attaches before the header line when
// started with --attach-first.
#include "records.h"
#include "request.h"

namespace {

cgi::Outcome work(const cgi::Request &request, json_object *answer)
{
    // json_object_get adds a reference, so the answer holds the request object alongside the
    // request itself; a null object prints as null.
    json_object_object_add(answer, "request", json_object_get(request.object));
    return cgi::done;
}

// Matches frame except that it attaches to the records before the header line; it runs only
// through attach_first.
constexpr cgi::Program attaching_first = {
    "frame", &cgi::records_before_header, cgi::failed, cgi::Body::json, {}, work};

int attach_first()
{
    return cgi::serve(attaching_first);
}

} // namespace

namespace programs {
// The last member links the --attach-first flag to attach_first, which serves attaching_first
// instead.
extern const cgi::Program frame = {"frame",
                                   &cgi::records_after_header,
                                   cgi::failed,
                                   cgi::Body::json,
                                   {},
                                   work,
                                   cgi::Header::first,
                                   {"--attach-first", attach_first}};
}
