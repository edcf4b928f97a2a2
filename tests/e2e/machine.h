// Emulated CPUs for the end-to-end tests: a Unicorn engine with the probe's
// RAM, and running the probe image built for that CPU.
#ifndef SIMINFO_E2E_MACHINE_H
#define SIMINFO_E2E_MACHINE_H

#include <unicorn/unicorn.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace siminfo_e2e {

struct cpu {
    const char *name;
    uc_arch arch;
    int mode;
    bool big_endian;      // the byte order of data (code may differ: ARM BE8)
    unsigned word_size;   // bytes in a general register
    const char *image;    // the probe image built for it, or "" when this build has none
    const char *missing;  // why there is no image
};

// Test output names the CPU.
inline void PrintTo(const cpu &target, std::ostream *out) {
    *out << target.name;
}

// Every CPU the probe runs on: tests/e2e/CMakeLists.txt's list. A build
// without a CPU's toolchain has no image for it.
const std::vector<cpu> &all_cpus();
const cpu &cpu_named(const std::string &name);

// Why a test of a CPU of architecture `arch` cannot run with the Unicorn
// this build links, or "" when it can: a Unicorn built with only some
// architectures (the windows-x64 build's has x86, ARM and PowerPC only:
// scripts/build-windows-libraries.sh) has no engine for the others. `what` names the
// CPU or row.
std::string unicorn_lacks(uc_arch arch, const std::string &what);

// The module the tests attach: SIMINFO_MODULE if set, else the one
// built beside the test executable.
std::string module_path();

class machine {
  public:
    // Opens an engine for `cpu` with the probe's RAM mapped; check ok().
    explicit machine(const cpu &cpu);
    ~machine();
    machine(const machine &) = delete;
    machine &operator=(const machine &) = delete;

    bool ok() const { return engine_ != nullptr; }
    const std::string &error() const { return error_; }
    uc_engine *engine() const { return engine_; }
    const cpu &target() const { return cpu_; }

    // Loads the probe image, enters it at its start with the stack pointer
    // just below PROBE_STACK_TOP and the return address PROBE_EXIT (in the
    // link register, or pushed on x86-64), and runs it until it returns.
    // Returns "" when it did, else what went wrong.
    std::string run_probe();

    // Target memory as the CPU sees it (RAM only).
    std::vector<uint8_t> read(uint64_t address, size_t size) const;

    // The `width`-byte number at `offset` of `bytes`, in the CPU's byte order.
    uint64_t number(const std::vector<uint8_t> &bytes, size_t offset, size_t width) const;

  private:
    bool set_register(int reg, uint64_t value);
    uint64_t get_register(int reg) const;

    cpu cpu_;
    uc_engine *engine_ = nullptr;
    std::string error_;
};

}  // namespace siminfo_e2e

#endif  // SIMINFO_E2E_MACHINE_H
