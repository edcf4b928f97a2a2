// The exit statuses of siminfo-host. They are part of the tool's interface
// (scripts test them), so each keeps its number. The table below is the one
// list of them: --help prints it, the tests use the names, and a test checks
// the table in the documentation against --help.
#ifndef SIMINFO_HOST_EXIT_STATUS_H
#define SIMINFO_HOST_EXIT_STATUS_H

#include "tool_status.h"

#include <cstddef>

namespace siminfo_tool {

enum exit_status : int {
    // 0, 1, 2, 8, 9 and 13 mean the same in siminfo-read
    // (siminfo_print.h), whose 10 to 12 mean other things; 0, 2 to 8 and
    // 10 mean the same in siminfo-qemu (tool_status.h).
    exit_ok = status_ok,
    exit_entry_absent = SIMINFO_EXIT_ENTRY_ABSENT,
    exit_usage = status_usage,
    exit_not_loadable = status_not_loadable,
    exit_missing_export = status_missing_export,
    exit_bad_version = status_bad_version,
    exit_create_failed = status_create_failed,
    exit_no_region = status_no_region,
    exit_output_failed = status_output_failed,
    exit_no_entries = SIMINFO_EXIT_NO_ENTRIES,
    exit_bad_tree = status_bad_tree,
    exit_cut_short = SIMINFO_EXIT_CUT_SHORT,
};

struct exit_status_meaning {
    exit_status status;
    const char *meaning;  // one line, as --help and the documentation show it
};

inline constexpr exit_status_meaning exit_statuses[] = {
    {exit_ok, SIMINFO_EXIT_OK_MEANING},
    {exit_entry_absent, SIMINFO_EXIT_ENTRY_ABSENT_MEANING},
    {exit_usage,
     "unknown option, missing or bad value (--format xml, --get A=B, --get with "
     "--format, ...)"},
    {exit_not_loadable, status_not_loadable_meaning},
    {exit_missing_export, status_missing_export_meaning},
    {exit_bad_version, status_bad_version_meaning},
    {exit_create_failed, status_create_failed_meaning},
    {exit_no_region, status_no_region_meaning},
    {exit_output_failed,
     "the output could not be written: standard output, or the files named "
     "with --output and --dtb-output (which are then left as they were)"},
    {exit_no_entries, SIMINFO_EXIT_NO_ENTRIES_MEANING},
    {exit_bad_tree,
     "--dtb: the tree could not be read, is no device tree, already has the region's "
     "node, or has no room for the region where it lies (the message says which)"},
    {exit_cut_short, SIMINFO_EXIT_CUT_SHORT_MEANING},
};

// Every status has its row, in the order of the numbers: 0 to 10, then the
// shared 13.
constexpr bool exit_statuses_in_order() {
    constexpr std::size_t rows = sizeof exit_statuses / sizeof exit_statuses[0];
    for (std::size_t i = 0; i + 1 < rows; ++i) {
        if (exit_statuses[i].status != static_cast<int>(i)) {
            return false;
        }
    }
    return rows == exit_bad_tree + 2 && exit_statuses[rows - 1].status == exit_cut_short;
}
static_assert(exit_statuses_in_order(), "exit_statuses lists 0, 1, 2, ..., 10, 13 in order");

}  // namespace siminfo_tool

#endif  // SIMINFO_HOST_EXIT_STATUS_H
