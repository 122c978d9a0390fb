// The base station ID: shown, or set and announced to the daemon.
#include <cstdint>
#include <cstring>

#include "change.h"
#include "records.h"
#include "request.h"
#include "sharememory.h"
#include "utf8.h"

namespace {

constexpr size_t id_size = sizeof(ReceiverConfig::StationID);
constexpr cgi::Key keys[] = {{"id", cgi::Type::text, 0, id_size, cgi::Bytes::any, true}};
constexpr ConfigChange id_change = {ENTRY_STATION_ID, "ENTRY_STATION_ID", ENTRY_SID_OP};

cgi::Outcome set(const char *text)
{
    uint8_t before[id_size] = {};
    if (GetReceiverConfigParaFromShareMemory(ENTRY_STATION_ID, before) != 0)
        return cgi::failure("not read", id_change.name);
    /* The first 16 bytes, cut after a whole character, zero bytes after a shorter text, no
     * NUL after a full one. */
    uint8_t after[id_size] = {};
    memcpy(after, text, utf8::cut(text, id_size));
    return cgi::outcome_of(AnnounceConfigChange(&id_change, before, after), id_change);
}

cgi::Outcome query(json_object *answer)
{
    uint8_t stored[id_size] = {};
    if (GetReceiverConfigParaFromShareMemory(ENTRY_STATION_ID, stored) != 0)
        return cgi::failure("not read", id_change.name);
    cgi::add_field(answer, "id", stored, sizeof stored);
    return cgi::done;
}

cgi::Outcome work(const cgi::Request &request, json_object *answer)
{
    /* A null "id" would store the word null: it is taken as no "id" at all. */
    const cgi::Value &id = request.key("id");
    if (id.object == nullptr)
        return query(answer);
    return set(id.text);
}

} // namespace

namespace programs {
extern const cgi::Program stationmark = {
    "stationmark", &cgi::records_after_header, cgi::failed, cgi::Body::json, cgi::keys(keys), work};
}
