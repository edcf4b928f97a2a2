// Hosting siminfo in a SystemC virtual platform: a TLM-2.0 target.
//
// The target loads the extension module while the platform is elaborated
// (its constructor), calls create with the argument string and setup, and
// serves the region that setup maps through a simple_target_socket:
//
//   siminfo_systemc::tlm_target<> info("info", "vorn_ext_siminfo.so", "size=0x4000",
//                                       siminfo_systemc::byte_order::big,
//                                       sc_core::sc_time(10, sc_core::SC_NS));
//   cpu.socket.bind(info.socket);   // reads of [base, base + size) reach read_mem
//
// b_transport turns a read into read_mem and a write into write_mem, both at
// the address minus the region's base, and adds the latency to the delay.
// Accesses that miss the region, or reach past its end, get
// TLM_ADDRESS_ERROR_RESPONSE; a length of 0 or no data pointer gets
// TLM_GENERIC_ERROR_RESPONSE; a command other than read, write and ignore
// gets TLM_COMMAND_ERROR_RESPONSE; byte enables and streaming are served (an
// empty byte-enable array gets TLM_BYTE_ENABLE_ERROR_RESPONSE, a streaming
// width of 0 TLM_BURST_ERROR_RESPONSE). DMI is refused, so that every access
// reaches the extension; transport_dbg serves reads and writes nothing. The
// extension is destroyed at the end of the simulation.
//
// Byte order. Payload data is host-endian within each bus word. An initiator
// of the host's byte order reads the region directly. An initiator of the
// other order that follows the standard conversions puts a sub-word access
// of `size` bytes at lane `address ^ (bus bytes - size)` and leaves whole bus
// words unchanged; for it the target reads, with reverse_bytes set, the
// bytes of the initiator's memory that the lanes asked for hold, which needs
// the region's base and size to be multiples of the bus width.
//
// Every bus width that is a power of two bytes is served, 8 bits and up:
// no access is staged in a buffer of a fixed size.
//
// One extension instance lives in a module file per process: two targets in
// one platform each need their own copy of the file. A second target on a
// file that another live target holds is refused with an error report.
//
// Trace lines (the argument string's `debug`, or a log= file) go to
// SC_REPORT_INFO with the message type "siminfo" and without their newline,
// or to the sink given to the constructor. Failures to load, bind, create or
// map are SC_REPORT_ERROR reports (message type "siminfo") that name the
// module path and what failed; a target that failed answers every access
// with TLM_GENERIC_ERROR_RESPONSE.
#ifndef SIMINFO_TLM_TARGET_H
#define SIMINFO_TLM_TARGET_H

#include "siminfo_session.h"

#include <tlm_utils/simple_target_socket.h>
#include <systemc>
#include <tlm>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace siminfo_systemc {

// The byte order of the initiators that access the target.
enum class byte_order { little, big };

// The byte order of this host, which TLM payloads use within a bus word.
byte_order host_byte_order();

// Receives one trace line of the extension, without its newline.
using trace_sink = std::function<void(const std::string &line)>;

// The message type of the target's reports.
inline constexpr const char *report_type = "siminfo";

// Everything but the socket: the module's session (hosts/loader) and the
// access rules. The socket's bus width only decides `bus_bytes`.
class target_core : private siminfo_host::session_events {
  public:
    target_core(std::string owner, unsigned bus_bytes, byte_order initiator_order,
                const sc_core::sc_time &latency);
    ~target_core() override;
    target_core(const target_core &) = delete;
    target_core &operator=(const target_core &) = delete;

    // Loads and binds the module, then create and setup. Reports an error
    // (SC_REPORT_ERROR) and leaves the target failed if any step fails.
    void start(const std::string &module_path, const std::string &args, trace_sink sink);
    // The extension's destroy, once.
    void finish();

    void b_transport(tlm::tlm_generic_payload &trans, sc_core::sc_time &delay);
    unsigned int transport_dbg(tlm::tlm_generic_payload &trans);
    bool get_direct_mem_ptr(tlm::tlm_generic_payload &trans, tlm::tlm_dmi &dmi);

    bool ready() const { return desc_ != nullptr; }
    uint64_t base() const { return mapping().base; }
    uint64_t size() const { return mapping().size; }

  private:
    void on_trace(int32_t level, const std::string &line) override;
    std::string on_map_region(uint64_t base, uint64_t size) override;
    std::string name() const override { return "target '" + owner_ + "'"; }

    void fail(const std::string &what);
    void serve(tlm::tlm_generic_payload &trans, sc_core::sc_time &delay);
    // `count` bytes at the lane addresses base + offset ... into `out`.
    void read_lanes(uint32_t offset, uint8_t *out, uint32_t count) const;
    void write_lanes(uint32_t offset, const uint8_t *data, uint32_t count) const;
    // True when [address, address + span) lies inside the region; sets the
    // offset from the base.
    bool inside(uint64_t address, uint64_t span, uint32_t &offset) const {
        const uint64_t from_base = address - mapping().base;  // huge when below the base
        if (from_base >= mapping().size || span > mapping().size - from_base) {
            return false;
        }
        offset = static_cast<uint32_t>(from_base);
        return true;
    }

