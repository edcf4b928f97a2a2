// The exit statuses of siminfo-qemu before it becomes QEMU (after the exec
// the status is QEMU's own). The numbers are part of the tool's interface;
// 0, 2 to 8 and 10 mean what they mean in siminfo-host (tool_status.h). The
// table is the one list: --help prints it, the tests use the names, and a
// test checks the documentation's table against --help.
#ifndef SIMINFO_QEMU_EXIT_STATUS_H
#define SIMINFO_QEMU_EXIT_STATUS_H

#include "tool_status.h"

namespace siminfo_qemu {

using namespace siminfo_tool;

enum exit_status : int {
    exit_ok = status_ok,
    exit_usage = status_usage,
    exit_not_loadable = status_not_loadable,
    exit_missing_export = status_missing_export,
    exit_bad_version = status_bad_version,
    exit_create_failed = status_create_failed,
    exit_no_region = status_no_region,
    exit_files_failed = status_output_failed,
    exit_bad_tree = status_bad_tree,
    exit_not_served = 20,
    exit_option_refused = 21,
    exit_dump_failed = 22,
    exit_not_passed_on = 23,
    exit_cannot_run = 126,
    exit_not_found = 127,
};

struct exit_status_meaning {
    exit_status status;
    const char *meaning;  // one line, as --help and the documentation show it
};

inline constexpr exit_status_meaning exit_statuses[] = {
    {exit_ok, "--help or --version; once QEMU runs, the status is QEMU's own"},
    {exit_usage, "unknown option, missing or bad value, or no QEMU command after the options"},
    {exit_not_loadable, status_not_loadable_meaning},
    {exit_missing_export, status_missing_export_meaning},
    {exit_bad_version, status_bad_version_meaning},
    {exit_create_failed, status_create_failed_meaning},
    {exit_no_region, status_no_region_meaning},
    {exit_files_failed,
     "the in-memory files for QEMU or the folder for its tree dumps could not be made, or "
     "standard output could not be written"},
    {exit_bad_tree,
     "the device tree given with -dtb cannot be read, is no tree or already has the region's "
     "node, or the region has no room where it would lie: outside the machine's RAM, over "
     "another device, or (x86-64 with --acpi) outside the RAM that is safe for it"},
    {exit_not_served,
     "the program is no qemu-system-* that siminfo-qemu serves, or the machine is not one it "
     "serves (the message names the ones it does, and the image route for the rest)"},
    {exit_option_refused,
     "the QEMU command has an option that siminfo-qemu cannot serve (-daemonize, -incoming, "
     "-readconfig, -preconfig, dumpdtb=, an fw_cfg item opt/siminfo, an option QEMU 7.2 does "
     "not have), or the tool's options leave no way to the region on that machine"},
    {exit_dump_failed,
     "QEMU did not dump the machine's device tree: it failed (its message is shown) or did "
     "not finish within --dump-timeout"},
    {exit_not_passed_on,
     "the check run found that QEMU does not give the guest the tree with the region's node"},
    {exit_cannot_run, "the QEMU program was found but could not be run"},
    {exit_not_found, "the QEMU program was not found"},
};

}  // namespace siminfo_qemu

#endif  // SIMINFO_QEMU_EXIT_STATUS_H
