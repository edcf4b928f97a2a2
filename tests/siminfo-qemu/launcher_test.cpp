// siminfo-qemu run as a user runs it, against a stand-in for QEMU
// (fake_qemu.cpp) that it runs and becomes: the run it becomes has the
// process id and the environment that the region holds, and loads the
// region, the tree and the ACPI table from the files it is given; every
// refusal is one line, its own status, and no run of the guest.
#include "exit_status.h"
#include "fdt_builder.h"
#include "run_tool.h"
#include "test_host.h"
#include "tool_docs.h"

#include "acpi_table.h"
#include "siminfo_fdt.h"

#include <libfdt.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

using namespace siminfo_test;
using namespace siminfo_test::fdt;
using namespace siminfo_qemu;  // the exit statuses

namespace fs = std::filesystem;

namespace {

std::string file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> split_nul(const std::string &bytes) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < bytes.size()) {
        const size_t end = bytes.find('\0', start);
        parts.push_back(bytes.substr(start, end - start));
        start = end == std::string::npos ? bytes.size() : end + 1;
    }
    return parts;
}

// The region's entries, up to the empty one that ends them.
std::vector<std::string> entries_of(const std::string &region) {
    std::vector<std::string> entries;
    for (const std::string &entry : split_nul(region)) {
        if (entry.empty()) {
            break;
        }
        entries.push_back(entry);
    }
    return entries;
}

// Each test has a folder of its own: QEMU's programs there are links to the
// stand-in, with its settings beside them; TMPDIR is a folder of its own, so
// that whatever siminfo-qemu leaves behind shows.
class Launcher : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = temp_dir() + "/launcher";
        fs::create_directories(dir_ + "/bin");
        fs::create_directories(dir_ + "/tmp");
        fs::create_directories(dir_ + "/out");
        for (const char *name : {"qemu-system-aarch64", "qemu-system-arm", "qemu-system-riscv64",
                                 "qemu-system-x86_64", "qemu-system-mips"}) {
            fs::create_symlink(built_program("fake-qemu"), dir_ + "/bin/" + name);
        }
        machine_tree(virt_like_tree(4));
        settings_ = {
            {"log", dir_ + "/log"}, {"tree", dir_ + "/machine.dtb"}, {"out", dir_ + "/out"}};
    }

    void machine_tree(const std::vector<uint8_t> &bytes) {
        std::ofstream(dir_ + "/machine.dtb", std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }

    // Runs siminfo-qemu with `args` (the QEMU program's name as one of
    // them, found on PATH) and exactly the environment `environment` (plus
    // PATH and TMPDIR).
    program_result run(const std::vector<std::string> &args,
                       std::vector<std::string> environment = {}) {
        prepare(environment);
        return run_program(built_program("siminfo-qemu"), args, &environment);
    }

    // Writes the stand-in's settings and adds PATH and TMPDIR to
    // `environment`.
    void prepare(std::vector<std::string> &environment) {
        std::ofstream conf(dir_ + "/bin/fake-qemu.conf");
        for (const auto &setting : settings_) {
            conf << setting.first << (setting.second.empty() ? "" : "=") << setting.second << "\n";
        }
        conf.close();
        environment.push_back("PATH=" + dir_ + "/bin:/usr/bin:/bin");
        environment.push_back("TMPDIR=" + dir_ + "/tmp");
    }

    // The stand-in's runs, in order: "dump" or "run" each.
    std::vector<std::string> runs() const {
        std::vector<std::string> kinds;
        for (const std::string &line : lines_of(file_bytes(dir_ + "/log"))) {
            kinds.push_back(line.substr(0, line.find(' ')));
        }
        return kinds;
    }
    std::string out(const char *name) const { return file_bytes(dir_ + "/out/" + name); }
    bool left_nothing() const { return fs::is_empty(dir_ + "/tmp"); }

    std::string dir_;
    std::map<std::string, std::string> settings_;
};

