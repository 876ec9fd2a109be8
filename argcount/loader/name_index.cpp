/*
 * Maps each name to the first entry added under it, in an open-addressing table whose slot count
 * is a power of two kept at most half full. A name's hash picks both its first probe slot (low
 * bits) and its tag (upper half), and the `seen_` bit filter lets Find reject most absent names
 * before touching any slot.
 */
#include "argcount/loader/name_index.h"

#include <cstring>

namespace kestrivo {

uint64_t NameIndex::Hash(std::string_view name) {
  // Eight bytes at a time (export names are short; std::hash took a third of a
  // lookup), each word folded in by a multiply, then the bits mixed down.
  constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15u;
  // The tail word is zero-padded, so seeding with the length keeps "a" and "a\0" apart.
  uint64_t hash = name.size() * kMultiplier;
  size_t at = 0;
  for (; at + 8 <= name.size(); at += 8) {
    uint64_t word;
    std::memcpy(&word, name.data() + at, 8);
    hash = (hash ^ word) * kMultiplier;
    hash ^= hash >> 29;
  }
  if (at < name.size()) {
    uint64_t word = 0;
    std::memcpy(&word, name.data() + at, name.size() - at);
    hash = (hash ^ word) * kMultiplier;
  }
  hash ^= hash >> 32;
  hash *= 0xD6E8FEB86659FD93u;
  return hash ^ (hash >> 32);
}

uint32_t NameIndex::TagOf(uint64_t hash) {
  const uint32_t tag = static_cast<uint32_t>(hash >> 32);
  // Tag 0 marks an empty slot, so a zero upper half becomes 1; names are still compared, so this
  // only adds a tag collision.
  return tag == 0 ? 1 : tag;
}

void NameIndex::Reserve(size_t count) {
  size_t wanted = 16;
  while (wanted < 2 * count) wanted *= 2;
  if (wanted <= slots_.size()) return;
  std::vector<Slot> oldSlots(wanted);
  std::vector<std::string_view> oldNames(wanted);
  oldSlots.swap(slots_);
  oldNames.swap(names_);
  // The filter is rebuilt before re-adding because Add sets its bits; wanted/8 is a power of two,
  // so the bit masks below stay valid.
  seen_.assign(wanted / 8, 0);  // 16 bits a name at most half the slots hold
  used_ = 0;
  for (size_t i = 0; i < oldSlots.size(); ++i) {
    if (oldSlots[i].tag != 0) Add(oldNames[i], oldSlots[i].entry);
  }
}

void NameIndex::MarkSeen(uint64_t hash) {
  const uint64_t bit = (hash >> 20) & (64 * seen_.size() - 1);
  seen_[bit / 64] |= uint64_t{1} << (bit % 64);
}

bool NameIndex::MaybeSeen(uint64_t hash) const {
  const uint64_t bit = (hash >> 20) & (64 * seen_.size() - 1);
  return (seen_[bit / 64] >> (bit % 64)) & 1;
}

void NameIndex::Grow() { Reserve(slots_.empty() ? 8 : slots_.size()); }

void NameIndex::Add(std::string_view name, uint32_t entry) {
  // Growing first always leaves an empty slot, which is what ends the probe loops here and in
  // Find.
  if (2 * (used_ + 1) > slots_.size()) Grow();
  const uint64_t hash = Hash(name);
  const uint32_t tag = TagOf(hash);
  const size_t mask = slots_.size() - 1;
  for (size_t at = static_cast<size_t>(hash) & mask;; at = (at + 1) & mask) {
    Slot& slot = slots_[at];
    if (slot.tag == 0) {
      MarkSeen(hash);
      slot = {tag, entry};
      names_[at] = name;
      ++used_;
      return;
    }
    if (slot.tag == tag && names_[at] == name) return;  // the first entry stays
  }
}

std::optional<uint32_t> NameIndex::Find(std::string_view name) const {
  if (slots_.empty()) return std::nullopt;
  const uint64_t hash = Hash(name);
  // A clear bit proves absence; a set bit may belong to another name.
  if (!MaybeSeen(hash)) return std::nullopt;
  const uint32_t tag = TagOf(hash);
  const size_t mask = slots_.size() - 1;
  for (size_t at = static_cast<size_t>(hash) & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.tag == 0) return std::nullopt;
    if (slot.tag == tag && names_[at] == name) return slot.entry;
  }
}

}  // namespace kestrivo
