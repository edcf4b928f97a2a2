// The exit statuses of siminfo-host. They are part of the tool's interface
// (scripts test them), so each keeps its number; --help and the README list
// them.
#ifndef SIMINFO_HOST_EXIT_STATUS_H
#define SIMINFO_HOST_EXIT_STATUS_H

namespace siminfo_tool {

enum exit_status : int {
    exit_ok = 0,
    exit_entry_absent = 1,    // --get NAME: the region holds no entry NAME
    exit_usage = 2,           // unknown option, missing or bad value
    exit_not_loadable = 3,    // module file missing or refused by the loader
    exit_missing_export = 4,  // module lacks vorn_ext_get_version or vorn_ext_init
    exit_bad_version = 5,     // module implements another interface version
    exit_create_failed = 6,   // vorn_ext_create returned 0
    exit_no_region = 7,       // no region the tool can read was mapped, or reading failed
    exit_output_failed = 8,   // standard output could not be written
};

}  // namespace siminfo_tool

#endif  // SIMINFO_HOST_EXIT_STATUS_H
