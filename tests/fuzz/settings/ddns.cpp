/*
 * Builds ddns from its own source with its main renamed, and keeps its program value.
 */
#include "programs.h"

#define main ddns_main
#include "ddns/test.cpp"
#undef main

const cgi::Program settings_fuzz::ddns = program;
