// A program that exists only in a test: one line of the program table and this folder make
// it. It answers the word it is sent, and the station ID from the records.
#include "records.h"
#include "request.h"
#include "sharememory.h"

namespace {

constexpr cgi::Key keys[] = {{"word", cgi::Type::text, 1, 8, cgi::Bytes::any, true}};

cgi::Outcome work(const cgi::Request &request, json_object *answer)
{
    const cgi::Value &word = request.key("word");
    if (!word.fits)
        return cgi::failure("no word of 1 to 8 bytes", "word");
    char id[sizeof(ReceiverConfig::StationID)] = {};
    if (GetReceiverConfigParaFromShareMemory(ENTRY_STATION_ID, id) != 0)
        return cgi::failure("not read", "ENTRY_STATION_ID");
    cgi::add_string(answer, "word", word.text);
    cgi::add_field(answer, "id", id, sizeof id);
    return cgi::done;
}

} // namespace

namespace programs {
extern const cgi::Program scratch = {
    "scratch", &cgi::records_after_header, cgi::failed, cgi::Body::json, cgi::keys(keys), work};
}
