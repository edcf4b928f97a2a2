// siminfo-unicorn-table: prints the Unicorn adapter's byte-order table, one
// row a line, "ARCH MODE REVERSE NAME" (the uc_arch and mode numbers in
// decimal, REVERSE 0 or 1), for other hosts that keep a copy of the table
// and check it against this one.
#include "siminfo_unicorn.h"

#include <cstdio>

int main() {
    for (const siminfo_unicorn::byte_order_row &row : siminfo_unicorn::byte_order_table()) {
        if (std::printf("%d %d %d %s\n", static_cast<int>(row.arch), row.mode, row.reverse ? 1 : 0,
                        row.name) < 0) {
            std::fputs("siminfo-unicorn-table: cannot write to standard output\n", stderr);
            return 1;
        }
    }
    if (std::fflush(stdout) != 0) {
        std::fputs("siminfo-unicorn-table: cannot write to standard output\n", stderr);
        return 1;
    }
    return 0;
}
