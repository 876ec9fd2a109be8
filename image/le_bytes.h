#pragma once
// The two ways the bytes of a PE file are read as values, for every reader of
// the file and of the laid-out image: little-endian words and dwords, and
// zero-terminated texts.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace kestrivo {

inline uint16_t LoadLe16(const uint8_t* b) { return static_cast<uint16_t>(b[0] | (b[1] << 8)); }

inline uint32_t LoadLe32(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
}

// The text of `bytes` up to their first zero byte, or all of them when none
// is zero (then `terminated`, when given, is set false).
inline std::string_view CStringIn(std::span<const uint8_t> bytes, bool* terminated = nullptr) {
  // No bytes may come with a null pointer, which memchr must not see.
  const void* zero = bytes.empty() ? nullptr : std::memchr(bytes.data(), 0, bytes.size());
  if (terminated != nullptr) *terminated = zero != nullptr;
  const size_t length = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - bytes.data()) : bytes.size();
  return {reinterpret_cast<const char*>(bytes.data()), length};
}

}  // namespace kestrivo
