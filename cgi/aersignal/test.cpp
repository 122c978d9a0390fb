// The signal quality of both antennas. The pages parse "log" a second time, so the values travel
// as the JSON text of an inner object rather than as members of the answer.
#include "records.h"
#include "request.h"
#include "sharememory.h"

namespace {

/* Each value takes the monitor's lock: after the first is lost the second is not tried, so
 * the request ends within one bound. */
cgi::Outcome work(const cgi::Request &, json_object *answer)
{
    const unsigned lost = ShareMemoryLocksLost();
    const int master = GetMasterAntennaSQI();
    if (ShareMemoryLocksLost() != lost)
        return cgi::failure("not read", "the master antenna's signal quality");
    cgi::Json inner(json_object_new_object());
    cgi::add_int(inner.get(), "Ant1SQI", master);
    cgi::add_int(inner.get(), "Ant2SQI", GetSlaveAntennaSQI());
    cgi::add_string(answer, "Res", "ok");
    cgi::add_string(answer, "log", json_object_to_json_string(inner.get()));
    return cgi::done;
}

} // namespace

namespace programs {
extern const cgi::Program aersignal = {
    "aersignal", &cgi::records_before_header, {"Res", "unavailable", 0}, cgi::Body::json, {}, work};
}
