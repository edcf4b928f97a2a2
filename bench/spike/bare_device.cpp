// The Spike benchmark's baseline: the barest device a Spike plug-in can be,
// an abstract_device_t that copies loads from a buffer of the region's
// size, registered as "siminfo_bare" (--device=siminfo_bare,BASE). The
// plug-in's loads are measured against its loads in the same Spike run
// (spike_ratio.py).
#include <riscv/abstract_device.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

class bare_device final : public abstract_device_t {
  public:
    bool load(reg_t addr, size_t len, uint8_t *bytes) override {
        std::memcpy(bytes, bytes_.data() + addr, len);
        return true;
    }
    bool store(reg_t, size_t, const uint8_t *) override { return true; }
    reg_t size() override { return bytes_.size(); }

  private:
    std::vector<uint8_t> bytes_ = std::vector<uint8_t>(0x4000, 0x5A);
};

class bare_factory final : public device_factory_t {
  public:
    abstract_device_t *parse_from_fdt(const void *, const sim_t *, reg_t *base,
                                      const std::vector<std::string> &sargs) const override {
        *base = sargs.empty() ? 0x50000000 : std::stoull(sargs[0], nullptr, 0);
        return new bare_device;
    }
    std::string generate_dts(const sim_t *, const std::vector<std::string> &) const override {
        return "";
    }
};

const bare_factory factory;

struct registration {
    registration() { mmio_device_map().emplace("siminfo_bare", &factory); }
};
const registration registered;

}  // namespace
