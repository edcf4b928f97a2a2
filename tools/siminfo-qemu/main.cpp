// siminfo-qemu: runs QEMU with the siminfo region as its own. See --help,
// and docs/target.md's QEMU section.
//
// The module is loaded and its region read here; then this process becomes
// QEMU (execve), so the process id and the environment the region holds are
// QEMU's. The region reaches the guest through files that live in memory
// and that QEMU opens by their /proc/self/fd paths: QEMU's loader puts the
// image where the machine's device tree (dumped by QEMU for this command
// line, with the region's node added) says, fw_cfg offers it as the file
// opt/siminfo, and on x86-64 an ACPI table can describe it.
#include "acpi_table.h"
#include "device_tree.h"
#include "exit_status.h"
#include "interrupt.h"
#include "launch.h"
#include "machines.h"
#include "options.h"
#include "qemu_command.h"
#include "tool_host.h"

#include "siminfo_fdt.h"
#include "siminfo_module.h"
#include "siminfo_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#ifndef SIMINFO_VERSION
#define SIMINFO_VERSION "unknown"
#endif

namespace {

using namespace siminfo_qemu;
using siminfo_host::hex;

int fail(exit_status status, const std::string &line) {
    std::fprintf(stderr, "siminfo-qemu: %s\n", line.c_str());
    return status;
}

bool flush_stdout() {
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
}

// QEMU asked only to print something (-help, -version, -machine help, ...):
// no guest runs, and QEMU runs as given.
bool asks_for_help(const qemu_command &command) {
    if (command.has("h") || command.has("help") || command.has("version")) {
        return true;
    }
    for (const char *name : {"machine", "cpu", "device", "accel", "display", "audiodev", "netdev",
                             "chardev", "object", "smp"}) {
        for (const std::string &value : command.values(name)) {
            if (value == "help" || value == "?") {
                return true;
            }
        }
    }
    return false;
}

// An option of the command that siminfo-qemu cannot serve: its sentence,
// or "" for none.
std::string refused_option(const qemu_command &command) {
    if (command.has("daemonize")) {
        return "QEMU's -daemonize forks, and the guest would run in another process than the "
               "one whose id the region holds: leave it out (and start siminfo-qemu in the "
               "background instead, e.g. with &)";
    }
    if (command.has("incoming")) {
        return "with -incoming the guest's memory comes from the migration stream, not from "
               "this QEMU's region: leave it out";
    }
    if (command.has("readconfig")) {
        return "-readconfig can set the machine and its devices where siminfo-qemu does not "
               "read them: give them on the command line instead";
    }
    if (command.has("preconfig")) {
        return "with -preconfig QEMU makes the machine only when a QMP client says so, which "
               "the tree's dump cannot wait for: leave it out";
    }
    if (command.machine_property("dumpdtb")) {
        return "the command dumps the device tree itself (dumpdtb=), which siminfo-qemu does "
               "to add the region's node: leave it out";
    }
    for (const std::string &item : command.values("fw_cfg")) {
        for (const auto &pair : split_keyval(item, "name")) {
            if (pair.first == "name" && pair.second == "opt/siminfo") {
                return "the command already gives the guest an fw_cfg file opt/siminfo, which "
                       "is siminfo-qemu's to give: leave that -fw_cfg out";
            }
        }
    }
    return "";
}

// The environment QEMU runs with, and the module reads when it is loaded:
// this process's own, less what --keep-env and --drop-env leave out, in
// its order.
void filter_environment(const launcher_options &options) {
    if (!options.keep_env_given && options.drop_env.empty()) {
        return;
    }
    std::vector<std::string> kept;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        const auto named = [&](const std::vector<std::string> &names) {
            return std::find(names.begin(), names.end(), name) != names.end();
        };
        if ((!options.keep_env_given || named(options.keep_env)) && !named(options.drop_env)) {
            kept.push_back(text);
        }
    }
    ::clearenv();
    for (const std::string &text : kept) {
        const auto equals = text.find('=');
        if (equals != std::string::npos) {
            ::setenv(text.substr(0, equals).c_str(), text.substr(equals + 1).c_str(), 1);
        }
    }
}

