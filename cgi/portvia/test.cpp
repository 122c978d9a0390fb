// Tunnel service B: token and domain.
#include <cstddef>

#include "request.h"
#include "service.h"

namespace {

// The order matters: texts refers to keys[1] and keys[2], each sized from its PORTVIAConfig field.
constexpr cgi::Key keys[] = {
    service::disable_key,
    service::text_key<sizeof(PORTVIAConfig::domain)>("RN", true),
    service::text_key<sizeof(PORTVIAConfig::authtoken)>("authtoken"),
};

// Each text key paired with the offset of its field in PORTVIAConfig.
constexpr service::Text texts[] = {
    {keys[1], offsetof(PORTVIAConfig, domain), 32},
    {keys[2], offsetof(PORTVIAConfig, authtoken), 32},
};

constexpr service::Description portvia = service::describe<PORTVIAConfig>(
    {ENTRY_PORTVIA_CONFIG, "ENTRY_PORTVIA_CONFIG", ENTRY_PORTVIA_OP}, texts);

} // namespace

namespace programs {
// The program's behaviour comes from service::program, built from the description above and these
// keys.
extern const cgi::Program portvia = service::program<::portvia>("portvia", keys);
}
