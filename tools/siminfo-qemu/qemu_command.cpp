/*
 * Parses a QEMU command line into a list of arguments that can be searched, changed and written
 * out again. The two option tables tell parse whether the next argument is an option's value,
 * which the command line itself does not show. Queries go by the normalized name, while argv
 * writes the original spelling, so an unchanged command comes back as it was given. Comma lists
 * stay raw text in the list and are split only when a query needs them. Order is kept throughout,
 * because a later setting overrides an earlier one in the queries.
 */
#include "qemu_command.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <iterator>

namespace siminfo_qemu {
namespace {

// QEMU 7.2's options, by whether they take a value. Every option of
// `qemu-system-* -help` for aarch64, arm, riscv32, riscv64 and x86_64, and
// the ones it does not list (-M, -g, -prom-env, -qtest, -qtest-log), read
// from the programs themselves: `qemu-system-X -version -OPTION` ends with
// "requires an argument" for an option that takes one and prints the version
// for a flag (the test qemu_options checks the installed QEMU against this).
// Sorted, for binary search.
const char *const flag_options[] = {
    "S",
    "async-teardown",
    "audio-help",
    "daemonize",
    "enable-kvm",
    "enable-sync-profile",
    "full-screen",
    "h",
    "help",
    "mem-prealloc",
    "no-acpi",
    "no-fd-bootchk",
    "no-hpet",
    "no-reboot",
    "no-shutdown",
    "no-user-config",
    "nodefaults",
    "nographic",
    "old-param",
    "only-migratable",
    "portrait",
    "preconfig",
    "s",
    "semihosting",
    "singlestep",
    "snapshot",
    "usb",
    "version",
    "win2k-hack",
    "xen-attach",
    "xen-domid-restrict",
};

// Names stand without their dash and in byte order, so capitals come before small letters. An
// entry out of order can be missed by the search. A name listed here makes parse consume the
// following argument.
const char *const value_options[] = {
    "D",
    "L",
    "M",
    "accel",
    "acpitable",
    "action",
    "add-fd",
    "append",
    "audio",
    "audiodev",
    "bios",
    "blockdev",
    "boot",
    "cdrom",
    "chardev",
    "chroot",
    "compat",
    "cpu",
    "d",
    "debugcon",
    "device",
    "dfilter",
    "display",
    "drive",
    "dtb",
    "dump-vmstate",
    "echr",
    "fda",
    "fdb",
    "fsdev",
    "fw_cfg",
    "g",
    "gdb",
    "global",
    "hda",
    "hdb",
    "hdc",
    "hdd",
    "icount",
    "incoming",
    "initrd",
    "iscsi",
    "k",
    "kernel",
    "loadvm",
    "m",
    "machine",
    "mem-path",
    "mon",
    "monitor",
    "msg",
    "mtdblock",
    "name",
    "net",
    "netdev",
    "nic",
    "numa",
    "object",
    "option-rom",
    "overcommit",
    "parallel",
    "pflash",
    "pidfile",
    "plugin",
    "prom-env",
    "qmp",
    "qmp-pretty",
    "qtest",
    "qtest-log",
    "readconfig",
    "rotate",
    "rtc",
    "runas",
    "sandbox",
    "sd",
    "seed",
    "semihosting-config",
    "serial",
    "set",
    "smbios",
    "smp",
    "spice",
    "tpmdev",
    "trace",
    "usbdevice",
    "uuid",
    "vga",
    "virtfs",
    "vnc",
    "watchdog-action",
    "xen-domid",
};

// Compares the text as std::string, in the same byte order the tables are sorted by, rather than
// comparing pointers.
bool listed(const char *const *first, const char *const *last, const std::string &name) {
    return std::binary_search(first, last, name,
                              [](const std::string &a, const std::string &b) { return a < b; });
}

// Taking the array by reference lets N be deduced, so a table can grow without a separate count.
template <size_t N>
bool listed(const char *const (&table)[N], const std::string &name) {
    return listed(std::begin(table), std::end(table), name);
}

}  // namespace

// With `implied` set to type, virt,gic-version=3,secure gives type=virt, gic-version=3 and
// secure=on. The result has at least one pair: an empty value gives the implied key with an empty
// text.
std::vector<std::pair<std::string, std::string>> split_keyval(const std::string &value,
                                                              const std::string &implied) {
    std::vector<std::string> items;
    std::string item;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == ',') {
            // A doubled comma stands for a literal one, so a,,b is the single item a,b. The bounds
            // test leaves a comma at the very end as a separator.
            if (i + 1 < value.size() && value[i + 1] == ',') {
                item += ',';
                ++i;
                continue;
            }
            items.push_back(item);
            item.clear();
            continue;
        }
        item += value[i];
    }
    // The last item has no comma after it to push it. After a trailing comma this adds an empty
    // item.
    items.push_back(item);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (size_t i = 0; i < items.size(); ++i) {
        // Only the first '=' splits, so a value may contain more of them. Without one, the first
        // item is the implied key's value and a later item is a switch that is on.
        const auto equals = items[i].find('=');
        if (equals == std::string::npos) {
            pairs.emplace_back(i == 0 ? implied : items[i], i == 0 ? items[i] : "on");
        } else {
            pairs.emplace_back(items[i].substr(0, equals), items[i].substr(equals + 1));
        }
    }
    return pairs;
}