// The command of a run that only dumps the machine's tree to `tree`: the
// user's, less what would outlive the run or wait for someone (the pid
// file, monitors, sockets a server listens on, displays, log files), with
// dumpdtb= added. The kernel, its initrd and its command line go too: the
// machine's tree does not depend on them (what QEMU adds to /chosen for
// them it adds to a tree given with -dtb as well), and loading a kernel
// takes most of a dump's time (QEMU unpacks a compressed one: 50 ms of the
// 70 a dump took with Debian's arm64 kernel).
qemu_command dump_command(const qemu_command &command, const std::string &tree) {
    qemu_command dump = command;
    for (const char *name :
         {"pidfile", "qmp", "qmp-pretty", "monitor", "mon", "gdb", "s", "D", "vnc", "spice",
          "display", "debugcon", "plugin", "trace", "kernel", "initrd", "append"}) {
        dump.remove(name);
    }
    dump.rewrite("serial", [](const std::string &) { return std::string("null"); });
    dump.rewrite("parallel", [](const std::string &) { return std::string("none"); });
    dump.rewrite("chardev", [](const std::string &value) {
        for (const auto &pair : split_keyval(value, "backend")) {
            if (pair.first == "id") {
                return "null,id=" + escape_keyval(pair.second);
            }
        }
        return std::string("null");
    });
    dump.add("display", "none");
    dump.add("machine", "dumpdtb=" + escape_keyval(tree));
    return dump;
}

// The tree QEMU dumps for `command` into the file `name` of the folder
// `scratch`, read into `tree`. On failure returns the status and sets
// `error`; a signal that ends the dump ends the tool as that signal would,
// the folder removed first.
int dump_tree(const qemu_command &command, const std::string &program, scratch_folder &scratch,
              const char *name, double seconds, std::vector<unsigned char> &tree,
              std::string &error) {
    const std::string file = scratch.path() + "/" + name;
    qemu_command dump = dump_command(command, file);
    std::vector<std::string> argv = dump.argv();
    argv[0] = program;
    const run_result run = run_bounded(argv, seconds);
    if (run.interrupted != 0) {
        scratch.remove();
        siminfo_tool::interrupt_watch::end_as(run.interrupted);
    }
    std::string said = run.output;
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) {
        said.pop_back();
    }
    for (char &c : said) {
        if (c == '\n') {
            c = ' ';
        }
    }
    if (!run.started) {
        error = "cannot run QEMU to dump the machine's device tree: " + said;
        return exit_dump_failed;
    }
    if (run.timed_out) {
        char limit[32];
        std::snprintf(limit, sizeof limit, "%g", seconds);
        error = "QEMU did not dump the machine's device tree within " + std::string(limit) +
                " s (on this machine QEMU should dump it and exit at once; an option that "
                "waits for a client or a device may hold it): check the command, or raise "
                "--dump-timeout";
        return exit_dump_failed;
    }
    const bool exited_ok = WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
    if (!exited_ok || !siminfo_tool::read_tree_file(file, "", tree, error)) {
        std::string how = WIFEXITED(run.status)
                              ? "exited with status " + std::to_string(WEXITSTATUS(run.status))
                              : "was killed by signal " + std::to_string(WTERMSIG(run.status));
        error = "QEMU did not dump the machine's device tree (it " + how + ")" +
                (said.empty() ? std::string() : ": " + said) +
                "; check that the command runs without siminfo-qemu";
        return exit_dump_failed;
    }
    return exit_ok;
}

