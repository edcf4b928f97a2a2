// An x86-64 Unicorn engine with the installed siminfo adapter attached: the
// target loads the region's first four bytes and the test compares them with
// "_EXT", the start of the region's first entry. Exit status 0 when they
// match.
#include "siminfo_unicorn.h"

#include <cstdint>
#include <cstdio>
#include <string>

int main() {
    uc_engine *uc = nullptr;
    if (uc_open(UC_ARCH_X86, UC_MODE_64, &uc) != UC_ERR_OK) {
        std::fprintf(stderr, "consumer_unicorn: cannot open an x86-64 Unicorn engine\n");
        return 1;
    }
    int status = 1;
    {
        std::string error;
        auto ext = siminfo_unicorn::adapter::attach(uc, SIMINFO_MODULE_FILE, nullptr, error);
        if (!ext || !ext->start("size=0x1000", error)) {
            std::fprintf(stderr, "consumer_unicorn: %s\n", error.c_str());
        } else {
            // mov eax, dword ptr [0xF0000000]   (a1 + 64-bit absolute address)
            const unsigned char code[] = {0xa1, 0x00, 0x00, 0x00, 0xf0, 0x00, 0x00, 0x00, 0x00};
            const std::uint64_t code_base = 0x10000;
            std::uint64_t rax = 0;
            if (uc_mem_map(uc, code_base, 0x1000, UC_PROT_ALL) != UC_ERR_OK ||
                uc_mem_write(uc, code_base, code, sizeof code) != UC_ERR_OK ||
                uc_emu_start(uc, code_base, code_base + sizeof code, 0, 0) != UC_ERR_OK ||
                uc_reg_read(uc, UC_X86_REG_RAX, &rax) != UC_ERR_OK) {
                std::fprintf(stderr, "consumer_unicorn: the target program did not run\n");
            } else {
                // "_EXT" in memory order, loaded little-endian.
                const std::uint64_t expected = 0x5458455f;
                std::printf("eax: 0x%08llx\n", static_cast<unsigned long long>(rax));
                if (rax == expected) {
                    status = 0;
                } else {
                    std::fprintf(stderr, "consumer_unicorn: the load gave 0x%llx, not 0x%llx\n",
                                 static_cast<unsigned long long>(rax),
                                 static_cast<unsigned long long>(expected));
                }
            }
        }
    }
    uc_close(uc);
    return status;
}
