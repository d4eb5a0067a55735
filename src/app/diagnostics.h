// Support diagnostics run from the command line: each reads one file with one of the
// program's parsers and prints what the program would send or accept. Each returns its exit
// code; errors go to the console's error stream.
#pragma once

#include <string>

#include "app/one_shots.h"

namespace lk {

// Everything the SavedVariables reader takes from a file, as JSON. 0, or 2 when the file
// cannot be read or parsed.
int dump_saved_variables(const std::string& file, const Console& console);

// The envelopes an LK-Stats file would send, sealed with a throwaway key and with the
// choices of default settings, without reading the settings file. 0, or 2 on an error.
int print_saved_data_envelopes(const std::string& file, const Console& console);

// Whether the program would accept a signed manifest file (its signature and shape), in one
// line. 0 when accepted, 1 when refused.
int verify_manifest_command(const std::string& file, const Console& console);

}  // namespace lk
