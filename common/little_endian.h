// Little-endian fields of a packet or record, 16, 24 and 32 bits wide.
#pragma once

#include <cstdint>

namespace morvane {

inline std::uint32_t le16(const std::uint8_t *p) {
    return p[0] | (std::uint32_t{p[1]} << 8);
}
inline std::uint32_t le24(const std::uint8_t *p) {
    return le16(p) | (std::uint32_t{p[2]} << 16);
}
inline std::uint32_t le32(const std::uint8_t *p) {
    return le24(p) | (std::uint32_t{p[3]} << 24);
}

}  // namespace morvane
