#include "siminfo_tlm_target.h"

#include "siminfo_text.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <utility>

namespace siminfo_systemc {
namespace {

using siminfo_host::hex;

// Calls piece(done, word_start, lane, take) for each part of the `count`
// bytes at `offset` that lies in one bus word of `bus_bytes`: `take` bytes
// from byte `done` of the access, at byte `lane` of the word at `word_start`.
template <typename Piece>
void for_each_bus_word(uint32_t offset, uint32_t count, uint32_t bus_bytes, Piece piece) {
    const uint32_t mask = bus_bytes - 1;
    uint32_t done = 0;
    while (done < count) {
        const uint32_t at = offset + done;
        const uint32_t word_start = at & ~mask;
        const uint32_t lane = at - word_start;
        const uint32_t take = std::min(bus_bytes - lane, count - done);
        piece(done, word_start, lane, take);
        done += take;
    }
}

bool byte_enabled(const tlm::tlm_generic_payload &trans, uint64_t index) {
    const unsigned char *enables = trans.get_byte_enable_ptr();
    return enables == nullptr ||
           enables[index % trans.get_byte_enable_length()] == TLM_BYTE_ENABLED;
}

// Calls run(at, count) for each run of enabled bytes among the `count` bytes
// of the payload from byte `from` on; all of them when there are no byte
// enables. Positions are counted in 64 bits: a payload may be 2^32 - 1 bytes
// long, and its last byte's position plus one must not wrap.
template <typename Run>
void for_each_enabled_run(const tlm::tlm_generic_payload &trans, uint64_t from, uint32_t count,
                          Run run) {
    if (trans.get_byte_enable_ptr() == nullptr) {
        run(from, count);
        return;
    }
    const uint64_t end = from + count;
    uint64_t at = from;
    while (at < end) {
        if (!byte_enabled(trans, at)) {
            ++at;
            continue;
        }
        uint32_t length = 1;
        while (at + length < end && byte_enabled(trans, at + length)) {
            ++length;
        }
        run(at, length);
        at += length;
    }
}

}  // namespace

byte_order host_byte_order() {
    const uint16_t probe = 1;
    unsigned char first = 0;
    std::memcpy(&first, &probe, 1);
    return first == 1 ? byte_order::little : byte_order::big;
}

target_core::target_core(std::string owner, unsigned bus_bytes, byte_order initiator_order,
                         const sc_core::sc_time &latency)
    : owner_(std::move(owner)),
      bus_bytes_(bus_bytes),
      swap_lanes_(initiator_order != host_byte_order()),
      latency_(latency),
      lane_scratch_(bus_bytes) {}

target_core::~target_core() {
    finish();
    // session_ unbinds and unloads the module after this body.
}

void target_core::fail(const std::string &what) {
    desc_ = nullptr;
    read_mem_ = nullptr;
    if (session_ != nullptr) {
        session_->unmapped();  // no access reaches the extension
    }
    const std::string text = "siminfo target '" + owner_ + "': " + what;
    SC_REPORT_ERROR(report_type, text.c_str());
}

void target_core::start(const std::string &module_path, const std::string &args, trace_sink sink) {
    module_path_ = module_path;
    sink_ = std::move(sink);
    siminfo_host::failure why = siminfo_host::failure::none;
    std::string error;
    session_ = siminfo_host::session::open(module_path, *this, why, error);
    if (session_ == nullptr) {
        fail(error);
        return;
    }
    // With the lanes swapped every read is of the initiator's own bytes,
    // which the extension hands over reversed: in lane order.
    session_->set_reverse_bytes(swap_lanes_);
    if (session_->start(args.c_str(), error) != siminfo_host::failure::none) {
        session_->finish();
        fail(error);
        return;
    }
    desc_ = &session_->descriptor();
    read_mem_ = desc_->read_mem;
}

void target_core::finish() {
    if (session_ != nullptr) {
        session_->finish();
    }
}

void target_core::on_trace(int32_t level, const std::string &text) {
    static_cast<void>(level);
    std::string line = text;
    if (!line.empty() && line.back() == '\n') {
        line.pop_back();
    }
    if (sink_) {
        sink_(line);
    } else {
        SC_REPORT_INFO(report_type, line.c_str());
    }
}

// The region goes where setup asks; for initiators of the other byte order
// it must lie on whole bus words, whose lanes are mirrored.
std::string target_core::on_map_region(uint64_t base, uint64_t size) {
    if (swap_lanes_ && (base % bus_bytes_ != 0 || size % bus_bytes_ != 0)) {
        return "the region of '" + module_path_ + "' (" + hex(size) + " bytes at " + hex(base) +
               ") is not aligned to the bus width of " + std::to_string(bus_bytes_) +
               " bytes, which an initiator of the other byte order needs (its lanes are served "
               "from whole bus words): choose base= and size= options that are multiples of it";
    }
    return "";  // the session records the mapping
}

// Lane address base + offset + i holds, for swapped lanes, the byte of the
// initiator's memory at the same place in the bus word counted from its
// other end: byte W - 1 - i % W of the word. The `take` lanes from `lane` on
// are therefore the `take` bytes that end at byte W - 1 - lane, in reverse:
// exactly what read_mem hands over for them with reverse_bytes set. So each
// piece is one read of the initiator's own bytes, and no bus word is ever
// copied through a buffer of this target's.
void target_core::read_lanes(uint32_t offset, uint8_t *out, uint32_t count) const {
    if (!swap_lanes_) {
        desc_->read_mem(offset, out, count);
        return;
    }
    for_each_bus_word(offset, count, bus_bytes_,
                      [&](uint32_t done, uint32_t word_start, uint32_t lane, uint32_t take) {
                          desc_->read_mem(word_start + bus_bytes_ - lane - take, out + done, take);
                      });
}

// Writes change nothing, but the extension is told where in the initiator's
// memory they landed: for swapped lanes each piece of a bus word is put back
// into memory order first, in a buffer one bus word long.
void target_core::write_lanes(uint32_t offset, const uint8_t *data, uint32_t count) const {
    if (!swap_lanes_) {
        desc_->write_mem(offset, data, count);
        return;
    }
    uint8_t *piece = lane_scratch_.data();
    for_each_bus_word(offset, count, bus_bytes_,
                      [&](uint32_t done, uint32_t word_start, uint32_t lane, uint32_t take) {
                          for (uint32_t i = 0; i < take; ++i) {
                              piece[i] = data[done + take - 1 - i];
                          }
                          desc_->write_mem(word_start + bus_bytes_ - lane - take, piece, take);
                      });
}

// Everything that is not the common access: the checks, with the standard
// error response of each, then byte enables and streaming. A streaming
// burst goes over the same `beat` bytes of the region again and again; each
// run of enabled bytes in a beat is one read or one write, straight between
// the payload and the extension (a disabled byte keeps the payload's data).
void target_core::serve(tlm::tlm_generic_payload &trans, sc_core::sc_time &delay) {
    const unsigned int length = trans.get_data_length();
    unsigned char *data = trans.get_data_ptr();
    const unsigned int streaming = trans.get_streaming_width();
    if (desc_ == nullptr || length == 0 || data == nullptr) {
        trans.set_response_status(tlm::TLM_GENERIC_ERROR_RESPONSE);
        return;
    }
    if (streaming == 0) {
        trans.set_response_status(tlm::TLM_BURST_ERROR_RESPONSE);
        return;
    }
    if (trans.get_byte_enable_ptr() != nullptr && trans.get_byte_enable_length() == 0) {
        trans.set_response_status(tlm::TLM_BYTE_ENABLE_ERROR_RESPONSE);
        return;
    }
    if (!known_command(trans)) {
        trans.set_response_status(tlm::TLM_COMMAND_ERROR_RESPONSE);
        return;
    }
    const uint32_t beat = std::min(length, streaming);
    uint32_t offset = 0;
    if (!inside(trans.get_address(), beat, offset)) {
        trans.set_response_status(tlm::TLM_ADDRESS_ERROR_RESPONSE);
        return;
    }
    // Beats are counted in 64 bits: with a length near 2^32 the position of
    // the beat after the last one does not fit in 32.
    for (uint64_t first = 0; first < length; first += beat) {
        const auto in_beat = static_cast<uint32_t>(std::min<uint64_t>(beat, length - first));
        if (trans.is_read()) {
            for_each_enabled_run(trans, first, in_beat, [&](uint64_t at, uint32_t n) {
                read_lanes(offset + static_cast<uint32_t>(at - first), data + at, n);
            });
        } else if (trans.is_write()) {
            for_each_enabled_run(trans, first, in_beat, [&](uint64_t at, uint32_t n) {
                write_lanes(offset + static_cast<uint32_t>(at - first), data + at, n);
            });
        }
    }
    trans.set_response_status(tlm::TLM_OK_RESPONSE);
    delay += latency_;
}

unsigned int target_core::transport_dbg(tlm::tlm_generic_payload &trans) {
    const unsigned int length = trans.get_data_length();
    unsigned char *data = trans.get_data_ptr();
    uint32_t offset = 0;
    if (desc_ == nullptr || !trans.is_read() || length == 0 || data == nullptr ||
        !inside(trans.get_address(), 1, offset)) {
        return 0;
    }
    // As much as the region holds from the address on.
    const auto count = static_cast<uint32_t>(std::min<uint64_t>(length, mapping().size - offset));
    read_lanes(offset, data, count);
    return count;
}

bool target_core::get_direct_mem_ptr(tlm::tlm_generic_payload &trans, tlm::tlm_dmi &dmi) {
    // Refused for the whole region, or for every address when the request
    // lies outside it, so that the initiator does not ask again.
    dmi.allow_none();
    uint32_t offset = 0;
    if (mapping().size != 0 && inside(trans.get_address(), 1, offset)) {
        dmi.set_start_address(mapping().base);
        dmi.set_end_address(mapping().base + mapping().size - 1);
    } else {
        dmi.set_start_address(0);
        dmi.set_end_address(~static_cast<sc_dt::uint64>(0));
    }
    return false;
}

}  // namespace siminfo_systemc
