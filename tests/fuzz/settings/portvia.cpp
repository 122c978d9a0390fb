/*
 * Builds portvia from its own source with its main renamed, and keeps its program value.
 */
#include "programs.h"

#define main portvia_main
#include "portvia/test.cpp"
#undef main

const cgi::Program settings_fuzz::portvia = program;
