// The exit statuses that siminfo-host and siminfo-qemu share: each keeps its
// number and meaning in both tools (scripts test them), and each tool's own
// table (its exit_status.h) lists these with the rows of its own.
#ifndef SIMINFO_TOOLS_TOOL_STATUS_H
#define SIMINFO_TOOLS_TOOL_STATUS_H

#include "siminfo_print.h"

#include <string>

namespace siminfo_tool {

enum tool_status : int {
    status_ok = SIMINFO_EXIT_OK,
    status_usage = SIMINFO_EXIT_USAGE,
    // Loading and starting the module (tool_host::start).
    status_not_loadable = 3,
    status_missing_export = 4,
    status_bad_version = 5,
    status_create_failed = 6,
    status_no_region = 7,
    status_output_failed = SIMINFO_EXIT_OUTPUT_FAILED,
    // The device tree: one given, or the one the tool adds the node to.
    status_bad_tree = 10,
};

// What 3 to 7 mean, in both tools' --help and documentation.
inline constexpr const char *status_not_loadable_meaning =
    "the module file is missing or the platform's loader refused it (the loader's message is "
    "included)";
inline constexpr const char *status_missing_export_meaning =
    "the module does not export vorn_ext_get_version or vorn_ext_init, or its vorn_ext_init "
    "returned no descriptor";
inline constexpr const char *status_bad_version_meaning =
    "the module implements an interface version other than 1";
inline constexpr const char *status_create_failed_meaning =
    "vorn_ext_create returned 0: the region's memory could not be allocated";
inline constexpr const char *status_no_region_meaning =
    "setup mapped no region, or one larger than 32-bit offsets reach, or the region could not "
    "be read";

// Appends "  N  meaning" to a --help text for one exit status, the meaning
// wrapped to fit 79 columns, its later lines under its first.
void append_exit_status(std::string &text, int status, const std::string &meaning);

}  // namespace siminfo_tool

#endif  // SIMINFO_TOOLS_TOOL_STATUS_H
