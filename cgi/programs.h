/* Every program of the table (cgi/programs.txt), in its order, from the programs.inc the build
 * makes of it: for the static build's one executable and the tests that read the values. */
#ifndef CGI_PROGRAMS_H
#define CGI_PROGRAMS_H

#include "request.h"

namespace programs {

#define PROGRAM_ROW(name, links, settings, failure) extern const cgi::Program name;
#include "programs.inc"
#undef PROGRAM_ROW

inline constexpr const cgi::Program *all[] = {
#define PROGRAM_ROW(name, links, settings, failure) &name,
#include "programs.inc"
#undef PROGRAM_ROW
};

} // namespace programs

#endif
