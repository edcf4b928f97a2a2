// siminfo for Spike, the RISC-V ISA simulator: a device plug-in that Spike
// loads with --extlib, on the session every host shares (hosts/loader).
//
//   spike --extlib=libsiminfo_spike.so --device=siminfo,ARGS ...
//       the extension is created with ARGS, whole: Spike splits the value
//       of --device at every comma, and the pieces after the name are
//       joined again with commas here;
//   spike --extlib=libsiminfo_spike.so --dtb-discovery --dtb=TREE ...
//       TREE's siminfo,region node (siminfo-host --dtb writes it) says
//       where the region is, and its spike,plugin-params the arguments.
//
// The module file is the one SIMINFO_MODULE names, else the one beside this
// plug-in. What cannot be started is said in one line and stops Spike: a
// factory that returns no device has Spike go on without it, and the guest
// would fault far from the cause. docs/hosts/spike.md has the commands.
#include "siminfo_fdt.h"
#include "siminfo_session.h"
#include "siminfo_text.h"

#include <riscv/abstract_device.h>
#include <riscv/devices.h>
#include <riscv/sim.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using siminfo_host::describe;
using siminfo_host::hex;
// A range of Spike's physical addresses.
using range = siminfo_host::address_range;

[[noreturn]] void stop(const std::string &why) {
    std::fprintf(stderr, "siminfo: %s\n", why.c_str());
    std::fflush(stderr);
    std::exit(EXIT_FAILURE);
}

// The pieces of Spike's split from `first` on, joined with commas again.
std::string join(const std::vector<std::string> &pieces, size_t first) {
    std::string joined;
    for (size_t i = first; i < pieces.size(); ++i) {
        joined += (i == first ? "" : ",") + pieces[i];
    }
    return joined;
}

// The module file: SIMINFO_MODULE, else the module beside this plug-in.
std::string module_path() {
    static const char here = 0;
    const char *named = std::getenv("SIMINFO_MODULE");
    if (named != nullptr && *named != '\0') {
        return named;
    }
    return siminfo_host::module_path_in(siminfo_host::object_directory(&here));
}

// The region as one device of Spike's bus. Spike calls load and store with
// the offset into the device, which bus_t has checked against size().
class region_device final : public abstract_device_t, private siminfo_host::session_events {
  public:
    // Starts the extension with `args` (null: no argument text) and has its
    // region placed; `node` is where the machine's device tree says it is,
    // when the tree says. Stops Spike, saying why, when that fails.
    region_device(const sim_t &sim, const char *args, std::optional<range> node)
        : sim_(sim), node_(node) {
        siminfo_host::failure why = siminfo_host::failure::none;
        std::string message;
        session_ = siminfo_host::session::open(module_path(), *this, why, message);
        if (!session_) {
            stop(why == siminfo_host::failure::not_loadable
                     ? message +
                           " (name the module with SIMINFO_MODULE, or put it beside the "
                           "plug-in)"
                     : message);
        }
        if (session_->start(args, message) != siminfo_host::failure::none) {
            stop(message);
        }
        const vorn_ext_desc &desc = session_->descriptor();
        read_mem_ = desc.read_mem;
        write_mem_ = desc.write_mem;
    }

    reg_t base() const { return mapping().base; }

    bool load(reg_t addr, size_t len, uint8_t *bytes) override {
        read_mem_(static_cast<uint32_t>(addr), bytes, static_cast<uint32_t>(len));
        return true;
    }

    bool store(reg_t addr, size_t len, const uint8_t *bytes) override {
        write_mem_(static_cast<uint32_t>(addr), bytes, static_cast<uint32_t>(len));
        return true;
    }

    reg_t size() override { return mapping().size; }

  private:
    void on_trace(int32_t, const std::string &line) override { std::fputs(line.c_str(), stderr); }

    std::string name() const override { return "Spike's device 'siminfo'"; }

    // Refused before Spike's own checks, which abort (an overlap) or assert
    // (base 0) without saying what to do.
    std::string on_map_region(uint64_t base, uint64_t size) override {
        if (size == 0) {
            return "the extension's arguments give the region no bytes (size=0), and Spike "
                   "places no empty device; give it a size, e.g. --device=siminfo,size=0x4000";
        }
        if (base == 0) {
            return "Spike cannot place a device at 0 (it takes base 0 for no device): give the "
                   "extension another base, e.g. --device=siminfo,base=0x40000000";
        }
        if (base + (size - 1) < base) {
            return "the region at " + hex(base) + ", size " + hex(size) +
                   ", runs past the end of the address space";
        }
        const range region{base, size};
        if (node_ && (node_->base != base || node_->size != size)) {
            return "the device tree's siminfo,region node places the region at " +
                   describe(*node_) + ", but the extension's arguments place it at " +
                   describe(region) + ": make the tree with siminfo-host --dtb and the same --args";
        }
        for (const auto &[start, device] : sim_.get_bus().get_devices()) {
            const range taken{start, device->size()};
            if (!taken.overlaps(region)) {
                continue;
            }
            const bool memory = dynamic_cast<const abstract_mem_t *>(device) != nullptr;
            return "the region at " + describe(region) + " overlaps Spike's " +
                   (memory ? "memory" : "device") + " at " + describe(taken) +
                   (memory ? " (Spike gives 2 GiB of RAM at 0x80000000 unless -m says otherwise)"
                           : "") +
                   "; give the extension a free base, e.g. --device=siminfo,base=0x40000000";
        }
        return "";
    }

