// The machines siminfo-qemu knows, and how the guest finds the region on
// each: which of the device tree, QEMU's generic loader, fw_cfg and an ACPI
// table it gets. A machine that is not in the table is refused: QEMU's
// dumpdtb= runs the guest instead of dumping on machines without a tree,
// and some machines ignore -dtb or have no fw_cfg, so nothing else can be
// assumed about it.
#ifndef SIMINFO_QEMU_MACHINES_H
#define SIMINFO_QEMU_MACHINES_H

#include "qemu_command.h"

#include <string>

namespace siminfo_qemu {

// How the guest gets the region.
struct route {
    std::string machine;  // the table's name for it: "virt", "q35", "pc"
    bool tree = false;    // the region's node in the tree (-dtb), and the image
                          // placed by the loader where the node says
    bool fw_cfg = false;  // the image as the fw_cfg file opt/siminfo
    bool acpi = false;    // an SSDT with the region, the image placed by the
                          // loader, and memmap= on the kernel's command line
};

// What the user asked for besides the QEMU command.
struct route_request {
    bool acpi = false;       // --acpi
    bool no_fw_cfg = false;  // --no-fw-cfg
};

// The route for `command`. On a command that siminfo-qemu cannot serve
// returns false, sets `error` to one sentence and `refused_machine` to
// whether it is the machine (not an option) that is not served.
bool choose_route(const qemu_command &command, const route_request &request, route &out,
                  bool &refused_machine, std::string &error);

}  // namespace siminfo_qemu

#endif  // SIMINFO_QEMU_MACHINES_H
