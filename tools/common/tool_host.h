// The host side of the tools (siminfo-host, siminfo-qemu): loads the
// module, binds it with the tool's own services record, creates and sets it
// up, and reads the mapped region through read_mem as target software
// would.
#ifndef SIMINFO_TOOLS_TOOL_HOST_H
#define SIMINFO_TOOLS_TOOL_HOST_H

#include "tool_status.h"

#include "siminfo_session.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace siminfo_tool {

// What the tool asks of the module: which file (empty: the one beside the
// tool), the argument text, and the host's flags.
struct module_request {
    std::string ext_path;   // --ext; empty: the module beside the tool
    bool has_args = false;  // false: vorn_ext_create gets a null argument
    std::string args;       // --args
    bool reverse = false;   // the host's reverse_bytes flag
    bool trace = false;     // show the extension's trace lines on standard error
};

// The width of the tool's reads: the region is read as a 32-bit target reads
// memory, one aligned 4-byte access after another. The last access is
// shorter when the size is not a multiple of 4.
inline constexpr uint32_t access_width = 4;

// One extension module, bound to the tool through a session (hosts/loader)
// and set up. The destructor ends the instance (vorn_ext_destroy) and
// unloads the module.
class tool_host : private siminfo_host::session_events {
  public:
    tool_host() = default;
    ~tool_host() override = default;
    tool_host(const tool_host &) = delete;
    tool_host &operator=(const tool_host &) = delete;

    // Loads the module at `module_path`, binds it, creates it with the
    // request's argument text and sets it up. On failure returns the exit
    // status (tool_status.h) and sets `error` to one line for the user.
    int start(const module_request &request, const std::string &module_path, std::string &error);

    // Where the extension asked for its region (through map_region).
    uint64_t base() const { return session_->base(); }
    uint32_t size() const { return static_cast<uint32_t>(session_->size()); }
    bool reverse() const { return session_->reverse_bytes(); }

    // One target read of `width` bytes (1 to access_width) at `offset`.
    // `returned` receives the bytes in the order read_mem handed them over;
    // `memory` receives them in memory order, that is, put back in place
    // when reverse_bytes is set.
    void read(uint32_t offset, uint32_t width, unsigned char *returned,
              unsigned char *memory) const;

    // The whole region in memory order, read as read() reads it, one access
    // after another.
    std::vector<unsigned char> region_bytes() const;

    // Ends the instance (vorn_ext_destroy); later calls do nothing.
    void finish() { session_->finish(); }

    // Whether a trace line has reached the tool: the extension sends them
    // only while its debug output is on (its own rule for the argument
    // text), and setup sends one.
    bool traced() const { return traced_; }

  private:
    void on_trace(int32_t level, const std::string &line) override;
    std::string on_map_region(uint64_t base, uint64_t size) override;

    bool trace_ = false;
    bool traced_ = false;
    std::unique_ptr<siminfo_host::session> session_;
};

}  // namespace siminfo_tool

#endif  // SIMINFO_TOOLS_TOOL_HOST_H
