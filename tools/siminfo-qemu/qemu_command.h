// A QEMU command line as QEMU 7.2 reads it, and the edits siminfo-qemu makes
// to it. QEMU's options are either flags or take exactly one value, the
// next argument (there is no -option=value form); one or two leading dashes
// mean the same; an argument that is not an option is a disk image. Which
// options take a value is known only from QEMU's own table, so the command
// is read against a copy of it (qemu_command.cpp), and an option that is
// not in it is refused rather than guessed at.
#ifndef SIMINFO_QEMU_QEMU_COMMAND_H
#define SIMINFO_QEMU_QEMU_COMMAND_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace siminfo_qemu {

// One argument of the command after the program: an option with or without
// its value, or a positional argument.
struct qemu_argument {
    std::string spelling;  // as written: "-M", "--machine"; empty for a positional one
    std::string name;      // the option's own name: "machine" (for -M too)
    bool has_value = false;
    std::string value;  // the option's value, or the positional argument
};

// The key=value pairs of an option value in QEMU's syntax ("virt,gic-version=3",
// "name=opt/siminfo,file=x"): pairs split at single commas, a doubled comma
// stands for one, and a first item without '=' is given the key `implied`.
std::vector<std::pair<std::string, std::string>> split_keyval(const std::string &value,
                                                              const std::string &implied);

// A value escaped for QEMU's key=value syntax: each comma doubled.
std::string escape_keyval(const std::string &value);

// A size as -m takes it: a number with an optional suffix (K, M, G, T, P, E,
// any case; none means MiB). nullopt for anything else.
std::optional<uint64_t> parse_memory_size(const std::string &text);

class qemu_command {
  public:
    // Reads `argv`, the program first. On an option that QEMU 7.2 does not
    // have, or one without its value, returns false and sets `error` (one
    // sentence).
    static bool parse(const std::vector<std::string> &argv, qemu_command &out, std::string &error);

    const std::string &program() const { return program_; }
    // What follows "qemu-system-" in the program's file name ("aarch64"),
    // or "" when the name is not of that form.
    std::string target() const;

    // Whether the option `name` is given, and its values in order.
    bool has(const std::string &name) const;
    std::vector<std::string> values(const std::string &name) const;
    // The last value of `name`, which is the one QEMU uses for options given
    // once (-dtb, -append, -kernel); nullopt when it is not given.
    std::optional<std::string> last(const std::string &name) const;
    // The value of key `key` across every -machine option, the last one
    // winning, as QEMU 7.2 merges them ("type" for the machine's name).
    std::optional<std::string> machine_property(const std::string &key) const;
    // The RAM size -m gives (the last size= wins); nullopt when -m is not
    // given, `valid` false when it is given and cannot be read.
    std::optional<uint64_t> memory_size(bool &valid) const;

    // Every argument with option `name` taken out.
    void remove(const std::string &name);
    // Every value of option `name` replaced by what `change` makes of it
    // (the value, as written).
    template <typename F>
    void rewrite(const std::string &name, F change) {
        for (qemu_argument &argument : arguments_) {
            if (argument.name == name && argument.has_value) {
                argument.value = change(argument.value);
            }
        }
    }
    // An option added at the end, with a value or without.
    void add(const std::string &name, const std::string &value);
    void add_flag(const std::string &name);

    // The command again, the program first.
    std::vector<std::string> argv() const;

  private:
    std::string program_;
    std::vector<qemu_argument> arguments_;
};

}  // namespace siminfo_qemu

#endif  // SIMINFO_QEMU_QEMU_COMMAND_H
