// Tunnel service A: token, domain and region, switched on by a set and off by a disable.
#include <cstddef>

#include "request.h"
#include "service.h"

namespace {

constexpr cgi::Key keys[] = {
    service::disable_key,
    service::text_key<sizeof(TUNNEXConfig::domain)>("RN", true),
    service::text_key<sizeof(TUNNEXConfig::authtoken)>("authtoken"),
    {"region", cgi::Type::number, 1, 7},
};

constexpr service::Text texts[] = {
    {keys[1], offsetof(TUNNEXConfig, domain), 100},
    {keys[2], offsetof(TUNNEXConfig, authtoken), 100},
};

constexpr service::Region region = {keys[3], offsetof(TUNNEXConfig, region)};

constexpr service::Description tunnex = service::describe<TUNNEXConfig>(
    {ENTRY_TUNNEX_CONFIG, "ENTRY_TUNNEX_CONFIG", ENTRY_TUNNEX_OP}, texts, &region);

} // namespace

namespace programs {
extern const cgi::Program tunnex = service::program<::tunnex>("tunnex", keys);
}
