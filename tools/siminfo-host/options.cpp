// Parsing the command line. Every option takes its value either as the next
// argument (--ext PATH) or after an equals sign (--ext=PATH).
#include "options.h"

#include "exit_status.h"

#include <cstring>

namespace siminfo_tool {
namespace {

// Splits "--name=value" into its name and value; other arguments have no
// attached value.
bool split_attached(const std::string &arg, std::string &name, std::string &value) {
    // Only the first equals sign splits, so a value may hold more of them: --args=size=0x1000
    // gives the name "--args" and the value "size=0x1000".
    const auto equals = arg.find('=');
    // The leading dashes are tested because a plain argument such as a=b must stay whole, so that
    // parse_options can quote it in full. An argument shorter than two characters, even an empty
    // one, simply compares unequal here.
    if (arg.compare(0, 2, "--") != 0 || equals == std::string::npos) {
        name = arg;
        return false;
    }
    name = arg.substr(0, equals);
    value = arg.substr(equals + 1);
    return true;
}

// Matches the exact lower-case word. For any other text `format` keeps its earlier value and the
// caller words the error.
bool parse_format(const std::string &text, output_format &format) {
    if (text == "entries") {
        format = output_format::entries;
    } else if (text == "hex") {
        format = output_format::hex;
    } else if (text == "raw") {
        format = output_format::raw;
    } else {
        return false;
    }
    return true;
}

// One option of the command line. An option with a `hint` takes a value,
// which `apply` checks and keeps, setting `error` when it is bad; one
// without is a flag, and `apply` gets "".
struct option_spec {
    const char *name;
    // Only find_option looks at this; messages use `name` whichever spelling was typed.
    const char *alias;  // another spelling, or null
    // Also decides how parse_options reads the option: null refuses an attached value, non-null
    // makes it take one, from the next argument if need be.
    const char *hint;   // what the value is, with an example; null for a flag
    // A plain function pointer, so the lambdas in the table can capture nothing and must reach
    // everything through their parameters. Returning false with `error` still empty asks for the
    // general message from needs_value.
    bool (*apply)(tool_options &options, const std::string &value, std::string &error);
};

// Call this only for an option with a hint, as a null one cannot be appended to a string. That
// holds in parse_options: the first call is in the branch for options with a hint, and the second
// follows a failed `apply`, which the flags' lambdas never produce.
std::string needs_value(const option_spec &option) {
    return std::string("option ") + option.name + " needs a value: " + option.hint;
}

// A new option needs a row here and its own lines in usage_text, whose option list is written out
// by hand. The order of the rows has no effect, since no two share a spelling.
const option_spec option_table[] = {
    {"--ext", nullptr, "the path of an extension module",
     [](tool_options &o, const std::string &v, std::string &) {
         // Stored before the check, so a failed parse can leave `options` partly changed; use them
         // only after parse_options returns true.
         o.ext_path = v;
         return !v.empty();
     }},
    {"--args", nullptr,
     "the argument string, e.g. --args size=0x1000 (--args \"\" for an empty one)",
     [](tool_options &o, const std::string &v, std::string &) {
         // Kept apart from the text because an empty string is a valid argument: --args "" sets
         // the flag with an empty `args`, while leaving the option out keeps the null argument
         // that the help text describes.
         o.has_args = true;
         o.args = v;
         return true;
     }},
    {"--get", nullptr, "an entry name, e.g. --get PATH",
     [](tool_options &o, const std::string &v, std::string &error) {
         // An entry reads NAME=value, so a name holding '=' could not be told from its value. With
         // --get=PATH=/bin the split leaves "PATH=/bin" as the value, which is refused here.
         if (v.empty() || v.find('=') != std::string::npos) {
             error = "bad entry name '" + v +
                     "' for --get: give the text before the '=', e.g. --get PATH";
             return false;
         }
         o.has_get = true;
         o.get_name = v;
         return true;
     }},
    {"--format", nullptr, "entries, hex or raw",
     [](tool_options &o, const std::string &v, std::string &error) {
         if (!parse_format(v, o.format)) {
             error = "unknown format '" + v + "' for --format: use entries, hex or raw";
             return false;
         }
         // Records that the option was typed, which `format` alone cannot show: --format entries
         // leaves it equal to the default.
         o.format_given = true;
         return true;
     }},
    {"--output", nullptr, "the file to write, e.g. --output region.bin",
     [](tool_options &o, const std::string &v, std::string &) {
         o.output_path = v;
         return !v.empty();
     }},
    {"--dtb", nullptr, "the machine's device tree, e.g. --dtb virt.dtb",
     [](tool_options &o, const std::string &v, std::string &) {
         o.dtb_path = v;
         return !v.empty();
     }},
    {"--dtb-output", nullptr, "the tree to write, e.g. --dtb-output virt-siminfo.dtb",
     [](tool_options &o, const std::string &v, std::string &) {
         o.dtb_output_path = v;
         return !v.empty();
     }},
    {"--reverse", nullptr, nullptr,
     [](tool_options &o, const std::string &, std::string &) { return o.reverse = true; }},
    {"--trace", nullptr, nullptr,
     [](tool_options &o, const std::string &, std::string &) { return o.trace = true; }},
    {"--help", "-h", nullptr,
     [](tool_options &o, const std::string &, std::string &) { return o.help = true; }},
    {"--version", nullptr, nullptr,
     [](tool_options &o, const std::string &, std::string &) { return o.version = true; }},
};

const option_spec *find_option(const std::string &name) {
    // Names must match in full, so a shortened --rev is not found. The pointer handed back refers
    // to the constant table and stays valid for the whole run.
    for (const option_spec &option : option_table) {
        if (name == option.name || (option.alias != nullptr && name == option.alias)) {
            return &option;
        }
    }
    return nullptr;
}

}  // namespace

bool parse_options(int argc, const char *const *argv, tool_options &options, std::string &error) {
    // Starts at 1 to skip the program name. Options are applied from left to right, so when one is
    // repeated its last value stands.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string name;
        std::string value;
        const bool attached = split_attached(arg, name, value);
        const option_spec *option = find_option(name);
        if (option == nullptr) {
            // Quotes the whole argument, attached value included. A leading dash chooses the
            // wording: -x is an unknown option, while region.bin or an empty argument is an
            // unexpected one.
            error = !arg.empty() && arg[0] == '-'
                        ? "unknown option '" + arg + "'"
                        : "unexpected argument '" + arg + "' (options start with --)";
            error += "; run 'siminfo-host --help' to see the options";
            return false;
        }
        if (option->hint == nullptr) {
            if (attached) {
                // A flag given a value, such as --reverse=yes.
                error = std::string("option ") + option->name + " takes no value: write it alone";
                return false;
            }
        } else if (!attached) {
            if (i + 1 >= argc) {
                error = needs_value(*option);
                return false;
            }
            // Takes the next argument whatever it looks like and steps past it, so in "--ext
            // --trace" the text --trace becomes the module path and the flag stays unset.
            value = argv[++i];
        }
        if (!option->apply(options, value, error)) {
            // `error` must be empty when parse_options is called, because text already in it would
            // be kept here in place of the general message. With --ext= the lambda sets none, so
            // the user reads that --ext needs a value.
            if (error.empty()) {
                error = needs_value(*option);
            }
            return false;
        }
    }
    // Checks across options wait until the loop ends, so the order on the command line does not
    // matter. Even --format entries is refused beside --get.
    if (options.has_get && options.format_given) {
        error = "--get prints one value and cannot be combined with --format";
        return false;
    }
    // The two tests differ exactly when one path was given without the other. Empty can stand for
    // "not given" because both lambdas reject an empty value.
    if (options.dtb_path.empty() != options.dtb_output_path.empty()) {
        error = options.dtb_path.empty()
                    ? "--dtb-output needs --dtb, the machine's tree to add the region's node to"
                    : "--dtb needs --dtb-output, the file to write the tree with the region's "
                      "node to";
        return false;
    }
    // Without the first test, two options left out would count as the same file, both being empty.
    // Only the spelling is compared; same_file is what sees through links and folder names.
    if (!options.dtb_output_path.empty() && options.dtb_output_path == options.output_path) {
        error = "--dtb-output and --output name the same file; give each its own";
        return false;
    }
    return true;
}