// The reverse of what split_keyval does with commas: a,b becomes a,,b, so a value with a comma in
// it stays one item.
std::string escape_keyval(const std::string &value) {
    std::string out;
    for (char c : value) {
        out += c;
        if (c == ',') {
            out += ',';
        }
    }
    return out;
}

// Examples: 512 is 512 MiB, or 536870912 bytes, and 1.5G is 1610612736 bytes.
std::optional<uint64_t> parse_memory_size(const std::string &text) {
    // strtod would also take leading spaces, a sign, inf or nan; asking for a digit first rules
    // these out.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) {
        return std::nullopt;
    }
    char *end = nullptr;
    // Leaves end at the first character after the number. In 1E no digits follow the E, so strtod
    // does not read it as an exponent and it remains as the suffix.
    const double number = std::strtod(text.c_str(), &end);
    std::string suffix(end);
    unsigned shift = 20;  // no suffix: MiB
    if (suffix.size() == 1) {
        switch (std::toupper(static_cast<unsigned char>(suffix[0]))) {
            case 'B':
                shift = 0;
                break;
            case 'K':
                shift = 10;
                break;
            case 'M':
                shift = 20;
                break;
            case 'G':
                shift = 30;
                break;
            case 'T':
                shift = 40;
                break;
            case 'P':
                shift = 50;
                break;
            case 'E':
                shift = 60;
                break;
            default:
                return std::nullopt;
        }
    } else if (!suffix.empty()) {
        return std::nullopt;
    }
    const double bytes = std::ldexp(number, static_cast<int>(shift));
    // The limit is 2 to the 64th, the first value uint64_t cannot hold; 16E reaches it exactly and
    // is refused. The test must precede the cast, which is undefined for a number out of range.
    // The cast drops any fraction of a byte.
    if (!(bytes >= 0) || bytes >= 18446744073709551616.0) {
        return std::nullopt;
    }
    return static_cast<uint64_t>(bytes);
}

bool qemu_command::parse(const std::vector<std::string> &argv, qemu_command &out,
                         std::string &error) {
    // Clears results of an earlier parse. After a failure, `out` holds just the arguments read up
    // to that point.
    out = qemu_command();
    if (argv.empty()) {
        error = "no QEMU command was given";
        return false;
    }
    out.program_ = argv[0];
    for (size_t i = 1; i < argv.size(); ++i) {
        qemu_argument argument;
        const std::string &arg = argv[i];
        // A lone dash or a word without one is kept with an empty spelling and name: argv then
        // writes the value alone, and a search for an option's name passes over it.
        if (arg.size() < 2 || arg[0] != '-') {
            argument.value = arg;
            argument.has_value = true;
            out.arguments_.push_back(argument);
            continue;
        }
        argument.spelling = arg;
        // Both -kernel and --kernel become kernel, and M becomes machine below, so one name finds
        // each form.
        std::string name = arg.substr(arg.compare(0, 2, "--") == 0 ? 2 : 1);
        if (name == "M") {
            name = "machine";
        }
        argument.name = name;
        if (listed(value_options, name)) {
            if (i + 1 >= argv.size()) {
                error = "QEMU's option " + arg + " needs a value, and the command ends there";
                return false;
            }
            argument.has_value = true;
            // Taken even if it starts with a dash, as in -append -v, and skipped by the loop.
            argument.value = argv[++i];
        } else if (!listed(flag_options, name)) {
            // An unknown option cannot simply be passed through: whether the next argument is its
            // value would be a guess, and everything after it could be misread.
            error = "QEMU 7.2 has no option " + arg +
                    " (siminfo-qemu reads the command line by QEMU 7.2's options); check "
                    "the command";
            return false;
        }
        out.arguments_.push_back(argument);
    }
    return true;
}

