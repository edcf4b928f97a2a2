// siminfo-host: a small host simulator that shows what target software sees
// in the siminfo region. See --help, or the README's quick start.
#include "device_tree.h"
#include "exit_status.h"
#include "host.h"
#include "interrupt.h"
#include "options.h"
#include "output.h"
#include "output_file.h"

#include "siminfo_module.h"
#include "siminfo_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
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

// Reads the whole of `path`; on failure sets `error`.
bool read_whole_file(const std::string &path, std::vector<unsigned char> &bytes,
                     std::string &error) {
    std::ifstream in(path, std::ios::binary);
    if (in) {
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (!in && !in.eof()) {
        error = "cannot read the device tree " + path + ": " + std::strerror(errno) +
                "; check the path, or dump the tree with QEMU's -M MACHINE,dumpdtb=" + path;
        return false;
    }
    return true;
}

// Writes `bytes` to `path`, whole or not at all.
bool write_whole_file(const std::string &path, const std::vector<unsigned char> &bytes,
                      std::string &error) {
    output_file file;
    if (!file.open(path, error)) {
        return false;
    }
    if (!bytes.empty()) {
        std::fwrite(bytes.data(), 1, bytes.size(), file.stream());
    }
    return file.commit(error);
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
    if (options.trace && !(options.has_args && args_switch_debug(options.args))) {
        // The extension sends trace lines to the host only with debug on.
        // The tool does not add it: that would change _EXTARGS, which is
        // what the target sees.
        std::fputs(
            "siminfo-host: note: --trace shows nothing unless the extension's arguments "
            "switch debug on; add it, e.g. --args debug\n",
            stderr);
    }

    tool_host host;
    const std::string module_path = options.ext_path.empty() ? default_module : options.ext_path;
    const exit_status status = host.start(options, module_path, error);
    if (status != exit_ok) {
        return fail(status, error);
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
        if (!read_whole_file(options.dtb_path, machine_tree, error) ||
            !add_region_node(machine_tree, options.dtb_path, node, tree, error)) {
            return fail(exit_bad_tree, error);
        }
    }

    // What goes to standard output goes to the --output file instead. It is
    // opened only now, so that a run that fails earlier leaves no file. An
    // interruption while it is written removes the new file, then ends the
    // tool as the signal would have.
    const bool to_file = !options.output_path.empty();
    std::unique_ptr<interrupt_watch> watch;
    output_file file;
    std::FILE *out = stdout;
    if (to_file || !options.dtb_output_path.empty()) {
        watch = std::make_unique<interrupt_watch>();
    }
    if (to_file) {
        if (!file.open(options.output_path, error)) {
            return fail(exit_output_failed, error);
        }
        out = file.stream();
    }
    const auto end_if_interrupted = [&] {
        if (const int signal = interrupt_watch::caught()) {
            file.discard();
            interrupt_watch::end_as(signal);
        }
    };

    entry_list list;
    if (options.format == output_format::entries) {
        // Target software reads up to the empty string that ends the list.
        read_entry_list(host, list);
        if (options.has_get) {
            if (!write_value(out, list, options.get_name)) {
                host.finish();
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
            write_entries(out, list);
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
    if (to_file ? !file.commit(error) : !flush_stdout()) {
        return to_file ? fail(exit_output_failed, error) : output_failed();
    }
    // A signal during the commit: the file is whole and in place, and the
    // tool still ends as the signal asked.
    end_if_interrupted();
    if (!options.dtb_output_path.empty() &&
        !write_whole_file(options.dtb_output_path, tree, error)) {
        return fail(exit_output_failed, error);
    }
    end_if_interrupted();
    host.finish();
    if (!options.has_get) {
        std::fprintf(stderr, "siminfo-host: %s\n", summary_line(host, list).c_str());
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
