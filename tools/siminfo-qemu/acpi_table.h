// The ACPI table that describes the region to an x86-64 guest: an SSDT
// declaring, under \_SB, a device with _HID "PRP0001" (ACPI's ID for a
// device described by a device-tree compatible), a _DSD whose compatible is
// "siminfo,region", and the region's range in _CRS. It is the table of
// docs/devicetree.md, as iasl compiles it there, written here byte by byte
// so that no ASL compiler is needed where QEMU runs.
#ifndef SIMINFO_QEMU_ACPI_TABLE_H
#define SIMINFO_QEMU_ACPI_TABLE_H

#include <cstdint>
#include <vector>

namespace siminfo_qemu {

// The table for a region of `size` bytes at `base`, both below 4 GiB (a
// 32-bit fixed memory range), with its checksum.
std::vector<unsigned char> region_ssdt(uint32_t base, uint32_t size);

}  // namespace siminfo_qemu

#endif  // SIMINFO_QEMU_ACPI_TABLE_H