const std::vector<std::string> aarch64_virt = {"qemu-system-aarch64", "-M", "virt", "-cpu",
                                               "cortex-a57",          "-m", "4G",   "-nographic"};

std::vector<std::string> with(std::vector<std::string> first,
                              const std::vector<std::string> &more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

TEST_F(Launcher, QemuBecomesTheProcessWhoseIdAndEnvironmentTheRegionHolds) {
    const std::vector<std::string> environment = {"SIMINFO_DEMO=a=b=c", "EMPTY=", "SPACES=a b  c"};
    const program_result result =
        run(with({"--args", "demo"}, with(aarch64_virt, {"-pidfile", dir_ + "/qemu.pid"})),
            environment);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // The machine's tree dumped, then the run that checks it, then the guest's.
    EXPECT_EQ(runs(), (std::vector<std::string>{"dump", "dump", "run"}));
    EXPECT_TRUE(left_nothing());

    // The process that ran is the one started, and its environment is the
    // one the region holds, in its order.
    EXPECT_EQ(out("pid"), std::to_string(result.pid));
    const std::vector<std::string> qemu_environment = split_nul(out("environ"));
    const std::string region = out("loader.bin");
    ASSERT_EQ(region.size(), 0x4000u);
    const std::vector<std::string> entries = entries_of(region);
    std::vector<std::string> expected = {"_EXTARGS=demo", "_SIMPID=" + std::to_string(result.pid)};
    expected.insert(expected.end(), qemu_environment.begin(), qemu_environment.end());
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(qemu_environment, with(environment, {"PATH=" + dir_ + "/bin:/usr/bin:/bin",
                                                   "TMPDIR=" + dir_ + "/tmp"}));

    // The loader puts it where the tree's node says; fw_cfg offers the same.
    EXPECT_EQ(out("loader.addr"), "0xf0000000");
    EXPECT_EQ(out("fw_cfg.bin"), region);
    const std::string tree_given = out("dtb.bin");
    uint64_t base = 0;
    uint32_t size = 0;
    EXPECT_EQ(
        siminfo_fdt_find(tree_given.data(), static_cast<uint32_t>(tree_given.size()), &base, &size),
        1);
    EXPECT_EQ(base, 0xF0000000u);
    EXPECT_EQ(size, 0x4000u);
    // The user's options reach QEMU; what siminfo-qemu adds comes after.
    const std::vector<std::string> argv = split_nul(out("argv"));
    ASSERT_GE(argv.size(), aarch64_virt.size() + 2);
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.begin() + 10),
              std::vector<std::string>({"-M", "virt", "-cpu", "cortex-a57", "-m", "4G",
                                        "-nographic", "-pidfile", dir_ + "/qemu.pid"}));
}

TEST_F(Launcher, KeepAndDropEnvironmentLeaveQemuAndTheRegionTheSame) {
    const program_result result =
        run(with({"--keep-env", "A", "--keep-env", "B", "--drop-env", "B", "--keep-env", "PATH"},
                 aarch64_virt),
            {"A=1", "B=2", "C=3"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const std::vector<std::string> qemu_environment = split_nul(out("environ"));
    EXPECT_EQ(qemu_environment,
              (std::vector<std::string>{"A=1", "PATH=" + dir_ + "/bin:/usr/bin:/bin"}));
    // With no argument text there is no _EXTARGS entry.
    const std::vector<std::string> entries = entries_of(out("loader.bin"));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0], "_SIMPID=" + out("pid"));
    EXPECT_EQ(std::vector<std::string>(entries.begin() + 1, entries.end()), qemu_environment);
}

