// What the SystemC tests share: running one simulation per test case, a TLM
// initiator that accesses memory the way an initiator of either byte order
// does under TLM-2.0's rules, and reading the extension's trace reports.
//
// SystemC runs one simulation per process. ctest runs every test case in a
// process of its own; run_simulation() refuses a second simulation in one
// process with a failure that says so.
#ifndef SIMINFO_TLM_SUPPORT_H
#define SIMINFO_TLM_SUPPORT_H

#include "siminfo_tlm_target.h"

#include <gtest/gtest.h>
#include <tlm_utils/simple_initiator_socket.h>
#include <systemc>
#include <tlm>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace siminfo_tlm_test {

using siminfo_systemc::byte_order;

// Elaborates and runs `body` as the platform's sc_main (through
// sc_elab_and_sim, as libsystemc's own main would). Returns sc_main's
// status: 0, or 1 when an exception, an error report included, left it.
int run_simulation(const std::function<void()> &body);

// The messages of type siminfo_systemc::report_type reported with this
// severity since the simulation began (SC_REPORT_INFO for trace lines).
const std::vector<std::string> &reports(sc_core::sc_severity severity);

const char *order_name(byte_order order);

// One access's outcome.
struct outcome {
    tlm::tlm_response_status status = tlm::TLM_INCOMPLETE_RESPONSE;
    sc_core::sc_time delay = sc_core::SC_ZERO_TIME;
};

// A payload to send as it is: every field the target looks at.
struct raw_access {
    tlm::tlm_command command = tlm::TLM_READ_COMMAND;
    uint64_t address = 0;
    unsigned char *data = nullptr;
    unsigned int length = 0;
    const unsigned char *byte_enables = nullptr;
    unsigned int byte_enable_length = 0;
    unsigned int streaming_width = 0;   // 0: the length
    bool streaming_width_zero = false;  // send a streaming width of 0
};

// How an initiator whose byte order is not the host's puts an access of
// `size` bytes at `address` on a bus `bus_bytes` wide, under TLM-2.0's
// rules: the part of the access in one bus word, n bytes at byte k of the
// word, goes to lane address word + W - k - n with its bytes reversed.
// Calls piece(done, lane_address, n) for each part, `done` being where in
// the access the part starts.
template <typename Piece>
void for_each_lane_piece(uint64_t address, unsigned size, unsigned bus_bytes, Piece piece) {
    unsigned done = 0;
    while (done < size) {
        const uint64_t at = address + done;
        const uint64_t word = at & ~static_cast<uint64_t>(bus_bytes - 1);
        const auto k = static_cast<unsigned>(at - word);
        const unsigned n = std::min(bus_bytes - k, size - done);
        piece(done, word + bus_bytes - k - n, n);
        done += n;
    }
}

// An initiator of a given byte order on a bus BUSWIDTH bits wide. Its
// scenario runs once, in an SC_METHOD: on the simulation's own stack, with
// no thread of SystemC's to switch to, so that the sanitizers can follow
// it. A scenario therefore never calls wait(). The helpers below are for
// that scenario.
template <unsigned int BUSWIDTH>
class initiator : public sc_core::sc_module {
  public:
    static constexpr unsigned bus_bytes = BUSWIDTH / 8;
    tlm_utils::simple_initiator_socket<initiator, BUSWIDTH> socket;

    initiator(const sc_core::sc_module_name &name, byte_order order,
              std::function<void(initiator &)> scenario)
        : sc_core::sc_module(name),
          socket("socket"),
          order_(order),
          scenario_(std::move(scenario)) {
        SC_HAS_PROCESS(initiator);
        SC_METHOD(run);
    }

    byte_order order() const { return order_; }

    outcome send(const raw_access &access) {
        tlm::tlm_generic_payload trans;
        trans.set_command(access.command);
        trans.set_address(access.address);
        trans.set_data_ptr(access.data);
        trans.set_data_length(access.length);
        trans.set_byte_enable_ptr(const_cast<unsigned char *>(access.byte_enables));
        trans.set_byte_enable_length(access.byte_enable_length);
        trans.set_streaming_width(access.streaming_width_zero   ? 0
                                  : access.streaming_width != 0 ? access.streaming_width
                                                                : access.length);
        trans.set_dmi_allowed(false);
        trans.set_response_status(tlm::TLM_INCOMPLETE_RESPONSE);
        outcome result;
        socket->b_transport(trans, result.delay);
        result.status = trans.get_response_status();
        return result;
    }

