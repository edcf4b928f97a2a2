// A SystemC platform built against the installed siminfo package: a TLM
// initiator reads the region's first four bytes through the installed
// target and compares them with "_EXT", the start of the region's first
// entry. Exit status 0 when they match.
#include "siminfo_tlm_target.h"

#include <tlm_utils/simple_initiator_socket.h>

#include <cstdio>
#include <cstring>

namespace {

struct cpu : sc_core::sc_module {
    tlm_utils::simple_initiator_socket<cpu> socket;
    bool matched = false;

    explicit cpu(const sc_core::sc_module_name &name) : sc_core::sc_module(name), socket("socket") {
        // A method, not a thread: it runs on the simulation's own stack,
        // which the sanitizers can follow (a thread's stack is switched by
        // hand), and the target's b_transport never waits.
        SC_HAS_PROCESS(cpu);
        SC_METHOD(run);
    }

    void run() {
        unsigned char bytes[4] = {};
        tlm::tlm_generic_payload trans;
        sc_core::sc_time delay = sc_core::SC_ZERO_TIME;
        trans.set_command(tlm::TLM_READ_COMMAND);
        trans.set_address(0xF0000000u);
        trans.set_data_ptr(bytes);
        trans.set_data_length(sizeof bytes);
        trans.set_streaming_width(sizeof bytes);
        trans.set_response_status(tlm::TLM_INCOMPLETE_RESPONSE);
        socket->b_transport(trans, delay);
        matched = trans.get_response_status() == tlm::TLM_OK_RESPONSE &&
                  std::memcmp(bytes, "_EXT", sizeof bytes) == 0;
        if (!matched) {
            std::fprintf(stderr, "consumer_systemc: the read gave response %d, bytes %.4s\n",
                         static_cast<int>(trans.get_response_status()),
                         reinterpret_cast<const char *>(bytes));
        }
    }
};

}  // namespace

int sc_main(int, char *[]) {
    siminfo_systemc::tlm_target<> info("info", SIMINFO_MODULE_FILE, "size=0x1000",
                                       siminfo_systemc::host_byte_order(),
                                       sc_core::sc_time(10, sc_core::SC_NS));
    cpu initiator("cpu");
    initiator.socket.bind(info.socket);
    sc_core::sc_start();
    return initiator.matched ? 0 : 1;
}