    const sim_t &sim_;
    std::optional<range> node_;
    std::unique_ptr<siminfo_host::session> session_;
    vorn_ext_read_mem_fn read_mem_ = nullptr;
    vorn_ext_write_mem_fn write_mem_ = nullptr;
};

// The region's node in the tree Spike runs with (--dtb=TREE), if it has one.
std::optional<range> node_in(const void *fdt) {
    uint64_t base = 0;
    uint32_t size = 0;
    if (fdt != nullptr && siminfo_fdt_find(fdt, SIMINFO_FDT_ANY_LENGTH, &base, &size) == 1) {
        return range{base, size};
    }
    return std::nullopt;
}

// --device=siminfo,ARGS
class device_factory final : public device_factory_t {
  public:
    abstract_device_t *parse_from_fdt(const void *fdt, const sim_t *sim, reg_t *base,
                                      const std::vector<std::string> &sargs) const override {
        const std::string args = join(sargs, 0);
        auto *device =
            new region_device(*sim, sargs.empty() ? nullptr : args.c_str(), node_in(fdt));
        *base = device->base();
        return device;
    }
    // Spike no longer writes plug-ins' nodes into the tree it makes: a
    // guest that looks for the region is given a tree with --dtb.
    std::string generate_dts(const sim_t *, const std::vector<std::string> &) const override {
        return "";
    }
};

// --dtb-discovery: Spike hands over the node's base and size (in decimal),
// then the pieces of its spike,plugin-params. Spike takes every node whose
// compatible matches, whatever its status and wherever it is; the device is
// made only for the node that the tree's reader takes (siminfo_fdt.h): the
// first available region node. For any other, Spike gets no device, as the
// guest, which reads the tree by the same rule, expects.
class discovery_factory final : public device_factory_t {
  public:
    abstract_device_t *parse_from_fdt(const void *fdt, const sim_t *sim, reg_t *base,
                                      const std::vector<std::string> &sargs) const override {
        if (sargs.size() < 2) {
            stop("Spike found the siminfo,region node but handed over no base and size");
        }
        range node;
        try {
            node = range{std::stoull(sargs[0]), std::stoull(sargs[1])};
        } catch (const std::exception &) {
            stop("Spike handed over the siminfo,region node's base and size as '" + sargs[0] +
                 "' and '" + sargs[1] + "', which are no numbers");
        }
        const std::optional<range> taken = node_in(fdt);
        const bool the_readers = taken && taken->base == node.base && taken->size == node.size;
        if (!the_readers || made_) {
            const std::string why =
                !taken ? "the tree's reader takes no node (each is disabled, or its reg is "
                         "not one range in the root's cells)"
                : !the_readers
                    ? "the tree's reader takes the node at " + describe(*taken) + " instead"
                    : "the region's device is made already, for an earlier node";
            std::fprintf(stderr,
                         "siminfo: the device tree's siminfo,region node at %s is passed over: "
                         "%s, so Spike gets no device there\n",
                         describe(node).c_str(), why.c_str());
            return nullptr;
        }
        made_ = true;
        const std::string args = join(sargs, 2);
        auto *device = new region_device(*sim, sargs.size() > 2 ? args.c_str() : nullptr, node);
        *base = device->base();
        return device;
    }
    std::string generate_dts(const sim_t *, const std::vector<std::string> &) const override {
        return "";
    }

  private:
    // Spike builds its devices once, on one thread.
    mutable bool made_ = false;
};

const device_factory by_name;
const discovery_factory by_compatible;

// Spike's plug-ins register when --extlib loads them. REGISTER_DEVICE
// takes a C++ name, and the compatible "siminfo,region" is none.
struct registration {
    registration() {
        mmio_device_map_t &map = mmio_device_map();
        if (!map.emplace("siminfo", &by_name).second ||
            !map.emplace("siminfo,region", &by_compatible).second) {
            std::fputs(
                "siminfo: another plug-in is already registered as 'siminfo' or "
                "'siminfo,region'; load the siminfo plug-in once\n",
                stderr);
        }
    }
};
const registration registered;

}  // namespace
