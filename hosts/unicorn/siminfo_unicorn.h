// Running siminfo inside a Unicorn-based simulator.
//
// The adapter loads the extension module, binds it to one Unicorn engine and
// maps the extension's region into that engine as memory-mapped I/O: every
// target load inside the region is answered by the extension's read_mem and
// every store goes to its write_mem.
//
// How Unicorn hands a load's value to a memory-mapped I/O callback depends on
// the architecture, not simply on the CPU's byte order: the adapter therefore
// takes the extension's reverse_bytes flag from byte_order_table(), whose
// every row a test has checked against a load of the same bytes from RAM, and
// refuses an engine whose architecture and mode the table does not hold.
//
//   std::string error;
//   auto ext = siminfo_unicorn::adapter::attach(uc, "vorn_ext_siminfo.so", nullptr, error);
//   if (!ext || !ext->start("size=0x4000", error)) {
//       report(error);
//       return;                // nothing is attached
//   }
//   uc_emu_start(uc, ...);     // target loads from 0xF0000000 reach the extension
//   ext.reset();               // ends the extension; do it before uc_close(uc),
//                              // or call ext->release() once the engine is closed
//
// An exception that a sink throws while the adapter is destroyed (the
// extension's last trace line) is dropped with it: a destructor does not
// throw. Call rethrow() after the last run to see the ones before.
//
// All calls come from the thread that runs the engine, one at a time.
#ifndef SIMINFO_UNICORN_H
#define SIMINFO_UNICORN_H

#include "siminfo_session.h"

#include <unicorn/unicorn.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The access path's context of one mapping (access/siminfo_unicorn_access.h).
struct siminfo_mmio_context;

namespace siminfo_unicorn {

// One CPU the adapter serves: a Unicorn architecture and the exact mode the
// engine was opened with, and the reverse_bytes flag that makes the
// extension's region read, through Unicorn, as it would from RAM.
struct byte_order_row {
    const char *name;  // e.g. "arm_be8_thumb"; letters, digits and '_'
    uc_arch arch;
    int mode;
    bool reverse;
};

// Every CPU the adapter serves, in a fixed order: the rows of the data file
// python/siminfo/byte_order.json, from which the build generates them.
const std::vector<byte_order_row> &byte_order_table();

// The row for `arch` and `mode`, or null when the adapter does not serve it.
const byte_order_row *find_byte_order(uc_arch arch, int mode);

// `arch` and `mode` in words, e.g. "arch ARM, mode 0x40000010 (THUMB|BIG_ENDIAN)".
std::string describe_cpu(int arch, int mode);

// Receives each trace line of the extension: its level and the formatted
// text, which ends in its own newline. Trace lines come only when the
// extension's argument text switches debug on (a log= file gets them
// whether or not debug is on, but the sink only with it).
//
// A sink runs inside the engine's access, and inside the module: it must
// not call into the adapter or the engine. It may throw: the exception
// stops at the module's boundary, the adapter stops the engine
// (uc_emu_stop) if it was running, and the adapter's next call (start,
// target_reset, read, rethrow) throws it.
using message_sink = std::function<void(int32_t level, const std::string &text)>;

class adapter : private siminfo_host::session_events {
  public:
    // Loads the module at `module_path`, checks its interface version and
    // binds it to `engine`. Trace lines go to `sink`, or to standard error
    // when `sink` is empty. On failure returns null and sets `error` to one
    // line saying what failed; an engine whose architecture and mode are not
    // in byte_order_table() is refused.
    //
    // A module file holds one extension instance per process, so one module
    // file can be attached to one engine at a time.
    static std::unique_ptr<adapter> attach(uc_engine *engine, const std::string &module_path,
                                           message_sink sink, std::string &error);

    // Builds the region from `args` (the extension's argument text, e.g.
    // "base=0xF0000000,size=0x4000,debug"; null for none) and maps it into
    // the engine. May be called again: the earlier mapping is replaced.
    //
    // Unicorn maps whole pages, so the region's base and size must be
    // multiples of the engine's page size (4 KiB on most CPUs, 1 KiB on ARM
    // and AArch64); a region that is not fails here, as does one that
    // overlaps memory the engine already has. A region of size 0 maps
    // nothing and succeeds. On failure returns false, sets `error`, and
    // leaves the region unmapped.
    bool start(const char *args, std::string &error);

    // Tells the extension that the target was reset. The region stays.
    bool target_reset();

    // `size` bytes of the region from `offset`, in memory order, read
    // through the extension as the target reads them (traced when debug is
    // on). The extension hands a read over reversed when reverse_bytes() is
    // set; this puts it back.
    std::vector<uint8_t> read(uint32_t offset, uint32_t size);

    // Where trace lines go from now on: `sink`, or standard error when it is
    // empty. quiet(true) drops them before they are formatted (the
    // extension then does not even call the adapter); quiet(false) brings
    // them back.
    void set_sink(message_sink sink);
    void quiet(bool on);

    // Throws the exception a sink threw, if one did since the last call.
    void rethrow();

    // For an engine that is closed, or is to be closed before the adapter
    // goes: ends the extension (its destroy) without touching the engine,
    // and lets go of it. Afterwards the adapter does nothing with an engine:
    // start fails, saying why, and the destructor only unloads the module.
    // Without release(), the destructor unmaps the region from the engine,
    // which must then still be open.
    //
    // The adapter cannot tell an open engine from a closed one, so the
    // region stays in an engine that is still open; from release() on it
    // reads as zeros and ignores stores, whether or not the adapter is
    // still there (uc_mem_unmap it to have the engine fault there instead).
    void release();

    // Ends the extension (its destroy), unmaps the region's pages that the
    // engine still routes to the adapter (unless release() let go of it:
    // what the program unmapped, and memory it mapped there since, stay as
    // they are; the adapter tells them apart by loading a byte of each page
    // that the engine maps readable and writable, which its own callbacks
    // answer without the module) and unloads the module.
    ~adapter() override;

    adapter(const adapter &) = delete;
    adapter &operator=(const adapter &) = delete;

    // The reverse_bytes flag given to the extension, from the engine's row of
    // byte_order_table(): when set, the extension hands the bytes of every
    // read over in reverse order. It says how Unicorn passes values to this
    // CPU's I/O callbacks, not whether the CPU is big-endian.
    bool reverse_bytes() const { return session_->reverse_bytes(); }

    // The region as mapped by the last successful start (the session's
    // record); after release(), nothing.
    bool mapped() const { return mapping().mapped; }
    uint64_t base() const { return mapping().base; }
    uint64_t size() const { return mapping().size; }

    // The extension's descriptor, for hosts that call it directly.
    const vorn_ext_desc *descriptor() const { return &session_->descriptor(); }

  private:
    adapter(uc_engine *engine, message_sink sink, uint64_t page_size, const byte_order_row &cpu);

    void on_trace(int32_t level, const std::string &line) override;
    std::string on_map_region(uint64_t base, uint64_t size) override;
    std::string name() const override;
    static void stop_if_failed(void *owner);
    void unmap();

    uc_engine *engine_;
    message_sink sink_;
    uint64_t page_size_;
    const byte_order_row &cpu_;
    // What the engine's region callbacks are given: the access path's
    // context (access/siminfo_unicorn_access.h), null after release().
    ::siminfo_mmio_context *context_;
    std::unique_ptr<siminfo_host::session> session_;  // last: it goes first
};

}  // namespace siminfo_unicorn

#endif  // SIMINFO_UNICORN_H