TEST_F(Launcher, RoutesByMachine) {
    // riscv64 virt: the tree and the loader; no fw_cfg, which it does not take.
    ASSERT_EQ(run({"qemu-system-riscv64", "-M", "virt", "-bios", "none", "-m", "4G"}).exit_code, 0);
    EXPECT_EQ(out("loader.addr"), "0xf0000000");
    EXPECT_FALSE(fs::exists(dir_ + "/out/fw_cfg.bin"));
    fs::remove_all(dir_ + "/out");
    fs::create_directories(dir_ + "/out");

    // aarch64 virt with firmware: fw_cfg only, nothing dumped.
    fs::remove(dir_ + "/log");
    ASSERT_EQ(run(with(aarch64_virt, {"-bios", "QEMU_EFI.fd"})).exit_code, 0);
    EXPECT_EQ(runs(), std::vector<std::string>{"run"});
    EXPECT_TRUE(fs::exists(dir_ + "/out/fw_cfg.bin"));
    EXPECT_FALSE(fs::exists(dir_ + "/out/dtb.bin"));
    EXPECT_FALSE(fs::exists(dir_ + "/out/loader.bin"));
    fs::remove_all(dir_ + "/out");
    fs::create_directories(dir_ + "/out");

    // x86-64 q35: fw_cfg; with --acpi also the table, the image in RAM and
    // memmap= after the user's own kernel options.
    fs::remove(dir_ + "/log");
    ASSERT_EQ(run({"--args", "base=0x40000000", "--acpi", "qemu-system-x86_64", "-M", "q35", "-m",
                   "2G", "-kernel", "vmlinuz", "-append", "console=ttyS0"})
                  .exit_code,
              0);
    EXPECT_EQ(runs(), std::vector<std::string>{"run"});
    EXPECT_EQ(out("loader.addr"), "0x40000000");
    EXPECT_EQ(out("fw_cfg.bin"), out("loader.bin"));
    EXPECT_EQ(out("append"), "console=ttyS0 memmap=0x4000$0x40000000");
    const std::string table = out("acpi.bin");
    const std::vector<unsigned char> expected = region_ssdt(0x40000000, 0x4000);
    EXPECT_EQ(table, std::string(expected.begin(), expected.end()));
}

TEST_F(Launcher, GivenTreeIsTheBaseAndKeepsItsNodes) {
    const std::vector<uint8_t> own = virt_like_tree(4, [](void *f) {
        node(f, "my-device@9100000", [](void *d) { cells(d, "reg", {0, 0x9100000, 0, 0x1000}); });
    });
    std::ofstream(dir_ + "/own.dtb", std::ios::binary)
        .write(reinterpret_cast<const char *>(own.data()),
               static_cast<std::streamsize>(own.size()));
    ASSERT_EQ(run(with(aarch64_virt, {"-dtb", dir_ + "/own.dtb"})).exit_code, 0);
    // Only the check run dumps: the machine's own tree is not needed.
    EXPECT_EQ(runs(), (std::vector<std::string>{"dump", "run"}));
    const std::string given = out("dtb.bin");
    EXPECT_GE(fdt_path_offset(given.data(), "/my-device@9100000"), 0);
    EXPECT_GE(fdt_path_offset(given.data(), "/siminfo@f0000000"), 0);
    // One -dtb reaches QEMU: the one with the node.
    const std::vector<std::string> argv = split_nul(out("argv"));
    EXPECT_EQ(std::count(argv.begin(), argv.end(), "-dtb"), 1);
}

// Every refusal: its status, one line that says what to do, no run of the
// guest (dumps as the row says), and nothing left in TMPDIR.
struct refusal {
    const char *name;
    std::vector<std::string> args;
    int status;
    const char *says;  // a regular expression the line must hold
    std::vector<std::string> runs;
    std::map<std::string, std::string> settings;  // for the stand-in
};

void PrintTo(const refusal &row, std::ostream *out) {
    *out << row.name;
}

class Refusals : public Launcher, public ::testing::WithParamInterface<refusal> {};

