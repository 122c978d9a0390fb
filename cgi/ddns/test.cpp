// The dynamic-DNS client: server, user name, password and domain. The pages show the stored
// password, so the query answers it.
#include <cstddef>

#include "request.h"
#include "service.h"

namespace {

constexpr cgi::Key keys[] = {
    service::disable_key,
    service::text_key<sizeof(DDNSConfig::domain)>("RN", true),
    service::text_key<sizeof(DDNSConfig::server_name)>("SP"),
    service::text_key<sizeof(DDNSConfig::user_name)>("username"),
    service::text_key<sizeof(DDNSConfig::password)>("password"),
};

constexpr service::Text texts[] = {
    {keys[1], offsetof(DDNSConfig, domain), 32},
    {keys[2], offsetof(DDNSConfig, server_name), 32},
    {keys[3], offsetof(DDNSConfig, user_name), 32},
    {keys[4], offsetof(DDNSConfig, password), 32},
};

constexpr service::Description ddns =
    service::describe<DDNSConfig>({ENTRY_DDNS_CONFIG, "ENTRY_DDNS_CONFIG", ENTRY_DDNS_OP}, texts);

} // namespace

namespace programs {
extern const cgi::Program ddns = service::program<::ddns>("ddns", keys);
}
