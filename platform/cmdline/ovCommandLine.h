// The process's command-line arguments, available before main() runs.
//
// glibc hands argc and argv to the functions of the .init_array section; this
// module keeps a copy of the arguments from there (or, where that did not
// happen, reads /proc/self/cmdline on first use). Code that runs before main,
// such as the monitoring agent's process-wide instance, reads its switches
// from here, and tests set the list they need.
//
// Thread-safe. The stored list lives until the process ends.
#pragma once

#include <string>
#include <vector>

// The arguments after the program name, first to last, as the process got
// them (8-bit text, normally UTF-8).
std::vector<std::string> CommandLineArguments();

// Replaces the list that CommandLineArguments() gives; for tests.
void SetCommandLineArguments(std::vector<std::string> arguments);