TEST_P(Refusals, OneLineItsStatusAndNoGuest) {
    const refusal &row = GetParam();
    for (const auto &setting : row.settings) {
        settings_[setting.first] = setting.second;
    }
    if (row.settings.count("tree-with-node") != 0) {
        machine_tree(virt_like_tree(4, [](void *f) {
            node(f, "siminfo@f0000000", [](void *n) {
                text(n, "compatible", "siminfo,region");
                cells(n, "reg", {0, 0xF0000000, 0, 0x4000});
            });
        }));
    }
    if (row.settings.count("small-ram") != 0) {
        machine_tree(virt_like_tree(1));
    }
    const program_result result = run(row.args);
    EXPECT_EQ(result.exit_code, row.status) << result.err;
    const std::vector<std::string> lines = lines_of(result.err);
    ASSERT_EQ(lines.size(), 1u) << result.err;
    EXPECT_EQ(lines[0].rfind("siminfo-qemu: ", 0), 0u) << lines[0];
    EXPECT_TRUE(std::regex_search(lines[0], std::regex(row.says))) << lines[0];
    EXPECT_EQ(runs(), row.runs);
    EXPECT_TRUE(left_nothing());
    EXPECT_FALSE(fs::exists(dir_ + "/out/pid"));
}

const std::vector<std::string> none = {};
const std::vector<std::string> one_dump = {"dump"};

INSTANTIATE_TEST_SUITE_P(
    Launcher, Refusals,
    ::testing::Values(
        refusal{"no_command", {"--args", "demo"}, exit_usage, "no QEMU command", none, {}},
        refusal{"unknown_option",
                {"--frob", "qemu-system-aarch64"},
                exit_usage,
                "unknown option '--frob'",
                none,
                {}},
        refusal{"bad_timeout",
                {"--dump-timeout", "soon", "qemu-system-aarch64"},
                exit_usage,
                "bad time 'soon'",
                none,
                {}},
        refusal{"no_program",
                {"qemu-system-nowhere", "-M", "virt"},
                exit_not_found,
                "cannot find the QEMU program 'qemu-system-nowhere'",
                none,
                {}},
        refusal{"not_qemu",
                {"/bin/true"},
                exit_not_served,
                "no QEMU program that siminfo-qemu serves",
                none,
                {}},
        refusal{"other_target",
                {"qemu-system-mips", "-M", "malta"},
                exit_not_served,
                "siminfo-host --format raw",
                none,
                {}},
        refusal{"no_machine",
                {"qemu-system-aarch64", "-m", "4G"},
                exit_not_served,
                "add -M virt",
                none,
                {}},
        refusal{"machine_none",
                {"qemu-system-aarch64", "-M", "none"},
                exit_not_served,
                "the machine 'none'",
                none,
                {}},
        refusal{"spike",
                {"qemu-system-riscv64", "-M", "spike"},
                exit_not_served,
                "the machine 'spike'",
                none,
                {}},
        refusal{"microvm",
                {"qemu-system-x86_64", "-M", "microvm"},
                exit_not_served,
                "it serves q35 and pc",
                none,
                {}},
        refusal{"qemu_option_unknown",
                with(aarch64_virt, {"-frobnicate"}),
                exit_option_refused,
                "QEMU 7.2 has no option -frobnicate",
                none,
                {}},
        refusal{"qemu_value_missing",
                with(aarch64_virt, {"-kernel"}),
                exit_option_refused,
                "-kernel needs a value",
                none,
                {}},
        refusal{"daemonize",
                with(aarch64_virt, {"-daemonize"}),
                exit_option_refused,
                "-daemonize",
                none,
                {}},
        refusal{"incoming",
                with(aarch64_virt, {"-incoming", "tcp:0:4444"}),
                exit_option_refused,
                "-incoming",
                none,
                {}},
        refusal{"readconfig",
                with(aarch64_virt, {"-readconfig", "vm.cfg"}),
                exit_option_refused,
                "-readconfig",
                none,
                {}},
        refusal{"preconfig",
                with(aarch64_virt, {"-preconfig"}),
                exit_option_refused,
                "-preconfig",
                none,
                {}},
        refusal{"dumpdtb",
                with(aarch64_virt, {"-machine", "dumpdtb=x.dtb"}),
                exit_option_refused,
                "dumpdtb=",
                none,
                {}},
        refusal{"own_fw_cfg",
                with(aarch64_virt, {"-fw_cfg", "name=opt/siminfo,file=x.bin"}),
                exit_option_refused,
                "opt/siminfo",
                none,
                {}},
        refusal{"acpi_on_arm",
                with({"--acpi"}, aarch64_virt),
                exit_option_refused,
                "--acpi is for the x86-64 machines",
                none,
                {}},
        refusal{"acpi_without_kernel",
                {"--acpi", "qemu-system-x86_64", "-M", "q35"},
                exit_option_refused,
                "--acpi needs -kernel",
                none,
                {}},
        refusal{"no_way_on_x86",
                {"--no-fw-cfg", "qemu-system-x86_64", "-M", "q35"},
                exit_option_refused,
                "leaves no way to the region",
                none,
                {}},
        refusal{"acpi_outside_ram",
                {"--acpi", "qemu-system-x86_64", "-M", "q35", "-m", "2G", "-kernel", "vmlinuz"},
                exit_bad_tree,
                "must lie in RAM .* 0x1000000 to 0x7f000000 .* at 0xf0000000",
                none,
                {}},
        refusal{"module_missing",
                with({"--ext", "/nowhere/vorn_ext_siminfo.so"}, aarch64_virt),
                exit_not_loadable,
                "check the path given with --ext",
                none,
                {}},
        refusal{"outside_ram",
                aarch64_virt,
                exit_bad_tree,
                "nothing .* is memory|RAM",
                one_dump,
                {{"small-ram", ""}}},
        refusal{"tree_has_node",
                aarch64_virt,
                exit_bad_tree,
                "already describes a siminfo region",
                one_dump,
                {{"tree-with-node", ""}}},
        refusal{"given_tree_missing",
                with(aarch64_virt, {"-dtb", "/nowhere.dtb"}),
                exit_bad_tree,
                "cannot read the device tree /nowhere.dtb",
                none,
                {}},
        refusal{"dump_fails",
                aarch64_virt,
                exit_dump_failed,
                "status 1\\): fake-qemu: the machine cannot start",
                one_dump,
                {{"dump", "fail"}}},
        refusal{"dump_hangs",
                with({"--dump-timeout", "0.5"}, aarch64_virt),
                exit_dump_failed,
                "within 0.5 s",
                one_dump,
                {{"dump", "hang"}}},
        refusal{"dtb_ignored",
                aarch64_virt,
                exit_not_passed_on,
                "ignores -dtb",
                (std::vector<std::string>{"dump", "dump"}),
                {{"ignore-dtb", ""}}}),
    [](const ::testing::TestParamInfo<refusal> &info) { return std::string(info.param.name); });

