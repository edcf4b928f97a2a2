#include "siminfo_session.h"

#include "siminfo_text.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

namespace siminfo_host {
namespace {

// The live sessions of the process, by host handle. Handles are 1, 2, 3,
// ... and never 0. Guarded: sessions on copies of a module may be opened on
// several threads, and trace lines may come from several at once.
class session_table {
  public:
    // Claims the loaded file `native` for `live`, in one step that no other
    // thread's claim can come between: when no live session holds the file,
    // records `live` under a new handle, binds the module to it with
    // `bind(handle)` (vorn_ext_init, which calls nothing back) and returns
    // the handle; else returns 0 and sets `holder` to the holder's name.
    template <typename Bind>
    uint32_t claim(const void *native, session *live, Bind &&bind, std::string &holder) {
        const std::lock_guard<std::mutex> hold(lock_);
        for (const auto &other : table_) {
            if (other.second->native_module() == native) {
                holder = other.second->events().name();
                return 0;
            }
        }
        const uint32_t handle = ++last_;
        table_[handle] = live;
        bind(handle);
        return handle;
    }

    void remove(uint32_t handle) {
        const std::lock_guard<std::mutex> hold(lock_);
        table_.erase(handle);
    }

    // The lock covers the lookup only, not the use of the returned pointer, so a session must
    // outlive the calls that are running in its module.
    session *find(uint32_t handle) {
        const std::lock_guard<std::mutex> hold(lock_);
        const auto found = table_.find(handle);
        return found == table_.end() ? nullptr : found->second;
    }

