#include "machines.h"

namespace siminfo_qemu {
namespace {

const char *const image_route =
    "; for other machines and emulators, write the region as an image with siminfo-host "
    "--format raw --output FILE and load it yourself (docs/target.md, QEMU images)";

bool starts_with(const std::string &text, const char *prefix) {
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// The table's name for the machine `type` on QEMU target `target`, or ""
// when the table does not have it. QEMU's versioned names are its aliases'
// (virt-7.2 is virt, pc-q35-7.2 is q35).
std::string known_machine(const std::string &target, const std::string &type) {
    if (target == "aarch64" || target == "arm") {
        return type == "virt" || starts_with(type, "virt-") ? "virt" : "";
    }
    if (target == "riscv64" || target == "riscv32") {
        return type == "virt" ? "virt" : "";
    }
    if (target == "x86_64") {
        if (type == "q35" || starts_with(type, "pc-q35-")) {
            return "q35";
        }
        if (type == "pc" || starts_with(type, "pc-i440fx-")) {
            return "pc";
        }
    }
    return "";
}

// ARM virt boots the guest through firmware (UEFI, say) when it is given
// -bios or flash; QEMU then puts no tree of its own in memory for the guest
// (and dumpdtb= dumps nothing), and a Linux started by UEFI uses ACPI.
bool arm_firmware(const qemu_command &command) {
    if (command.has("bios") || command.has("pflash")) {
        return true;
    }
    for (const std::string &drive : command.values("drive")) {
        for (const auto &pair : split_keyval(drive, "file")) {
            if (pair.first == "if" && pair.second == "pflash") {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

bool choose_route(const qemu_command &command, const route_request &request, route &out,
                  bool &refused_machine, std::string &error) {
    refused_machine = true;
    const std::string target = command.target();
    const bool arm = target == "aarch64" || target == "arm";
    const bool riscv = target == "riscv64" || target == "riscv32";
    const bool x86 = target == "x86_64";
    if (!arm && !riscv && !x86) {
        error = "'" + command.program() +
                "' is no QEMU program that siminfo-qemu serves: it serves qemu-system-aarch64, "
                "-arm, -riscv64, -riscv32 and -x86_64" +
                image_route;
        return false;
    }
    const std::optional<std::string> type = command.machine_property("type");
    if (!type) {
        if (!x86) {
            error =
                "the command names no machine, and siminfo-qemu serves only the virt "
                "machine of " +
                command.program() + ": add -M virt";
            return false;
        }
    }
    const std::string machine = known_machine(target, type ? *type : "pc");
    if (machine.empty()) {
        error = "siminfo-qemu does not serve the machine '" + *type + "' of " + command.program() +
                ": it serves " + (x86 ? "q35 and pc" : "virt") + image_route;
        return false;
    }
    refused_machine = false;
    out = route();
    out.machine = machine;
    if (request.acpi && !x86) {
        error = "--acpi is for the x86-64 machines (q35, pc); on " + machine +
                " the guest finds the region in the device tree";
        return false;
    }
    if (x86) {
        out.fw_cfg = !request.no_fw_cfg;
        out.acpi = request.acpi;
        if (out.acpi && !command.has("kernel")) {
            error =
                "--acpi needs -kernel: the region's memory is kept from the kernel with "
                "memmap= on its command line, which QEMU passes on only to a kernel it "
                "loads itself";
            return false;
        }
        if (!out.fw_cfg && !out.acpi) {
            error = "--no-fw-cfg leaves no way to the region on " + machine +
                    ": the x86-64 machines have no device tree; add --acpi (with -kernel), or "
                    "leave fw_cfg on";
            return false;
        }
        return true;
    }
    if (arm && arm_firmware(command)) {
        // The firmware's guest sees no tree of QEMU's making; fw_cfg reaches it.
        if (request.no_fw_cfg) {
            error =
                "with firmware (-bios or flash), virt gives the guest no device tree of "
                "QEMU's making, so fw_cfg is the only way to the region: leave out "
                "--no-fw-cfg";
            return false;
        }
        out.fw_cfg = true;
        return true;
    }
    out.tree = true;
    // RISC-V virt takes no -fw_cfg ("fw_cfg device not available").
    out.fw_cfg = arm && !request.no_fw_cfg;
    return true;
}

}  // namespace siminfo_qemu