// A dump that hangs is killed, not left behind.
TEST_F(Launcher, HangingDumpIsKilled) {
    settings_["dump"] = "hang";
    const program_result result = run(with({"--dump-timeout", "0.3"}, aarch64_virt));
    EXPECT_EQ(result.exit_code, exit_dump_failed);
    const std::vector<std::string> lines = lines_of(file_bytes(dir_ + "/log"));
    ASSERT_EQ(lines.size(), 1u);
    const pid_t dump = std::stoi(lines[0].substr(lines[0].find(' ') + 1));
    EXPECT_NE(::kill(dump, 0), 0) << "the dump run " << dump << " still lives";
}

// SIGINT or SIGTERM while QEMU dumps the tree ends the tool as the signal
// ends a program, with the dump run killed and its folder removed.
TEST_F(Launcher, SignalDuringTheDumpEndsTheToolAndTheDump) {
    settings_["dump"] = "hang";
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        fs::remove(dir_ + "/log");
        std::vector<std::string> environment;
        prepare(environment);
        std::vector<std::string> words = with({built_program("siminfo-qemu")}, aarch64_virt);
        std::vector<char *> argv;
        for (std::string &word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        std::vector<char *> envp;
        for (std::string &entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, words[0].c_str(), nullptr, nullptr, argv.data(), envp.data()),
                  0);
        // The stand-in logs its run as it starts, then hangs.
        for (int tries = 0; tries < 2000 && lines_of(file_bytes(dir_ + "/log")).empty(); ++tries) {
            usleep(5000);
        }
        const std::vector<std::string> lines = lines_of(file_bytes(dir_ + "/log"));
        ASSERT_EQ(lines.size(), 1u) << "the dump run did not start in 10 s";
        const pid_t dump = std::stoi(lines[0].substr(lines[0].find(' ') + 1));
        ::kill(pid, signal);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "wait status " << status;
        // The dump run was the tool's child in a group of its own: killed,
        // and reaped by init once the tool is gone.
        for (int tries = 0; tries < 2000 && ::kill(dump, 0) == 0; ++tries) {
            usleep(5000);
        }
        EXPECT_NE(::kill(dump, 0), 0) << "the dump run " << dump << " still lives";
        EXPECT_TRUE(left_nothing());
    }
}