  private:
    std::mutex lock_;
    std::map<uint32_t, session *> table_;
    uint32_t last_ = 0;
};

session_table &live_sessions() {
    // Built on first use, which C++ makes safe when several threads arrive at once.
    static session_table table;
    return table;
}

}  // namespace

session::session(std::unique_ptr<extension_module> module, std::string path, session_events &events)
    : module_(std::move(module)), path_(std::move(path)), events_(events) {
    // Filled in before open passes the record to the module, so both callbacks are in place when
    // vorn_ext_init runs.
    services_.message = on_message;
    services_.map_region = on_map_region;
}

std::unique_ptr<session> session::open(const std::string &path, session_events &events,
                                       failure &error, std::string &message) {
    std::unique_ptr<extension_module> module = extension_module::open(path, error, message);
    if (module == nullptr) {
        return nullptr;
    }
    // Binding a file that a live session holds would take its instance away
    // from that session: the file is claimed, and bound, only where no
    // session holds it, in one step.
    const void *native = module->native_handle();
    std::unique_ptr<session> self(new session(std::move(module), path, events));
    std::string holder;
    self->handle_ = live_sessions().claim(
        native, self.get(),
        [&](uint32_t handle) { self->desc_ = self->module_->bind(&self->services_, handle); },
        holder);
    if (self->handle_ == 0) {
        error = failure::already_bound;
        message = "cannot use the extension module '" + path + "': it is already in use by " +
                  holder +
                  ", and a module file holds one extension instance per process: end that "
                  "one first, or give this one its own copy of the file";
        return nullptr;
    }
    if (self->desc_ == nullptr) {
        error = failure::no_descriptor;
        message = "'" + path + "' returned no descriptor from vorn_ext_init";
        return nullptr;
    }
    error = failure::none;
    message.clear();
    return self;
}

session::~session() {
    // Destroy runs while the handle is still in the table, so trace lines it causes still reach
    // the host.
    finish();
    live_sessions().remove(handle_);
    // module_ unloads the module after this body.
}

failure session::start(const char *args, std::string &message) {
    // Clears what an earlier start left, so the checks after setup see only this run's map calls.
    map_calls_ = 0;
    map_refusal_.clear();
    // Set before create, so even a create that returns 0 is followed by one destroy.
    created_ = true;
    failure result = failure::none;
    if (desc_->create(args) != 1) {
        result = failure::create_failed;
        message = "the extension module '" + path_ +
                  "' could not build its region: vorn_ext_create returned 0 with " +
                  (args != nullptr ? "the argument text '" + std::string(args) + "'"
                                   : std::string("no argument text")) +
                  "; the region's memory could not be allocated: ask for a smaller one (e.g. "
                  "size=0x4000)";
    } else {
        desc_->setup();
        // Tested before the call count: if setup maps several regions and one is refused, the
        // start fails even though others were accepted.
        if (!map_refusal_.empty()) {
            result = failure::mapping_refused;
            message = map_refusal_;
        } else if (map_calls_ == 0) {
            result = failure::no_mapping;
            message = "the extension module '" + path_ +
                      "' mapped no region: vorn_ext_setup did not call map_region";
        } else {
            message.clear();
        }
    }
    // Comes last, when the extension has returned. A stored host exception replaces the result, so
    // a throwing on_map_region reaches the caller as that exception, not as mapping_refused.
    rethrow();
    return result;
}

void session::finish() {
    if (created_) {
        // Cleared first, so a repeated finish, such as the destructor's after an explicit one,
        // does not destroy twice.
        created_ = false;
        desc_->destroy();
    }
}

bool session::reset() {
    const bool done = desc_->reset() != 0;
    rethrow();
    return done;
}

void session::rethrow() {
    std::exception_ptr error;
    {
        const std::lock_guard<std::mutex> hold(pending_lock_);
        // Takes the exception out under the lock and throws after releasing it, so each one is
        // thrown once and the next can be stored.
        error.swap(pending_);
        failed_.store(false, std::memory_order_relaxed);
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

void session::keep(std::exception_ptr error) {
    const std::lock_guard<std::mutex> hold(pending_lock_);
    // Later exceptions are dropped until rethrow() empties the slot, so the caller sees the first
    // failure.
    if (!pending_) {
        pending_ = std::move(error);
        failed_.store(true, std::memory_order_relaxed);
    }
}

int VORN_EXT_CALL session::on_message(uint32_t handle, int32_t level, const char *format,
                                      va_list args) {
    std::string line;
    if (!format_trace_line(format, args, line)) {
        return 0;
    }
    session *self = live_sessions().find(handle);
    if (self == nullptr) {
        // A binding this process no longer knows: the line is not lost.
        std::fputs(line.c_str(), stderr);
        return 0;
    }
    try {
        self->events_.on_trace(level, line);
    } catch (...) {
        self->keep(std::current_exception());
    }
    return 0;
}

int VORN_EXT_CALL session::on_map_region(uint32_t handle, uint64_t base, uint64_t size,
                                         uint32_t flags, uint32_t reserved) {
    static_cast<void>(flags);
    static_cast<void>(reserved);
    session *self = live_sessions().find(handle);
    if (self == nullptr) {
        return -1;
    }
    // Counts refused requests too, so start can tell a setup that never asked from one that was
    // turned down.
    ++self->map_calls_;
    // A size of 0xFFFFFFFF passes; 0x100000000 is refused.
    if (size > 0xFFFFFFFFu) {
        self->map_refusal_ = "the extension module '" + self->path_ + "' mapped " + hex(size) +
                             " bytes at " + hex(base) +
                             ", more than 32-bit access offsets reach: no host can serve it";
        // The host is not asked: a mapping it has stays recorded, for it to
        // take away.
        return -1;
    }
    try {
        std::string refusal = self->events_.on_map_region(base, size);
        if (!refusal.empty()) {
            // A host that refuses has no mapping of the region left.
            self->map_refusal_ = std::move(refusal);
            self->events_.mapping_ = region_mapping{};
            return -1;
        }
    } catch (...) {
        self->keep(std::current_exception());
        // Any non-empty text marks the refusal for start; the exception itself is kept separately.
        self->map_refusal_ = "the host's mapping of the region failed with an exception";
        self->events_.mapping_ = region_mapping{};
        return -1;
    }
    // Recorded only once the host has agreed. Base 0x1000 with size 0 is stored as {0x1000, 0,
    // false}: accepted, but not mapped.
    self->events_.mapping_ = region_mapping{base, size, size != 0};
    return 0;
}

}  // namespace siminfo_host
