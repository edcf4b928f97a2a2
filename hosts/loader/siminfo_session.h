// One extension module bound to one host object: what every host in this
// tree does with the module, written once.
//
// The session owns the binding: the module, the services record, the
// extension's lifecycle and the record of the mapping the host made (kept in
// the host object, session_events::mapping(), but written by the session
// alone). A host keeps no state of its own for any of these.
//
// A session loads the module file, binds it to a services record of its own,
// and routes what the extension calls back (a trace line, a request to map
// the region) to the host object that opened it. start() runs create and
// setup and says, one way for every host, what failed; the extension is
// destroyed exactly once, at finish() or when the session goes, and the
// module is unloaded after that. A host keeps only its framework's work:
// mapping the region where its framework wants it, and serving accesses
// through descriptor().read_mem and write_mem.
//
//   struct my_host : siminfo_host::session_events { ... };
//   my_host host;
//   siminfo_host::failure why;
//   std::string message;
//   auto ext = siminfo_host::session::open("vorn_ext_siminfo.so", host, why, message);
//   if (!ext || ext->start("size=0x4000", message) != siminfo_host::failure::none) {
//       report(message);
//   }
//
// The extension calls its host back with the host handle alone, so the
// sessions of a process are found through one table of handles, kept here.
// A module file holds one extension instance per process: a second session
// on a file that a live session holds is refused before anything is bound,
// and the first keeps working.
#ifndef SIMINFO_SESSION_H
#define SIMINFO_SESSION_H

#include "siminfo_module.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

namespace siminfo_host {

// The region as the host has it mapped: where and how large. `mapped` is
// false before the first mapping, after a refused one, for a region of size
// 0 (nothing to route), and once the host says it took the mapping away.
struct region_mapping {
    uint64_t base = 0;
    uint64_t size = 0;
    bool mapped = false;
};

// What the extension asks of its host, as the host object of a session
// receives it. Both are called on the thread that made the call into the
// module: on_trace from any call the extension traces (from several threads
// at once when the host reads the region from several), on_map_region from
// setup. Neither may call into the session or the module. An exception
// either throws stops at the module's boundary, which it must not cross:
// the session keeps the first one and throws it from its next call (see
// session::rethrow()).
class session_events {
  public:
    virtual ~session_events() = default;

    // One trace line, formatted, ending in its newline; `level` is the
    // extension's (VORN_EXT_MESSAGE_LEVEL).
    virtual void on_trace(int32_t level, const std::string &line) = 0;

    // setup asks to route target accesses to [base, base + size) to the
    // extension. Returns "" when the host did, or one line saying why not.
    // The session itself refuses a region that 32-bit access offsets (those
    // of read_mem and write_mem) do not reach, so `size` is at most
    // 0xFFFFFFFF here.
    virtual std::string on_map_region(uint64_t base, uint64_t size) = 0;

    // How a message names this host to another that finds the module file
    // in use (e.g. "target 'cpu0.info'").
    virtual std::string name() const { return "another host in this process"; }

  protected:
    session_events() = default;
    session_events(const session_events &) = default;
    session_events &operator=(const session_events &) = default;

    // The region as this host has it mapped, the record of the session that
    // this object is the host of: the session alone writes it (and reads it,
    // session::mapping()). It lies here, in the host object, so that a host
    // that looks at it on every access (the TLM target's range check) reads
    // a member of its own and follows no pointer.
    const region_mapping &mapping() const { return mapping_; }

  private:
    friend class session;
    region_mapping mapping_;
};

class session {
  public:
    // Loads the module at `path` and binds it to the session's own services
    // record, whose calls reach `events` (which must outlive the session).
    // On failure returns null and sets `error` and `message`: one line
    // naming the file and what failed, meant for a user.
    static std::unique_ptr<session> open(const std::string &path, session_events &events,
                                         failure &error, std::string &message);

    // finish(), then the binding goes and the module is unloaded.
    ~session();
    session(const session &) = delete;
    session &operator=(const session &) = delete;

    // create(args) (null: no argument text), then setup, which must ask for
    // a mapping that the host then makes. Returns failure::none, or
    // what failed with `message` set to one line. May be called again (a
    // new region, mapped anew); the extension is still destroyed once.
    failure start(const char *args, std::string &message);

    // The extension's destroy, once for all the starts before it; later
    // calls do nothing until the next start. The mapping stays recorded
    // until the host takes it away (unmapped()).
    void finish();

    // A target reset (the extension's reset).
    bool reset();

    // Whether trace lines reach on_trace: off, the record's message member
    // is null, so the extension does not call the host (a log file still
    // gets the lines). On when the session opens.
    void set_trace(bool on) { services_.message = on ? on_message : nullptr; }

    // The services record's reverse_bytes flag, read by every read_mem.
    void set_reverse_bytes(bool on) { services_.reverse_bytes = on ? 1 : 0; }
    bool reverse_bytes() const { return services_.reverse_bytes != 0; }

    // The extension's descriptor: read_mem and write_mem serve the accesses.
    const vorn_ext_desc &descriptor() const { return *desc_; }

    // The mapping the last setup asked for and the host made, or its base
    // and size where it mapped nothing. A host reads its own mapping here,
    // also inside on_map_region, where it is still the one before.
    const region_mapping &mapping() const { return events_.mapping_; }
    bool mapped() const { return events_.mapping_.mapped; }
    uint64_t base() const { return events_.mapping_.base; }
    uint64_t size() const { return events_.mapping_.size; }
    // The host took the mapping away (it unmapped the region itself).
    void unmapped() { events_.mapping_ = region_mapping{}; }

    const std::string &path() const { return path_; }
    uint32_t handle() const { return handle_; }
    // The platform loader's handle of the module file (see extension_module),
    // and the host object whose session this is.
    const void *native_module() const { return module_->native_handle(); }
    const session_events &events() const { return events_; }

    // Whether a host object's callback threw (see session_events), and
    // throwing that exception now, once. start and reset throw it
    // themselves when they are done; finish does not, since destructors
    // call it: an exception from its trace line stays kept until rethrow()
    // or the next start, and is dropped with the session.
    bool failed() const { return failed_.load(std::memory_order_relaxed); }
    void rethrow();

  private:
    session(std::unique_ptr<extension_module> module, std::string path, session_events &events);

    static int VORN_EXT_CALL on_message(uint32_t handle, int32_t level, const char *format,
                                        va_list args);
    static int VORN_EXT_CALL on_map_region(uint32_t handle, uint64_t base, uint64_t size,
                                           uint32_t flags, uint32_t reserved);
    void keep(std::exception_ptr error);

    std::unique_ptr<extension_module> module_;
    std::string path_;
    session_events &events_;
    vorn_ext_host services_{};
    vorn_ext_desc *desc_ = nullptr;
    uint32_t handle_ = 0;
    bool created_ = false;  // create ran since the last destroy
    unsigned map_calls_ = 0;
    std::string map_refusal_;
    std::mutex pending_lock_;  // trace lines may come from several threads
    std::exception_ptr pending_;
    // pending_ is set: read without the lock by failed(), which a host may
    // ask after every access.
    std::atomic<bool> failed_{false};
};

}  // namespace siminfo_host

#endif  // SIMINFO_SESSION_H
