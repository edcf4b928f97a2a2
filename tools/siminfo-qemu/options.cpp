/*
 * Turns the launcher's argument list into a launcher_options and builds the help text. One index
 * walks argv: while arguments are options, each is looked up in option_table, its value is found
 * and the row's apply function stores it; what is left is copied unchanged as the QEMU command. On
 * failure the options may already be partly filled in, so they count only when parse_options
 * returns true. A new option needs a row in the table, a field to store it in and a line in
 * usage_text.
 */
#include "options.h"

#include "exit_status.h"

#include <cstdlib>

namespace siminfo_qemu {
namespace {

// One option: its name, what its value is (null for a flag) and what it
// does with it; `apply` returns false, and may set `error`, on a bad value.
struct option_spec {
    // Spelled with its dashes, because parse_options compares it with the argument as typed, up to
    // any '='.
    const char *name;
    // Also decides how the option is parsed: null makes parse_options refuse a value, and other
    // text makes it demand one and ends the "needs a value" message.
    const char *hint;
    // When this returns false and leaves `error` empty, parse_options builds the message from
    // `hint`. A flag's function is called with an empty value.
    bool (*apply)(launcher_options &options, const std::string &value, std::string &error);
};

// Accepts a bare name only: HOME passes, while HOME=/root and an empty name are refused. `option`
// is there just for the message.
bool variable_name(const std::string &name, const char *option, std::string &error) {
    if (name.empty() || name.find('=') != std::string::npos) {
        error = std::string("bad variable name '") + name + "' for " + option +
                ": give the name alone, e.g. " + option + " HOME";
        return false;
    }
    return true;
}

// The lambdas capture nothing, so they convert to the plain function pointers in option_spec. A
// flag's lambda returns its assignment, which sets the field and reports success at once.
const option_spec option_table[] = {
    {"--ext", "the path of an extension module",
     [](launcher_options &o, const std::string &v, std::string &) {
         // A repeated --ext replaces the earlier path. An empty one, as in --ext=, fails without a
         // message of its own, so the hint is shown.
         o.ext_path = v;
         return !v.empty();
     }},
    {"--args", "the argument string, e.g. --args size=0x1000 (--args \"\" for an empty one)",
     [](launcher_options &o, const std::string &v, std::string &) {
         // An empty argument string is valid, so the text alone could not tell --args "" from no
         // --args.
         o.has_args = true;
         o.args = v;
         return true;
     }},
    {"--keep-env", "a variable's name, e.g. --keep-env HOME",
     [](launcher_options &o, const std::string &v, std::string &error) {
         o.keep_env_given = true;
         // Repeats add up in the order given. The name is stored before it is checked, so a
         // refused one is in the list too, but then parse_options fails as a whole.
         o.keep_env.push_back(v);
         return variable_name(v, "--keep-env", error);
     }},
    {"--drop-env", "a variable's name, e.g. --drop-env SSH_AUTH_SOCK",
     [](launcher_options &o, const std::string &v, std::string &error) {
         o.drop_env.push_back(v);
         return variable_name(v, "--drop-env", error);
     }},
    {"--acpi", nullptr,
     [](launcher_options &o, const std::string &, std::string &) { return o.acpi = true; }},
    {"--no-fw-cfg", nullptr,
     [](launcher_options &o, const std::string &, std::string &) { return o.no_fw_cfg = true; }},
    {"--no-check", nullptr,
     [](launcher_options &o, const std::string &, std::string &) { return o.no_check = true; }},
    {"--dump-timeout", "a number of seconds, e.g. --dump-timeout 60",
     [](launcher_options &o, const std::string &v, std::string &error) {
         char *end = nullptr;
         const double seconds = std::strtod(v.c_str(), &end);
         // *end catches trailing text, as in 60s. Writing !(seconds > 0) instead of seconds <= 0
         // also refuses NaN, for which both comparisons are false. The upper bound refuses
         // infinity as well.
         if (v.empty() || *end != '\0' || !(seconds > 0) || seconds > 86400) {
             error = "bad time '" + v +
                     "' for --dump-timeout: give seconds above 0, e.g. --dump-timeout 60";
             return false;
         }
         o.dump_timeout = seconds;
         return true;
     }},
    {"--trace", nullptr,
     [](launcher_options &o, const std::string &, std::string &) { return o.trace = true; }},
    {"--show", nullptr,
     [](launcher_options &o, const std::string &, std::string &) { return o.show = true; }},
    {"--help", nullptr,
     [](launcher_options &o, const std::string &, std::string &) { return o.help = true; }},
    {"--version", nullptr,
     [](launcher_options &o, const std::string &, std::string &) { return o.version = true; }},
};

}  // namespace

bool parse_options(int argc, const char *const *argv, launcher_options &options,
                   std::string &error) {
    // Shared by both loops: where the option loop stops, the QEMU command starts.
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        // The separator itself is dropped: --show -- qemu-system-arm -S leaves qemu-system-arm -S
        // as the command.
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg.empty() || arg[0] != '-') {
            break;  // the QEMU command
        }
        const auto equals = arg.find('=');
        // Only a double-dash argument is cut at its first '=': --args=size=0x1000 gives the name
        // --args. Without an '=', substr runs to the end and the name equals the argument.
        const std::string name = arg.compare(0, 2, "--") == 0 ? arg.substr(0, equals) : arg;
        const option_spec *option = nullptr;
        for (const option_spec &candidate : option_table) {
            if (name == candidate.name ||
                (name == "-h" && std::string(candidate.name) == "--help")) {
                option = &candidate;
            }
        }
        if (option == nullptr) {
            // A QEMU option written before the program, such as -M, also ends up here, hence the
            // advice on order.
            error = "unknown option '" + arg +
                    "'; siminfo-qemu's own options come before the QEMU command (run "
                    "'siminfo-qemu --help')";
            return false;
        }
        std::string value;
        if (option->hint == nullptr) {
            // The name differs from the argument only if it was cut at an '=', so this catches
            // --acpi=on.
            if (equals != std::string::npos && name != arg) {
                error = std::string("option ") + option->name + " takes no value: write it alone";
                return false;
            }
        } else if (equals != std::string::npos && name != arg) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < argc) {
            // The next argument is taken whatever it looks like: --args --show makes --show the
            // argument string. Advancing i keeps the loop from reading it again as an option.
            value = argv[++i];
        } else {
            error = std::string("option ") + option->name + " needs a value: " + option->hint;
            return false;
        }
        if (!option->apply(options, value, error)) {
            // Keeps a more precise message from apply. This works only if the caller passes
            // `error` in empty.
            if (error.empty()) {
                error = std::string("option ") + option->name + " needs a value: " + option->hint;
            }
            return false;
        }
    }
    // Nothing is interpreted from here on, so a --show after the program belongs to QEMU.
    for (; i < argc; ++i) {
        options.qemu.emplace_back(argv[i]);
    }
    // Help and version need no command. The test comes after the option loop, so a bad option next
    // to --help is still an error.
    if (options.qemu.empty() && !options.help && !options.version) {
        error =
            "no QEMU command was given: write it after the options, e.g. siminfo-qemu "
            "--args demo qemu-system-aarch64 -M virt -m 4G ...";
        return false;
    }
    return true;
}

