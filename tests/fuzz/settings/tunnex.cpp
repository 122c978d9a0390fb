/*
 * Builds tunnex from its own source with its main renamed, and keeps its program value.
 */
#include "programs.h"

#define main tunnex_main
#include "tunnex/test.cpp"
#undef main

const cgi::Program settings_fuzz::tunnex = program;
