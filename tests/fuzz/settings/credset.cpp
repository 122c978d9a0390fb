/*
 * Builds credset from its own source with its main renamed, and keeps its program value.
 */
#include "programs.h"

#define main credset_main
#include "credset/test.cpp"
#undef main

const cgi::Program settings_fuzz::credset = program;
