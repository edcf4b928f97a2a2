// What a host needs behind the callbacks it gives the extension: the
// extension calls back with the host handle alone, so a host that serves
// more than one bound module finds the right object through a table of
// handles; and a trace line arrives as a printf format with its va_list,
// which the host turns into text.
//
// Standard C++17 only, header-only: every host in this tree uses it, and a
// host writer can copy it as it is.
#ifndef SIMINFO_CALLBACKS_H
#define SIMINFO_CALLBACKS_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

namespace siminfo_host {

// Expands a message callback's (format, args) into `line`, exactly as
// vsnprintf writes it (a trailing newline stays). Returns false, leaving
// `line` as it was, when vsnprintf cannot expand the format. `args` is used
// up, as by vsnprintf.
inline bool format_trace_line(const char *format, va_list args, std::string &line) {
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length < 0) {
        return false;
    }
    std::string text(static_cast<size_t>(length), '\0');
    std::vsnprintf(&text[0], text.size() + 1, format, args);
    line.swap(text);
    return true;
}

// The live host objects of one kind, by the host handle each was bound
// with. Handles come from next_handle(): 1, 2, 3, ... and never 0, so 0
// can stand for "not registered". No locks: a host calls into the extension
// one call at a time, and the extension calls back on the same thread.
template <typename T>
class handle_registry {
  public:
    uint32_t next_handle() { return ++last_; }

    void add(uint32_t handle, T *object) { table_[handle] = object; }
    void remove(uint32_t handle) { table_.erase(handle); }

    // The object bound with `handle`, or null.
    T *find(uint32_t handle) const {
        const auto found = table_.find(handle);
        return found == table_.end() ? nullptr : found->second;
    }

    // The first live object for which `match(object)` is true, or null.
    template <typename Match>
    T *find_if(Match match) const {
        for (const auto &live : table_) {
            if (match(*live.second)) {
                return live.second;
            }
        }
        return nullptr;
    }

  private:
    std::map<uint32_t, T *> table_;
    uint32_t last_ = 0;
};

}  // namespace siminfo_host

#endif  // SIMINFO_CALLBACKS_H