    std::string owner_;
    std::string module_path_;
    unsigned bus_bytes_;
    bool swap_lanes_;  // the initiators' byte order is not the host's
    sc_core::sc_time latency_;
    trace_sink sink_;
    // The extension's descriptor once started; null while the target has
    // failed, so that every access gets an error response.
    // The session's record of the mapped region (session_events::mapping())
    // holds size 0 until start succeeds and after a failure, so that
    // b_transport's range check alone sends those accesses to serve().
    const vorn_ext_desc *desc_ = nullptr;
    // The descriptor's read_mem, for b_transport's common read: one load
    // less on the way into the module. Set and cleared with desc_.
    vorn_ext_read_mem_fn read_mem_ = nullptr;
    // One bus word, for a write's piece put back into memory order. Taken
    // once, with the target: the access path allocates nothing.
    mutable std::vector<uint8_t> lane_scratch_;
    std::unique_ptr<siminfo_host::session> session_;  // last: it goes first
};

// Read, write and ignore are the commands of the base protocol; anything
// else gets TLM_COMMAND_ERROR_RESPONSE.
inline bool known_command(const tlm::tlm_generic_payload &trans) {
    const tlm::tlm_command command = trans.get_command();
    return command == tlm::TLM_READ_COMMAND || command == tlm::TLM_WRITE_COMMAND ||
           command == tlm::TLM_IGNORE_COMMAND;
}

// The common access, a read of the region with no byte enables and no
// streaming, by an initiator of the host's byte order, goes straight to the
// extension; everything else to serve(), which answers each fault with its
// error response. No access is inside the region while the target has no
// descriptor: the region's size is 0 then.
//
// The common read's response is set before the call into the module, so
// that the call is the last thing done and this needs no stack frame (the
// module's read cannot fail, and a sink's exception is kept by the session,
// not thrown through here): bench/README.md, "Kept for a goal".
inline void target_core::b_transport(tlm::tlm_generic_payload &trans, sc_core::sc_time &delay) {
    const uint64_t base = mapping().base;
    const uint64_t size = mapping().size;
    const uint64_t from_base = trans.get_address() - base;  // huge when below the base
    const unsigned int length = trans.get_data_length();
    unsigned char *const data = trans.get_data_ptr();
    // from_base + length cannot wrap: the session refuses a region of more
    // than 0xFFFFFFFF bytes. (Written as length > size - from_base, the check
    // costs seven instructions more.)
    if (from_base >= size || length == 0 || from_base + length > size || data == nullptr ||
        trans.get_byte_enable_ptr() != nullptr || trans.get_streaming_width() < length ||
        !trans.is_read() || swap_lanes_) {
        serve(trans, delay);
        return;
    }
    trans.set_response_status(tlm::TLM_OK_RESPONSE);
    delay += latency_;
    read_mem_(static_cast<uint32_t>(from_base), data, length);
}

// The target itself: an sc_module with a socket BUSWIDTH bits wide.
template <unsigned int BUSWIDTH = 32>
class tlm_target : public sc_core::sc_module {
    static_assert(BUSWIDTH >= 8 && BUSWIDTH % 8 == 0 && ((BUSWIDTH / 8) & (BUSWIDTH / 8 - 1)) == 0,
                  "the bus width is a power of two bytes");

  public:
    tlm_utils::simple_target_socket<tlm_target, BUSWIDTH> socket;

    // `module_path` is the extension module's file, `args` its argument
    // string, `initiator_order` the byte order of the initiators, `latency`
    // what each b_transport adds to the delay. Trace lines go to `sink`, or
    // to SC_REPORT_INFO when it is empty.
    tlm_target(const sc_core::sc_module_name &name, const std::string &module_path,
               const std::string &args, byte_order initiator_order, const sc_core::sc_time &latency,
               trace_sink sink = {})
        : sc_core::sc_module(name),
          socket("socket"),
          core_(this->name(), BUSWIDTH / 8, initiator_order, latency) {
        socket.register_b_transport(this, &tlm_target::b_transport);
        socket.register_transport_dbg(this, &tlm_target::transport_dbg);
        socket.register_get_direct_mem_ptr(this, &tlm_target::get_direct_mem_ptr);
        core_.start(module_path, args, std::move(sink));
    }

    // The region as setup mapped it.
    uint64_t base() const { return core_.base(); }
    uint64_t size() const { return core_.size(); }
    // False when loading, binding, create or the mapping failed.
    bool ready() const { return core_.ready(); }

  private:
    void end_of_simulation() override { core_.finish(); }

    void b_transport(tlm::tlm_generic_payload &trans, sc_core::sc_time &delay) {
        core_.b_transport(trans, delay);
    }
    unsigned int transport_dbg(tlm::tlm_generic_payload &trans) {
        return core_.transport_dbg(trans);
    }
    bool get_direct_mem_ptr(tlm::tlm_generic_payload &trans, tlm::tlm_dmi &dmi) {
        return core_.get_direct_mem_ptr(trans, dmi);
    }

    target_core core_;
};

}  // namespace siminfo_systemc

#endif  // SIMINFO_TLM_TARGET_H