std::string usage_text(const std::string &default_module) {
    std::string text =
        "Usage: siminfo-host [options]\n"
        "\n"
        "Loads a siminfo extension module as a host simulator does, binds it, creates\n"
        "it with an argument string, maps its region and reads the region through\n"
        "read_mem as target software would, in 4-byte accesses (the last one shorter\n"
        "when the size is not a multiple of 4).\n"
        "\n"
        "Options:\n"
        "  --ext PATH       the extension module to load\n"
        "                   (default: " +
        default_module +
        ")\n"
        "  --args TEXT      the argument string for vorn_ext_create, e.g.\n"
        "                   size=0x1000,debug (default: none, a null argument)\n"
        "  --get NAME       print only the value of entry NAME; exit status 1 when\n"
        "                   the region holds no such entry\n"
        "  --format FORMAT  entries: one NAME=value line per entry, in block order,\n"
        "                            then a summary on standard error (default)\n"
        "                   hex:     a hex dump of the whole region (xxd -g 4 shape),\n"
        "                            one group per access, as it was returned\n"
        "                   raw:     the region's bytes in memory order, for a file\n"
        "  --output FILE    write what would go to standard output to FILE instead;\n"
        "                   it appears whole or, on failure or interruption, not at\n"
        "                   all (an existing FILE is then left as it was, and keeps\n"
        "                   its permissions when replaced); a symbolic link is\n"
        "                   followed to the file it names\n"
        "  --dtb TREE       with --dtb-output: read the machine's flattened device\n"
        "                   tree (as QEMU's -M MACHINE,dumpdtb=TREE writes it with the\n"
        "                   final command line) and write it with the region's node\n"
        "                   added, at the base and size the extension chose\n"
        "                   (docs/devicetree.md); with --format raw the region must\n"
        "                   lie in the tree's RAM, where a loader can put the image\n"
        "  --dtb-output FILE  the tree to write; whole or not at all, as --output\n"
        "  --reverse        set the host's reverse_bytes flag, as some hosts do\n"
        "                   (whether a big-endian CPU needs it depends on how the\n"
        "                   host makes a load's value from the bytes); the tool\n"
        "                   puts each access back in memory order, so entries and\n"
        "                   raw bytes are the same, while hex shows what each\n"
        "                   access returned\n"
        "  --trace          show the extension's trace lines on standard error; the\n"
        "                   extension sends them only when its arguments switch\n"
        "                   debug on (e.g. --args debug)\n"
        "  --help           show this text\n"
        "  --version        show the version\n"
        "\n"
        "Exit status:\n";
    // The rows come from the shared table, so a status added there shows up in the help without a
    // change here.
    for (const exit_status_meaning &row : exit_statuses) {
        siminfo_tool::append_exit_status(text, row.status, row.meaning);
    }
    return text;
}

}  // namespace siminfo_tool
