// siminfo-host: a small host simulator that shows what target software sees
// in the siminfo region. See --help, or the README's quick start.
#include "device_tree.h"
#include "exit_status.h"
#include "interrupt.h"
#include "options.h"
#include "output.h"
#include "output_file.h"
#include "tool_host.h"

#include "siminfo_module.h"
#include "siminfo_text.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#ifndef SIMINFO_VERSION
#define SIMINFO_VERSION "unknown"
#endif

namespace {

using namespace siminfo_tool;

int fail(exit_status status, const std::string &line) {
    std::fprintf(stderr, "siminfo-host: %s\n", line.c_str());
    return status;
}

// Raw bytes must reach a file unchanged; on Windows standard output would
// otherwise turn every 0x0A into 0x0D 0x0A.
void set_binary_stdout() {
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

bool flush_stdout() {
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
}

// Reading the region stops when a signal came while the file is written.
bool stop_for_signal() {
    return interrupt_watch::caught() != 0;
}

int output_failed() {
    return fail(exit_output_failed,
                "cannot write to standard output; check the file or pipe it goes to");
}

int run(int argc, char **argv) {
    tool_options options;
    std::string error;
    if (!parse_options(argc, argv, options, error)) {
        return fail(exit_usage, error);
    }
    const std::string default_module = siminfo_host::default_module_path();
    if (options.help) {
        std::fputs(usage_text(default_module).c_str(), stdout);
        return flush_stdout() ? exit_ok : output_failed();
    }
    if (options.version) {
        std::printf("siminfo-host %s (extension interface version %d)\n", SIMINFO_VERSION,
                    VORN_EXT_INTERFACE_VERSION);
        return flush_stdout() ? exit_ok : output_failed();
    }
    if (!options.output_path.empty() && !options.dtb_output_path.empty() &&
        same_file(options.output_path, options.dtb_output_path)) {
        return fail(exit_usage, "--dtb-output and --output name the same file ('" +
                                    options.dtb_output_path + "' and '" + options.output_path +
                                    "'); give each its own");
    }
    tool_host host;
    const std::string module_path = options.ext_path.empty() ? default_module : options.ext_path;
    const int status = host.start(options, module_path, error);
    if (status != exit_ok) {
        return fail(static_cast<exit_status>(status), error);
    }
    if (options.trace && !host.traced()) {
        // The extension sends trace lines to the host only while its debug
        // output is on, and setup sent none. The tool does not switch it on:
        // that would change _EXTARGS, which is what the target sees.
        std::fputs(
            "siminfo-host: note: --trace shows nothing unless the extension's arguments "
            "switch debug on; add it, e.g. --args debug\n",
            stderr);
    }

    // The tree is made, and every refusal said, before any file is written.
    std::vector<unsigned char> tree;
    if (!options.dtb_path.empty()) {
        std::vector<unsigned char> machine_tree;
        region_node node;
        node.base = host.base();
        node.size = host.size();
        node.use = options.format == output_format::raw ? region_use::image : region_use::device;
        node.args = options.has_args ? &options.args : nullptr;
        if (!read_tree_file(options.dtb_path,
                            "check the path, or dump the tree with QEMU's -M MACHINE,dumpdtb=FILE",
                            machine_tree, error) ||
            !add_region_node(machine_tree, options.dtb_path, node, tree, error)) {
            return fail(exit_bad_tree, error);
        }
    }

    // What goes to standard output goes to the --output file instead. Both
    // files are opened only now, so that a run that fails earlier leaves
    // none, and both before either is written, so that neither is put in
    // place unless both can be. An interruption while they are written
    // removes the new files, then ends the tool as the signal would have.
    const bool to_file = !options.output_path.empty();
    std::unique_ptr<interrupt_watch> watch;
    output_file file;
    output_file tree_file;
    std::FILE *out = stdout;
    if (to_file || !options.dtb_output_path.empty()) {
        watch = std::make_unique<interrupt_watch>();
    }
    const auto end_if_interrupted = [&] {
        if (const int signal = interrupt_watch::caught()) {
            file.discard();
            tree_file.discard();
            interrupt_watch::end_as(signal);
        }
    };
    if (to_file) {
        if (!file.open(options.output_path, "--output", error)) {
            end_if_interrupted();
            return fail(exit_output_failed, error);
        }
        out = file.stream();
    }
    if (!options.dtb_output_path.empty()) {
        if (!tree_file.open(options.dtb_output_path, "--dtb-output", error)) {
            end_if_interrupted();
            file.discard();
            return fail(exit_output_failed, error);
        }
        if (!tree.empty()) {
            std::fwrite(tree.data(), 1, tree.size(), tree_file.stream());
        }
    }

    entry_list list;
    // On a terminal, control characters are shown rather than sent to it.
    const bool escape = !to_file && is_terminal(stdout);
    if (options.format == output_format::entries) {
        // Target software reads up to the empty string that ends the list.
        read_entry_list(host, list);
        if (options.has_get) {
            if (!write_value(out, list, options.get_name, escape)) {
                host.finish();
                if (list.cut_short()) {
                    return fail(exit_cut_short, "no entry named '" + options.get_name +
                                                    "' in the region, " + list.cut_short_text());
                }
                return fail(exit_entry_absent, "no entry named '" + options.get_name +
                                                   "' in the region; run without --get to "
                                                   "list the entries");
            }
        } else if (measure(list).entries == 0) {
            host.finish();
            return fail(exit_no_entries,
                        "the region at " + siminfo_host::hex(host.base()) + ", size " +
                            siminfo_host::hex(host.size()) +
                            ", holds no entries: its first byte is zero, or its first entry "
                            "has no NUL before the end; give the extension "
                            "room for them (e.g. --args size=0x1000), or see its bytes with "
                            "--format hex");
        } else {
            write_entries(out, list, escape);
        }
    } else {
        if (options.format == output_format::raw && !to_file) {
            set_binary_stdout();
        }
        // A file's write error is reported when it is committed, below.
        if (!dump_region(out, host, options.format, list, stop_for_signal) && !to_file) {
            end_if_interrupted();
            return output_failed();
        }
    }
    end_if_interrupted();
    if (!to_file && !flush_stdout()) {
        tree_file.discard();
        return output_failed();
    }
    if ((to_file || !options.dtb_output_path.empty()) &&
        !output_file::commit_all({&file, &tree_file}, error)) {
        end_if_interrupted();
        return fail(exit_output_failed, error);
    }
    // A signal during the commit: the files are whole and in place, and the
    // tool still ends as the signal asked.
    end_if_interrupted();
    host.finish();
    // The region's last byte is not zero: its last entry has no NUL.
    const bool cut = list.cut_short() && !options.has_get;
    const std::string cut_line =
        "the region at " + siminfo_host::hex(host.base()) + " " + list.cut_short_text();
    if (cut && options.format != output_format::entries) {
        std::fprintf(stderr, "siminfo-host: %s\n", cut_line.c_str());
    }
    if (!options.has_get) {
        std::fprintf(stderr, "siminfo-host: %s\n", summary_line(host, list).c_str());
    }
    if (cut && options.format == output_format::entries) {
        return fail(exit_cut_short, cut_line);
    }
    return exit_ok;
}

}  // namespace

int main(int argc, char **argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        return fail(exit_no_region, std::string("cannot read the region: ") + e.what());
    }
}