// The ACPI table is the one docs/devicetree.md compiles with iasl, by its
// own commands, byte for byte but for the creator's name and version (and so
// the checksum).
TEST(AcpiTable, IsTheDocumentedTable) {
    const std::string page = file_bytes(std::string(SIMINFO_SOURCE_DIR) + "/docs/devicetree.md");
    std::smatch block;
    ASSERT_TRUE(
        std::regex_search(page, block, std::regex("<!-- commands: ssdt -->\n```sh\n([^`]*)```")))
        << "docs/devicetree.md has no ssdt block";
    const std::string work = temp_dir() + "/ssdt";
    fs::create_directories(work);
    const std::vector<std::string> environment = {"PATH=/usr/bin:/bin"};
    const program_result compiled = run_program(
        "/bin/bash", {"-e", "-c", "cd '" + work + "' && " + block[1].str()}, &environment);
    if (compiled.exit_code != 0 && !fs::exists("/usr/bin/iasl")) {
        GTEST_SKIP() << "iasl (Debian's acpica-tools) is not installed: " << compiled.err;
    }
    ASSERT_EQ(compiled.exit_code, 0) << compiled.err;
    const std::string theirs = file_bytes(work + "/siminfo.aml");
    const std::vector<unsigned char> made = region_ssdt(0x40000000, 0x4000);
    const std::string ours(made.begin(), made.end());
    ASSERT_EQ(ours.size(), theirs.size());
    EXPECT_EQ(ours.substr(0, 9), theirs.substr(0, 9));      // signature, length, revision
    EXPECT_EQ(ours.substr(10, 18), theirs.substr(10, 18));  // OEM ID, table ID, revision
    EXPECT_EQ(ours.substr(36), theirs.substr(36));          // the definition block
    unsigned sum = 0;
    for (unsigned char byte : made) {
        sum += byte;
    }
    EXPECT_EQ(sum % 256, 0u);
}

// --help, the manual page and the page in docs/ say the same.
TEST(LauncherDocs, HelpManualPageAndPageAgree) {
    const program_result help = run_program(built_program("siminfo-qemu"), {"--help"});
    ASSERT_EQ(help.exit_code, 0) << help.err;
    const documented helped = from_help(help.out);
    EXPECT_EQ(helped.statuses.size(), sizeof exit_statuses / sizeof exit_statuses[0]);
    const documented page =
        from_manual_page(std::string(SIMINFO_SOURCE_DIR) + "/docs/siminfo-qemu.1.in");
    EXPECT_EQ(page.options, helped.options);
    EXPECT_EQ(page.statuses, helped.statuses);
    EXPECT_EQ(from_status_table(std::string(SIMINFO_SOURCE_DIR) + "/docs/hosts/siminfo-qemu.md"),
              helped.statuses);
}

}  // namespace
