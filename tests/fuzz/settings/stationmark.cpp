/*
 * Builds stationmark from its own source with its main renamed, and keeps its program value.
 */
#include "programs.h"

#define main stationmark_main
#include "stationmark/test.cpp"
#undef main

const cgi::Program settings_fuzz::stationmark = program;
