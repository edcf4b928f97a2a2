// The command line of siminfo-qemu: its own options, then the QEMU command.
#ifndef SIMINFO_QEMU_OPTIONS_H
#define SIMINFO_QEMU_OPTIONS_H

#include "tool_host.h"

#include <string>
#include <vector>

namespace siminfo_qemu {

// The module's part (--ext, --args, --trace) is what the tool asks of the
// module, as in siminfo-host.
struct launcher_options : siminfo_tool::module_request {
    bool keep_env_given = false;
    std::vector<std::string> keep_env;  // --keep-env: only these variables stay
    std::vector<std::string> drop_env;  // --drop-env: these go
    bool acpi = false;
    bool no_fw_cfg = false;
    bool no_check = false;
    double dump_timeout = 30;
    bool show = false;
    bool help = false;
    bool version = false;
    std::vector<std::string> qemu;  // the QEMU command, its program first
};

// Reads argv[1..argc): options up to the first argument that is not one
// (or up to "--"), then the QEMU command. Returns false and sets `error`
// (one line, without the program name) on an unknown option, a missing or
// bad value, or no QEMU command.
bool parse_options(int argc, const char *const *argv, launcher_options &options,
                   std::string &error);

// The text that --help prints.
std::string usage_text(const std::string &default_module);

}  // namespace siminfo_qemu

#endif  // SIMINFO_QEMU_OPTIONS_H
