// The SystemC platform of the host benchmarks: the TLM target of
// hosts/systemc and a bare target that only memcpy's from a static buffer,
// each behind an initiator socket of its own, elaborated and started once;
// and the 4-byte read that both are given. bench/hosts_bench.cpp times it,
// bench/systemc_count.cpp counts its instructions under callgrind.
#ifndef SIMINFO_BENCH_SYSTEMC_PLATFORM_H
#define SIMINFO_BENCH_SYSTEMC_PLATFORM_H

#include "bench_module.h"
#include "siminfo_tlm_target.h"

#include <tlm_utils/simple_initiator_socket.h>
#include <tlm_utils/simple_target_socket.h>

#include <cstring>

namespace siminfo_bench {

inline constexpr uint64_t systemc_region_base = 0xF0000000u;
inline constexpr uint32_t systemc_region_size = 0x4000;

// The bare target's bytes, the region's first bytes as a stand-in.
inline unsigned char systemc_static_buffer[systemc_region_size] = {'_', 'E', 'X', 'T', 'A',
                                                                   'R', 'G', 'S', '='};

inline const sc_core::sc_time systemc_latency(10, sc_core::SC_NS);

// The least a TLM target can do: a memcpy from the static buffer, the
// response and the latency.
struct bare_target : sc_core::sc_module {
    tlm_utils::simple_target_socket<bare_target, 32> socket;
    explicit bare_target(const sc_core::sc_module_name &name) : sc_module(name), socket("socket") {
        socket.register_b_transport(this, &bare_target::b_transport);
    }
    void b_transport(tlm::tlm_generic_payload &trans, sc_core::sc_time &delay) {
        std::memcpy(trans.get_data_ptr(),
                    systemc_static_buffer + (trans.get_address() - systemc_region_base),
                    trans.get_data_length());
        trans.set_response_status(tlm::TLM_OK_RESPONSE);
        delay += systemc_latency;
    }
};

struct bench_initiator : sc_core::sc_module {
    tlm_utils::simple_initiator_socket<bench_initiator, 32> socket;
    explicit bench_initiator(const sc_core::sc_module_name &name)
        : sc_module(name), socket("socket") {}
};

struct systemc_platform {
    siminfo_systemc::tlm_target<32> info;
    bare_target bare;
    bench_initiator to_info;
    bench_initiator to_bare;
    systemc_platform()
        : info("info", module_path(), "", siminfo_systemc::byte_order::little, systemc_latency),
          bare("bare"),
          to_info("to_info"),
          to_bare("to_bare") {
        to_info.socket.bind(info.socket);
        to_bare.socket.bind(bare.socket);
        sc_core::sc_start(sc_core::SC_ZERO_TIME);
    }
};

// The platform, built at the first call; it lives to the end of the process.
inline systemc_platform &platform() {
    static systemc_platform *const built = [] {
        sc_core::sc_report_handler::set_actions(sc_core::SC_ERROR,
                                                sc_core::SC_DISPLAY | sc_core::SC_ABORT);
        return new systemc_platform();
    }();
    return *built;
}

// The read both targets are given: 4 bytes at the region's base + 0x10, no
// byte enables, the streaming width its length.
inline void set_read(tlm::tlm_generic_payload &trans, unsigned char *data) {
    trans.set_command(tlm::TLM_READ_COMMAND);
    trans.set_address(systemc_region_base + 0x10);
    trans.set_data_ptr(data);
    trans.set_data_length(4);
    trans.set_streaming_width(4);
    trans.set_byte_enable_ptr(nullptr);
}

}  // namespace siminfo_bench

#endif  // SIMINFO_BENCH_SYSTEMC_PLATFORM_H
