// Programs installed beside the running one.
#pragma once

#include <string>

// The path of the program `name` in the folder of the running program; just
// `name` when that folder cannot be told.
std::string SiblingProgram(const char* name);