// The tree the guest gets: the machine's (the -dtb given, else QEMU's dump
// for this command line) with the region's node added, checked (unless
// --no-check) by a second dump with it. On failure returns the status and
// sets `error`.
int guest_tree(const qemu_command &command, const std::string &program,
               const launcher_options &options, uint64_t base, uint32_t size,
               std::vector<unsigned char> &tree, std::string &error) {
    siminfo_tool::interrupt_watch watch;
    scratch_folder scratch;
    std::vector<unsigned char> machine_tree;
    const std::optional<std::string> given_tree = command.last("dtb");
    if (given_tree) {
        if (!siminfo_tool::read_tree_file(*given_tree, "check the path given with -dtb",
                                          machine_tree, error)) {
            return exit_bad_tree;
        }
    } else {
        if (!scratch.make(error)) {
            return exit_files_failed;
        }
        const int dumped = dump_tree(command, program, scratch, "machine.dtb", options.dump_timeout,
                                     machine_tree, error);
        if (dumped != exit_ok) {
            return dumped;
        }
    }
    siminfo_tool::region_node node;
    node.base = base;
    node.size = size;
    node.use = siminfo_tool::region_use::image;
    node.args = options.has_args ? &options.args : nullptr;
    const std::string tree_name = given_tree ? *given_tree : "the machine's tree (QEMU's dump)";
    if (!siminfo_tool::add_region_node(machine_tree, tree_name, node, tree, error)) {
        return exit_bad_tree;
    }
    if (!options.no_check) {
        // QEMU is run once more with the new tree, and dumps the tree it
        // would give the guest: the node must be in it.
        if (scratch.path().empty() && !scratch.make(error)) {
            return exit_files_failed;
        }
        const std::string with_node = scratch.path() + "/with-node.dtb";
        std::FILE *out = std::fopen(with_node.c_str(), "wb");
        const bool written =
            out != nullptr && std::fwrite(tree.data(), 1, tree.size(), out) == tree.size();
        if (out == nullptr || std::fclose(out) != 0 || !written) {
            error = "cannot write " + with_node + ": " + std::strerror(errno);
            return exit_files_failed;
        }
        qemu_command check = command;
        check.remove("dtb");
        check.add("dtb", with_node);
        std::vector<unsigned char> given_to_guest;
        const int dumped = dump_tree(check, program, scratch, "check.dtb", options.dump_timeout,
                                     given_to_guest, error);
        if (dumped != exit_ok) {
            return dumped;
        }
        uint64_t found_base = 0;
        uint32_t found_size = 0;
        const int found =
            siminfo_fdt_find(given_to_guest.data(), static_cast<uint32_t>(given_to_guest.size()),
                             &found_base, &found_size);
        if (found != 1 || found_base != base || found_size != size) {
            error =
                "QEMU does not give the guest the tree with the region's node (a run with "
                "it, dumping what the guest would get, " +
                std::string(found == 1 ? "found another region node" : "found no region node") +
                "): this QEMU or machine ignores -dtb; write an image with siminfo-host "
                "--format raw instead";
            return exit_not_passed_on;
        }
    }
    if (const int signal = siminfo_tool::interrupt_watch::caught()) {
        scratch.remove();
        siminfo_tool::interrupt_watch::end_as(signal);
    }
    return exit_ok;
}

// x86-64 with --acpi: the region is in RAM, where QEMU's loader writes it
// and memmap= keeps the kernel off it. RAM below min(-m, 2 GiB) is below
// 4 GiB on q35 and pc alike; the top 16 MiB of it, and an initrd's size
// below that, are left to what QEMU and the firmware put there (the initrd
// goes to the top of low RAM), and the first 16 MiB to the kernel.
bool acpi_placement(const qemu_command &command, uint64_t base, uint64_t size, std::string &error) {
    constexpr uint64_t mib = uint64_t{1024} * 1024;
    bool valid = true;
    const std::optional<uint64_t> given = command.memory_size(valid);
    if (!valid) {
        error = "cannot read the RAM size that -m gives; write it as QEMU does, e.g. -m 2G";
        return false;
    }
    const uint64_t ram = given ? *given : 128 * mib;  // QEMU's default
    uint64_t top = std::min<uint64_t>(ram, 2048 * mib);
    uint64_t initrd = 0;
    if (const std::optional<std::string> file = command.last("initrd")) {
        std::FILE *in = std::fopen(file->c_str(), "rb");
        if (in != nullptr && std::fseek(in, 0, SEEK_END) == 0) {
            const long length = std::ftell(in);
            initrd = length > 0 ? static_cast<uint64_t>(length) : 0;
        }
        if (in != nullptr) {
            std::fclose(in);
        }
    }
    const uint64_t low = 16 * mib;
    const uint64_t high = top > 16 * mib + initrd ? top - 16 * mib - initrd : 0;
    if (base < low || base + size > high) {
        error =
            "with --acpi the region must lie in RAM that the kernel and QEMU leave to it: "
            "here " +
            hex(low) + " to " + hex(high) + " (with " +
            (given ? "-m " + std::to_string(ram / mib) + "M" : std::string("QEMU's 128 MiB")) +
            (initrd != 0 ? " and the initrd" : "") + "), but it is at " + hex(base) + ", size " +
            hex(size) + "; give a base inside, e.g. --args base=0x40000000 with -m 2G";
        return false;
    }
    return true;
}

