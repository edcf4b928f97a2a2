/*
 * Runs a compiled probe program on an emulated CPU and gives access to the registers and memory it
 * leaves behind. A CPU description from the static list is passed to a machine, which opens a
 * Unicorn engine and maps RAM; run_probe then loads the image, picks the entry registers by
 * architecture and emulates until the return address is reached. Failures are reported as text,
 * with an empty string for success. Callers check ok() first, because the later methods use the
 * engine without testing it.
 */
#include "machine.h"
#include "module_path.h"

#include "probe_layout.h"
#include "siminfo_module.h"
#include "siminfo_text.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

// SIMINFO_E2E_CPUS: the CPU list of tests/e2e/CMakeLists.txt.
#include "e2e_cpus.inc"

namespace siminfo_e2e {
namespace {

// Long enough for a slow CI machine; the probe runs in milliseconds.
constexpr uint64_t run_timeout_us = 20u * 1000u * 1000u;

using siminfo_host::hex;

// How the host enters the probe on each architecture: the stack pointer
// goes `stack_gap` bytes below PROBE_STACK_TOP (keeping the alignment the
// ABI asks for), and the return address PROBE_EXIT goes into `link`, or, on
// x86-64 (no link register), onto the stack as a call leaves it.
struct entry_registers {
    uc_arch arch;
    int pc;
    int sp;
    int link;  // -1: the return address is pushed
    uint64_t stack_gap;
};

// entry_for returns the first row that matches, so an architecture has one row, shared by its
// 32-bit and 64-bit modes. The x86 gap of 8 is exactly the room for the pushed return address:
// once the probe's return pops it, the stack pointer equals PROBE_STACK_TOP.
constexpr entry_registers entries[] = {
    {UC_ARCH_X86, UC_X86_REG_RIP, UC_X86_REG_RSP, -1, 8},
    {UC_ARCH_PPC, UC_PPC_REG_PC, UC_PPC_REG_1, UC_PPC_REG_LR, 16},
    {UC_ARCH_MIPS, UC_MIPS_REG_PC, UC_MIPS_REG_SP, UC_MIPS_REG_RA, 32},
    {UC_ARCH_ARM, UC_ARM_REG_PC, UC_ARM_REG_SP, UC_ARM_REG_LR, 16},
    {UC_ARCH_ARM64, UC_ARM64_REG_PC, UC_ARM64_REG_SP, UC_ARM64_REG_LR, 16},
    {UC_ARCH_RISCV, UC_RISCV_REG_PC, UC_RISCV_REG_SP, UC_RISCV_REG_RA, 16},
};

// Returns null for an architecture without a row, which run_probe turns into an error message.
const entry_registers *entry_for(uc_arch arch) {
    for (const entry_registers &each : entries) {
        if (each.arch == arch) {
            return &each;
        }
    }
    return nullptr;
}

}  // namespace

// The list is built on the first call and lives until the program ends, so references handed out
// here and by cpu_named stay valid.
const std::vector<cpu> &all_cpus() {
    static const std::vector<cpu> cpus = {SIMINFO_E2E_CPUS};
    return cpus;
}

const cpu &cpu_named(const std::string &name) {
    for (const cpu &each : all_cpus()) {
        if (name == each.name) {
            return each;
        }
    }
    throw std::invalid_argument("no CPU named " + name);
}

std::string unicorn_lacks(uc_arch arch, const std::string &what) {
    if (uc_arch_supported(arch)) {
        return "";
    }
    unsigned major = 0;
    unsigned minor = 0;
    uc_version(&major, &minor);
    return "the Unicorn " + std::to_string(major) + "." + std::to_string(minor) +
           " this build links was built without the architecture of " + what +
           " (the windows-x64 build's has x86, ARM and PowerPC only: "
           "scripts/build-windows-libraries.sh)";
}

std::string module_path() {
    return siminfo_test::module_path_from_environment();
}

// The CPU description is copied, but its strings are still only pointers and must outlive the
// machine.
machine::machine(const cpu &cpu) : cpu_(cpu) {
    uc_engine *engine = nullptr;
    uc_err err = uc_open(cpu.arch, static_cast<uc_mode>(cpu.mode), &engine);
    if (err != UC_ERR_OK) {
        error_ =
            std::string("cannot open a Unicorn engine for ") + cpu.name + ": " + uc_strerror(err);
        return;
    }
    err = uc_mem_map(engine, PROBE_RAM_BASE, PROBE_RAM_SIZE, UC_PROT_ALL);
    if (err != UC_ERR_OK) {
        error_ = std::string("cannot map the probe's RAM: ") + uc_strerror(err);
        uc_close(engine);
        return;
    }
    // Set only once the RAM is mapped, so a non-null engine_ means a usable machine, and the
    // destructor has nothing to close after a failed construction.
    engine_ = engine;
}

machine::~machine() {
    if (engine_ != nullptr) {
        uc_close(engine_);
    }
}

// Unicorn accesses a register through a pointer to a value of the register's own width, so a
// 4-byte CPU needs a uint32_t; the upper half of `value` is dropped there.
bool machine::set_register(int reg, uint64_t value) {
    if (cpu_.word_size == 4) {
        uint32_t word = static_cast<uint32_t>(value);
        return uc_reg_write(engine_, reg, &word) == UC_ERR_OK;
    }
    return uc_reg_write(engine_, reg, &value) == UC_ERR_OK;
}

uint64_t machine::get_register(int reg) const {
    if (cpu_.word_size == 4) {
        uint32_t word = 0;
        uc_reg_read(engine_, reg, &word);
        return word;
    }
    uint64_t value = 0;
    uc_reg_read(engine_, reg, &value);
    return value;
}

std::string machine::run_probe() {
    if (cpu_.image[0] == '\0') {
        return std::string("this build has no probe image for ") + cpu_.name + ": " + cpu_.missing;
    }
    const std::string image_path = cpu_.image;
    std::ifstream file(image_path, std::ios::binary);
    if (!file.is_open()) {
        return "cannot open the probe image " + image_path +
               " (build the target siminfo_e2e_probes)";
    }
    const std::vector<char> image((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
    if (image.empty() || image.size() > PROBE_IMAGE_MAX) {
        return "the probe image " + image_path + " is empty or larger than " +
               hex(PROBE_IMAGE_MAX) + " bytes";
    }
    uc_err err = uc_mem_write(engine_, PROBE_IMAGE_BASE, image.data(), image.size());
    if (err != UC_ERR_OK) {
        return std::string("cannot write the probe image: ") + uc_strerror(err);
    }

    // A stack, and a return to PROBE_EXIT, where emulation stops.
    const entry_registers *entry = entry_for(cpu_.arch);
    if (entry == nullptr) {
        return std::string("no entry convention for ") + cpu_.name;
    }
    const uint64_t sp = PROBE_STACK_TOP - entry->stack_gap;
    bool ok = set_register(entry->sp, sp);
    if (entry->link >= 0) {
        ok = ok && set_register(entry->link, PROBE_EXIT);
    } else {
        // The constant needs an object whose address can be passed, and its 8 bytes are what a
        // 64-bit return pops.
        const uint64_t exit_address = PROBE_EXIT;
        ok = ok && uc_mem_write(engine_, sp, &exit_address, sizeof exit_address) == UC_ERR_OK;
    }
    if (!ok) {
        return std::string("cannot set up the stack for ") + cpu_.name;
    }

    // The last argument, 0, sets no instruction limit, so only PROBE_EXIT, an error or the timeout
    // ends the run.
    err = uc_emu_start(engine_, PROBE_IMAGE_BASE, PROBE_EXIT, run_timeout_us, 0);
    const uint64_t pc = get_register(entry->pc);
    if (err != UC_ERR_OK) {
        return std::string("the probe stopped on ") + cpu_.name + " with '" + uc_strerror(err) +
               "' at pc " + hex(pc);
    }
    // Unicorn also returns UC_ERR_OK when the timeout expires, so only the program counter tells a
    // finished probe from one that was cut off.
    if (pc != PROBE_EXIT) {
        return std::string("the probe did not return on ") + cpu_.name + " within " +
               std::to_string(run_timeout_us / 1000000u) + " s (pc " + hex(pc) + ")";
    }
    return "";
}

std::vector<uint8_t> machine::read(uint64_t address, size_t size) const {
    std::vector<uint8_t> bytes(size, 0);
    uc_mem_read(engine_, address, bytes.data(), size);
    return bytes;
}

// Bytes are taken from most to least significant. For bytes 12 34 (hex) at offset 0 and width 2, a
// big-endian CPU reads index 0 then 1 and gives 0x1234; a little-endian one reads 1 then 0 and
// gives 0x3412. A range past the end throws std::out_of_range through at(), and a width above 8
// would shift the leading bytes out.
uint64_t machine::number(const std::vector<uint8_t> &bytes, size_t offset, size_t width) const {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) {
        const size_t at = cpu_.big_endian ? offset + i : offset + width - 1 - i;
        value = value << 8 | bytes.at(at);
    }
    return value;
}

}  // namespace siminfo_e2e
