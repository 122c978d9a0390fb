// The one main of every program. Built with PROGRAM=NAME it runs that program's value
// (programs::NAME, from cgi/NAME/test.cpp). Built without, it is the static build's one
// executable: it runs the program whose name it was started under (the links in cgi-bin/),
// from the program table.
#include <cstdio>
#include <cstring>

#include "request.h"

#ifdef PROGRAM

namespace programs {
extern const cgi::Program PROGRAM;
}

int main(int argc, char **argv)
{
    return cgi::run(programs::PROGRAM, argc, argv);
}

#else

#include "programs.h"

namespace {

/* A test's build answers to its programs' names with its suffix ("tunnex-shortwait"). */
bool called(const char *name, const cgi::Program &program)
{
    const size_t length = strlen(program.name);
    return strncmp(name, program.name, length) == 0 && strcmp(name + length, NAME_SUFFIX) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    const char *path = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    const char *slash = strrchr(path, '/');
    const char *name = slash != nullptr ? slash + 1 : path;
    for (const cgi::Program *program : programs::all)
        if (called(name, *program))
            return cgi::run(*program, argc, argv);
    /* Nothing on standard output: a web server would send it to the client. */
    fprintf(stderr, "receiver-cgi: no program is called \"%s\"\n", name);
    return 1;
}

#endif