int run(int argc, char **argv) {
    launcher_options options;
    std::string error;
    if (!parse_options(argc, argv, options, error)) {
        return fail(exit_usage, error);
    }
    const std::string default_module = siminfo_host::default_module_path();
    if (options.help) {
        std::fputs(usage_text(default_module).c_str(), stdout);
        return flush_stdout() ? exit_ok
                              : fail(exit_files_failed, "cannot write to standard output");
    }
    if (options.version) {
        std::printf("siminfo-qemu %s (extension interface version %d)\n", SIMINFO_VERSION,
                    VORN_EXT_INTERFACE_VERSION);
        return flush_stdout() ? exit_ok
                              : fail(exit_files_failed, "cannot write to standard output");
    }

    qemu_command command;
    if (!qemu_command::parse(options.qemu, command, error)) {
        return fail(exit_option_refused, error);
    }
    const char *search_path = std::getenv("PATH");
    const std::string program =
        find_program(command.program(), search_path != nullptr ? search_path : "/usr/bin:/bin");
    if (program.empty()) {
        return fail(exit_not_found, "cannot find the QEMU program '" + command.program() +
                                        "' on PATH; install it (Debian: qemu-system-arm, "
                                        "qemu-system-misc or qemu-system-x86) or give its path");
    }
    if (asks_for_help(command)) {
        std::vector<std::string> as_given = command.argv();
        as_given[0] = program;
        const int why = exec_program(as_given);
        return fail(why == ENOENT ? exit_not_found : exit_cannot_run,
                    "cannot run " + program + ": " + std::strerror(why));
    }
    const std::string refusal = refused_option(command);
    if (!refusal.empty()) {
        return fail(exit_option_refused, refusal);
    }
    route way;
    route_request wanted;
    wanted.acpi = options.acpi;
    wanted.no_fw_cfg = options.no_fw_cfg;
    bool machine_refused = false;
    if (!choose_route(command, wanted, way, machine_refused, error)) {
        return fail(machine_refused ? exit_not_served : exit_option_refused, error);
    }

    // The module reads the environment when it is loaded: QEMU's, from here on.
    filter_environment(options);
    auto host = std::make_unique<siminfo_tool::tool_host>();
    const std::string module_path = options.ext_path.empty() ? default_module : options.ext_path;
    const int started = host->start(options, module_path, error);
    if (started != exit_ok) {
        return fail(static_cast<exit_status>(started), error);
    }
    const uint64_t base = host->base();
    const uint32_t size = host->size();
    const std::vector<unsigned char> region = host->region_bytes();
    // Ended and unloaded before QEMU starts: its log file closed, its
    // trace lines out.
    host.reset();

    std::vector<unsigned char> tree;
    if (way.tree) {
        const int made = guest_tree(command, program, options, base, size, tree, error);
        if (made != exit_ok) {
            return fail(static_cast<exit_status>(made), error);
        }
    }
    if (way.acpi && !acpi_placement(command, base, size, error)) {
        return fail(exit_bad_tree, error);
    }

    // The files QEMU reads, in memory; they pass the exec as open files.
    memory_file region_file;
    memory_file tree_file;
    memory_file table_file;
    if (!region_file.make("siminfo-region", region, error) ||
        (way.tree && !tree_file.make("siminfo-tree", tree, error)) ||
        (way.acpi &&
         !table_file.make("siminfo-ssdt", region_ssdt(static_cast<uint32_t>(base), size), error))) {
        return fail(exit_files_failed, error);
    }
    qemu_command final_command = command;
    if (way.tree || way.acpi) {
        final_command.add(
            "device", "loader,file=" + region_file.path() + ",addr=" + hex(base) + ",force-raw=on");
    }
    if (way.tree) {
        final_command.remove("dtb");
        final_command.add("dtb", tree_file.path());
    }
    if (way.fw_cfg) {
        final_command.add("fw_cfg", "name=opt/siminfo,file=" + region_file.path());
    }
    if (way.acpi) {
        final_command.add("acpitable", "file=" + table_file.path());
        const std::string reserve = "memmap=" + hex(size) + "$" + hex(base);
        const std::optional<std::string> append = command.last("append");
        final_command.remove("append");
        final_command.add("append", append && !append->empty() ? *append + " " + reserve : reserve);
    }
    std::vector<std::string> final_argv = final_command.argv();
    final_argv[0] = program;
    if (options.show) {
        std::fprintf(stderr, "siminfo-qemu: running %s\n", shell_line(final_argv).c_str());
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const int why = exec_program(final_argv);
    return fail(why == ENOENT ? exit_not_found : exit_cannot_run,
                "cannot run " + program + ": " + std::strerror(why));
}

}  // namespace

int main(int argc, char **argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        return fail(exit_no_region, std::string("cannot read the region: ") + e.what());
    }
}
