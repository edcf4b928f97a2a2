// The host side of siminfo-host: loads the module, binds it with the tool's
// own services record, creates and sets it up, and reads the mapped region
// through read_mem as target software would.
#ifndef SIMINFO_HOST_HOST_H
#define SIMINFO_HOST_HOST_H

#include "exit_status.h"
#include "options.h"

#include <cstdint>
#include <string>
#include <vector>

namespace siminfo_tool {

// The width of the tool's reads: the region is read as a 32-bit target reads
// memory, one aligned 4-byte access after another. The last access is
// shorter when the size is not a multiple of 4.
inline constexpr uint32_t access_width = 4;

// What the tool read from the region.
struct region_image {
    uint64_t base = 0;  // as the extension passed them to map_region
    uint64_t size = 0;
    // The region in memory order: with reverse_bytes set, each access's
    // bytes put back where they lie in the target's memory.
    std::vector<unsigned char> memory;
    // The bytes exactly as the accesses returned them, one after another
    // (the same as `memory` unless reverse_bytes was set).
    std::vector<unsigned char> accesses;
};

// Runs the module as the options say and fills `image`. On failure returns
// the exit status and sets `error` to one line for the user.
exit_status run_extension(const tool_options &options, const std::string &module_path,
                          region_image &image, std::string &error);

}  // namespace siminfo_tool

#endif  // SIMINFO_HOST_HOST_H
