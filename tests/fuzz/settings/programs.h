// The values of the programs that parse a JSON request, each built from its own source as the
// device's build has it.
#ifndef TESTS_FUZZ_SETTINGS_PROGRAMS_H
#define TESTS_FUZZ_SETTINGS_PROGRAMS_H

#include "request.h"

namespace programs {

extern const cgi::Program tunnex, ddns, portvia, ins, credset, stationmark;

} // namespace programs

namespace settings_fuzz {

// How often ins paused between writing a change and posting it.
extern unsigned ins_pauses;

} // namespace settings_fuzz

#endif
