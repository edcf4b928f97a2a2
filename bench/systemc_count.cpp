// siminfo_systemc_count: N b_transports of a 4-byte read to one target of
// the SystemC benchmark platform (bench/systemc_platform.h), for callgrind
// to count: scripts/callgrind_ratio.sh runs it with N and 2N and divides the
// difference by N, so that what the platform costs to build cancels out.
//
//   siminfo_systemc_count info|bare N
#include "systemc_platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int sc_main(int argc, char *argv[]) {
    using namespace siminfo_bench;
    if (argc != 3 || (std::strcmp(argv[1], "info") != 0 && std::strcmp(argv[1], "bare") != 0)) {
        std::fprintf(stderr, "usage: siminfo_systemc_count info|bare N\n");
        return 2;
    }
    const unsigned long count = std::strtoul(argv[2], nullptr, 10);
    systemc_platform &built = platform();
    bench_initiator &initiator = std::strcmp(argv[1], "info") == 0 ? built.to_info : built.to_bare;
    unsigned char data[4] = {};
    tlm::tlm_generic_payload trans;
    set_read(trans, data);
    sc_core::sc_time delay = sc_core::SC_ZERO_TIME;
    for (unsigned long i = 0; i < count; ++i) {
        trans.set_response_status(tlm::TLM_INCOMPLETE_RESPONSE);
        initiator.socket->b_transport(trans, delay);
    }
    if (trans.get_response_status() != tlm::TLM_OK_RESPONSE) {
        std::fprintf(stderr, "siminfo_systemc_count: the read was not answered\n");
        return 1;
    }
    return 0;
}