    // Reads `size` bytes of the initiator's memory at `address` and returns
    // them in memory order, as a CPU of this byte order sees them. An
    // initiator of the host's order sends the access as it is. One of the
    // other order converts as TLM-2.0 prescribes: within each bus word the
    // payload is host-endian, so the part of the access in one bus word, n
    // bytes at byte k of the word, goes to lane word + W - k - n, and its
    // bytes come back in reverse. `burst` sends a multi-word access in one
    // transaction instead (whole aligned words only).
    std::vector<uint8_t> load(uint64_t address, unsigned size, tlm::tlm_response_status &status,
                              bool burst = false) {
        std::vector<uint8_t> bytes(size, 0xEE);
        status = tlm::TLM_OK_RESPONSE;
        if (order_ == siminfo_systemc::host_byte_order()) {
            raw_access access{tlm::TLM_READ_COMMAND, address, bytes.data(), size};
            status = send(access).status;
            return bytes;
        }
        if (burst) {
            raw_access access{tlm::TLM_READ_COMMAND, address, bytes.data(), size};
            status = send(access).status;
            for (unsigned word = 0; word + bus_bytes <= size; word += bus_bytes) {
                std::reverse(bytes.begin() + word, bytes.begin() + word + bus_bytes);
            }
            return bytes;
        }
        for_each_lane_piece(address, size, bus_bytes,
                            [&](unsigned done, uint64_t lane, unsigned n) {
                                std::vector<uint8_t> piece(n, 0xEE);
                                raw_access access{tlm::TLM_READ_COMMAND, lane, piece.data(), n};
                                const tlm::tlm_response_status piece_status = send(access).status;
                                if (piece_status != tlm::TLM_OK_RESPONSE) {
                                    status = piece_status;
                                }
                                std::copy(piece.rbegin(), piece.rend(), bytes.begin() + done);
                            });
        return bytes;
    }

    // A store of `bytes` (memory order) at `address`, converted the same way.
    tlm::tlm_response_status store(uint64_t address, std::vector<uint8_t> bytes) {
        if (order_ == siminfo_systemc::host_byte_order()) {
            raw_access access{tlm::TLM_WRITE_COMMAND, address, bytes.data(),
                              static_cast<unsigned>(bytes.size())};
            return send(access).status;
        }
        tlm::tlm_response_status status = tlm::TLM_OK_RESPONSE;
        const auto size = static_cast<unsigned>(bytes.size());
        for_each_lane_piece(
            address, size, bus_bytes, [&](unsigned done, uint64_t lane, unsigned n) {
                std::vector<uint8_t> piece(bytes.begin() + done, bytes.begin() + done + n);
                std::reverse(piece.begin(), piece.end());
                raw_access access{tlm::TLM_WRITE_COMMAND, lane, piece.data(), n};
                const tlm::tlm_response_status piece_status = send(access).status;
                if (piece_status != tlm::TLM_OK_RESPONSE) {
                    status = piece_status;
                }
            });
        return status;
    }

    // transport_dbg of `length` bytes at `address`.
    unsigned int debug(tlm::tlm_command command, uint64_t address, unsigned char *data,
                       unsigned int length) {
        tlm::tlm_generic_payload trans;
        trans.set_command(command);
        trans.set_address(address);
        trans.set_data_ptr(data);
        trans.set_data_length(length);
        return socket->transport_dbg(trans);
    }

  private:
    void run() { scenario_(*this); }

    byte_order order_;
    std::function<void(initiator &)> scenario_;
};

// The module under test: SIMINFO_MODULE, else the one built beside the
// test executable.
std::string module_path();

// A copy of the module file in a fresh directory (removed at exit).
std::string module_copy(const std::string &name);

// The region's bytes as they must be: `_EXTARGS=args` (when args is not
// empty), `_SIMPID=<this process>`, then this process's environment,
// each with its NUL, by the placement rule of the region (an entry goes in
// when it and its NUL leave the last byte free), then zeros.
std::vector<uint8_t> expected_region(const std::string &args, uint32_t size);

}  // namespace siminfo_tlm_test

#endif  // SIMINFO_TLM_SUPPORT_H