// Example: /usr/bin/qemu-system-aarch64 gives aarch64. A program whose file name lacks the prefix
// gives an empty string.
std::string qemu_command::target() const {
    const auto slash = program_.find_last_of('/');
    const std::string file = slash == std::string::npos ? program_ : program_.substr(slash + 1);
    const std::string prefix = "qemu-system-";
    if (file.compare(0, prefix.size(), prefix) != 0) {
        return "";
    }
    return file.substr(prefix.size());
}

// Expects the name as parse stores it: no dash, and machine rather than M.
bool qemu_command::has(const std::string &name) const {
    return std::any_of(arguments_.begin(), arguments_.end(),
                       [&](const qemu_argument &a) { return a.name == name; });
}

// Returns the values in command order, which last and the two queries below it rely on to let the
// later one win.
std::vector<std::string> qemu_command::values(const std::string &name) const {
    std::vector<std::string> found;
    for (const qemu_argument &argument : arguments_) {
        if (argument.name == name && argument.has_value) {
            found.push_back(argument.value);
        }
    }
    return found;
}

std::optional<std::string> qemu_command::last(const std::string &name) const {
    const std::vector<std::string> found = values(name);
    if (found.empty()) {
        return std::nullopt;
    }
    return found.back();
}

// Searches every -M and -machine together: -M virt,secure=on -machine secure=off gives off for
// secure, and still virt for type. Empty when the key is not named at all.
std::optional<std::string> qemu_command::machine_property(const std::string &key) const {
    std::optional<std::string> value;
    for (const std::string &machine : values("machine")) {
        for (const auto &pair : split_keyval(machine, "type")) {
            if (pair.first == key) {
                value = pair.second;
            }
        }
    }
    return value;
}

// An empty result has two meanings, told apart by `valid`: true when no size was given, false when
// one could not be read.
std::optional<uint64_t> qemu_command::memory_size(bool &valid) const {
    valid = true;
    std::optional<uint64_t> size;
    for (const std::string &memory : values("m")) {
        for (const auto &pair : split_keyval(memory, "size")) {
            // Skips the other keys: 4G,slots=2,maxmem=8G gives 4294967296, from the bare 4G.
            if (pair.first != "size") {
                continue;
            }
            size = parse_memory_size(pair.second);
            if (!size) {
                valid = false;
                // One unreadable size fails the query, even if a later -m holds a good one.
                return std::nullopt;
            }
        }
    }
    return size;
}

// Drops each occurrence, and its value with it, since both live in one qemu_argument.
void qemu_command::remove(const std::string &name) {
    arguments_.erase(std::remove_if(arguments_.begin(), arguments_.end(),
                                    [&](const qemu_argument &a) { return a.name == name; }),
                     arguments_.end());
}

// Appends at the end, so last returns this value. The name is stored as given, without parse's
// change of M to machine, and commas are not doubled: use escape_keyval first for a literal one.
void qemu_command::add(const std::string &name, const std::string &value) {
    qemu_argument argument;
    argument.spelling = "-" + name;
    argument.name = name;
    argument.has_value = true;
    argument.value = value;
    arguments_.push_back(argument);
}

// Leaves has_value at its default, as parse does for a flag, so argv writes the spelling alone.
void qemu_command::add_flag(const std::string &name) {
    qemu_argument argument;
    argument.spelling = "-" + name;
    argument.name = name;
    arguments_.push_back(argument);
}

std::vector<std::string> qemu_command::argv() const {
    std::vector<std::string> out{program_};
    for (const qemu_argument &argument : arguments_) {
        if (!argument.spelling.empty()) {
            out.push_back(argument.spelling);
        }
        // Tests has_value rather than the text, so an empty value, as in -append "", still comes
        // out as an argument of its own.
        if (argument.has_value) {
            out.push_back(argument.value);
        }
    }
    return out;
}

}  // namespace siminfo_qemu