std::string usage_text(const std::string &default_module) {
    std::string text =
        "Usage: siminfo-qemu [options] [--] qemu-system-ARCH QEMU-ARGUMENTS...\n"
        "\n"
        "Runs QEMU with the siminfo region as if QEMU had loaded the extension: the\n"
        "module is loaded here, in the process that then becomes QEMU, so the region\n"
        "holds QEMU's own process id and environment, and the guest finds it without\n"
        "being told where:\n"
        "  arm, aarch64 virt    the region's node in the machine's device tree (QEMU's\n"
        "                       own, dumped for this very command line, or the -dtb\n"
        "                       given), the image placed there by QEMU's loader, and\n"
        "                       the fw_cfg file opt/siminfo; with firmware (-bios,\n"
        "                       flash) the fw_cfg file only\n"
        "  riscv32, riscv64 virt  the device tree and the loader\n"
        "  x86_64 q35, pc       the fw_cfg file; with --acpi also an ACPI table, the\n"
        "                       image in RAM and memmap= on the kernel's command line\n"
        "Other machines are refused: write an image with siminfo-host --format raw.\n"
        "\n"
        "Options:\n"
        "  --ext PATH       the extension module to load\n"
        "                   (default: " +
        default_module +
        ")\n"
        "  --args TEXT      the argument string for vorn_ext_create, as siminfo-host\n"
        "                   takes it, e.g. size=0x1000,base=0x60000000\n"
        "  --keep-env NAME  keep only the variables named (give it once for each);\n"
        "                   QEMU then runs with exactly those, so the region stays\n"
        "                   true to QEMU's environment\n"
        "  --drop-env NAME  leave the variable out (give it once for each)\n"
        "  --acpi           x86-64: describe the region in an ACPI table too (needs\n"
        "                   -kernel; the region must lie in RAM: --args base=...)\n"
        "  --no-fw-cfg      give the guest no fw_cfg file\n"
        "  --no-check       skip the run that checks that QEMU gives the guest the\n"
        "                   tree with the region's node\n"
        "  --dump-timeout S  seconds QEMU may take to dump its tree (default 30)\n"
        "  --trace          show the extension's trace lines on standard error\n"
        "  --show           print the QEMU command it runs on standard error first\n"
        "  --help           show this text\n"
        "  --version        show the version\n"
        "\n"
        "The region holds the whole environment QEMU runs with, secrets included:\n"
        "run it with env -i NAME=value ..., or use --keep-env or --drop-env.\n"
        "\n"
        "Exit status (before QEMU runs; then QEMU's own):\n";
    // The rows come from the exit_statuses table, so the help follows that table without an edit
    // here.
    for (const exit_status_meaning &row : exit_statuses) {
        siminfo_tool::append_exit_status(text, row.status, row.meaning);
    }
    return text;
}

}  // namespace siminfo_qemu
