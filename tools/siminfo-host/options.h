// The command line of siminfo-host.
#ifndef SIMINFO_HOST_OPTIONS_H
#define SIMINFO_HOST_OPTIONS_H

#include "tool_host.h"

#include <string>

namespace siminfo_tool {

enum class output_format {
    entries,  // NAME=value lines (the default)
    hex,      // a hex dump of the whole region
    raw,      // the region's bytes
};

// The module's part (--ext, --args, --reverse, --trace) is what the tool
// asks of the module.
struct tool_options : module_request {
    bool has_get = false;
    std::string get_name;
    output_format format = output_format::entries;
    bool format_given = false;
    std::string output_path;  // empty: standard output
    std::string dtb_path;     // --dtb: the machine's device tree; empty: none
    std::string dtb_output_path;
    bool help = false;
    bool version = false;
};

// Reads argv[1..argc). Returns false and sets `error` (one line, without the
// program name) on an unknown option, a missing value or a bad value.
bool parse_options(int argc, const char *const *argv, tool_options &options, std::string &error);

// The text that --help prints.
std::string usage_text(const std::string &default_module);

}  // namespace siminfo_tool

#endif  // SIMINFO_HOST_OPTIONS_H
