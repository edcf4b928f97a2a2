/*
 * Builds the SSDT as raw bytes from the inside out. AML puts an object's length ahead of its
 * content, so each helper returns a finished byte vector that the next level wraps: strings and
 * buffers go into packages, these into named objects, then the device, then the scope. region_ssdt
 * puts the header in front and sets the checksum last, when no other byte will change.
 */
#include "acpi_table.h"

#include <cstring>
#include <initializer_list>
#include <string>

namespace siminfo_qemu {
namespace {

using bytes = std::vector<unsigned char>;

void append(bytes &out, const bytes &more) {
    out.insert(out.end(), more.begin(), more.end());
}

void append(bytes &out, std::initializer_list<unsigned char> more) {
    out.insert(out.end(), more);
}

void append_u32(bytes &out, uint32_t value) {
    append(out, {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                 static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)});
}

// An AML object with a PkgLength: `op`, then the length of what follows
// (the PkgLength's own bytes included), then `content`.
bytes package(std::initializer_list<unsigned char> op, const bytes &content) {
    bytes out(op);
    // The length counts its own bytes, so each form needs its own total. The longer forms keep the
    // low four bits in the first byte, whose top two bits count the bytes that follow. For 100
    // bytes of content total2 is 102 (0x66), written as 0x46 0x06.
    const size_t total1 = content.size() + 1;
    const size_t total2 = content.size() + 2;
    const size_t total3 = content.size() + 3;
    if (total1 < 0x40) {
        out.push_back(static_cast<unsigned char>(total1));
    } else if (total2 < 0x1000) {
        append(out, {static_cast<unsigned char>(0x40 | (total2 & 0xF)),
                     static_cast<unsigned char>(total2 >> 4)});
    } else {
        append(out,
               {static_cast<unsigned char>(0x80 | (total3 & 0xF)),
                static_cast<unsigned char>(total3 >> 4), static_cast<unsigned char>(total3 >> 12)});
    }
    append(out, content);
    return out;
}

// The array type admits only four characters and their NUL, which is not copied.
bytes name_seg(const char (&seg)[5]) {
    return bytes(seg, seg + 4);
}

bytes string(const std::string &text) {
    bytes out;
    out.reserve(text.size() + 2);
    out.push_back(0x0D);  // StringPrefix
    for (char c : text) {
        out.push_back(static_cast<unsigned char>(c));
    }
    out.push_back(0);
    return out;
}

bytes name(const char (&seg)[5], const bytes &object) {
    bytes out{0x08};  // NameOp
    append(out, name_seg(seg));
    append(out, object);
    return out;
}

// The size is a single byte, so content must not exceed 255 bytes. The 14 bytes of _CRS become
// 0x11 0x11 0x0A 0x0E and the content: 17 is 14, the two size bytes and the length byte.
bytes buffer(const bytes &content) {
    bytes sized{0x0A, static_cast<unsigned char>(content.size())};  // BytePrefix size
    append(sized, content);
    return package({0x11}, sized);  // BufferOp
}

bytes package_of(const std::initializer_list<bytes> &elements) {
    bytes content{static_cast<unsigned char>(elements.size())};
    for (const bytes &element : elements) {
        append(content, element);
    }
    return package({0x12}, content);  // PackageOp
}

}  // namespace

std::vector<unsigned char> region_ssdt(uint32_t base, uint32_t size) {
    // ToUUID("daffd814-6eba-4d8c-8a91-bc9bbf4aa301"), the device properties
    // UUID of _DSD, in its byte order: the first three fields little-endian.
    const bytes properties_uuid{0x14, 0xD8, 0xFF, 0xDA, 0xBA, 0x6E, 0x8C, 0x4D,
                                0x8A, 0x91, 0xBC, 0x9B, 0xBF, 0x4A, 0xA3, 0x01};
    // Memory32Fixed (ReadOnly, base, size), then the end tag.
    bytes resources{0x86, 0x09, 0x00, 0x00};
    append_u32(resources, base);
    append_u32(resources, size);
    // A zero checksum in the end tag counts as valid, so none is computed.
    append(resources, {0x79, 0x00});

    bytes device = name_seg("SIMI");
    append(device, name("_HID", string("PRP0001")));
    append(device, name("_UID", {0x00}));  // ZeroOp
    append(device,
           name("_DSD",
                package_of(
                    {buffer(properties_uuid),
                     package_of({package_of({string("compatible"), string("siminfo,region")})})})));
    append(device, name("_CRS", buffer(resources)));

    // The name is part of the content because the scope's length covers it.
    bytes scope{0x5C, '_', 'S', 'B', '_'};         // \_SB_
    append(scope, package({0x5B, 0x82}, device));  // DeviceOp
    const bytes body = package({0x10}, scope);     // ScopeOp

    // The header: signature, length, revision 2, checksum, OEM ID and table
    // ID, OEM revision 1, and this tool as the creator.
    bytes table;
    append(table, {'S', 'S', 'D', 'T'});
    // 36 is the size of the header written here, which the length includes.
    append_u32(table, static_cast<uint32_t>(36 + body.size()));
    append(table, {2, 0});
    append(table, {'S', 'I', 'M', 'I', 'N', 'F'});
    append(table, {'R', 'E', 'G', 'I', 'O', 'N', 0, 0});
    append_u32(table, 1);
    append(table, {'S', 'I', 'M', 'I'});
    append_u32(table, 1);
    append(table, body);
    // Byte 9, the checksum, is still 0 while summing; its final value brings the whole table to 0
    // modulo 256. A sum of 0xF0 gives 0x10.
    unsigned char sum = 0;
    for (unsigned char byte : table) {
        sum = static_cast<unsigned char>(sum + byte);
    }
    table[9] = static_cast<unsigned char>(-sum);
    return table;
}

}  // namespace siminfo_qemu
