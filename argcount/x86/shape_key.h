#pragma once
// The key both decoders remember an instruction's shape by: its first bytes
// (prefixes, opcode bytes, ModRM and SIB, at most 14), packed into two words
// built in registers, with a few bits of the decoder's own above them.

#include <cstddef>
#include <cstdint>

namespace kestrivo {

struct ShapeKey {
  uint64_t low = 0, high = 0;  // bytes 0-7; bytes 8-13 with the tag above them (never 0 once made)

  // The slot of a table of `slots` (a power of two) the key hashes to.
  size_t Slot(size_t slots) const {
    const uint64_t hash = (low ^ (high * 0xC2B2AE3D27D4EB4Full)) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(hash >> 40) & (slots - 1);
  }
  bool operator==(const ShapeKey&) const = default;
};

// The key of the `length` (at most 14) bytes at `bytes`, with `tag` (nonzero)
// in bits 48 and up of the high word.
inline ShapeKey MakeShapeKey(const uint8_t* bytes, size_t length, uint64_t tag) {
  ShapeKey key;
  for (size_t i = 0; i < length && i < 8; ++i) key.low |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  for (size_t i = 8; i < length; ++i) key.high |= static_cast<uint64_t>(bytes[i]) << (8 * (i - 8));
  key.high |= tag << 48;
  return key;
}

}  // namespace kestrivo
