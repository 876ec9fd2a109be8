#pragma once
// The first name-table entry of each name, for lookups by name. A flat table
// with open addressing: a lookup touches one small slot (a hash tag and the
// entry) and reads a name only when the tags agree, so the misses that make up
// most lookups in a hostile table cost no string comparison and no pointer chase.
// It stays hand-written for a measured reason: with std::unordered_map (with
// this hash or std::hash) the 64 MiB table of 16.9 million scattered names took
// 3.5 s to list instead of 1.6 s, against a bound of 2 s.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kestrivo {

class NameIndex {
 public:
  // Room for `count` names without growing.
  void Reserve(size_t count);
  // Keeps the earlier entry when the name is there already.
  void Add(std::string_view name, uint32_t entry);
  std::optional<uint32_t> Find(std::string_view name) const;

 private:
  struct Slot {
    uint32_t tag = 0;  // 0: empty; otherwise the hash's upper half, never 0
    uint32_t entry = 0;
  };
  static uint64_t Hash(std::string_view name);
  static uint32_t TagOf(uint64_t hash);
  void Grow();
  void MarkSeen(uint64_t hash);
  bool MaybeSeen(uint64_t hash) const;

  std::vector<Slot> slots_;              // a power of two, at most half full
  std::vector<std::string_view> names_;  // the name of each slot
  size_t used_ = 0;
  // One bit per hash value, 16 bits a slot pair: a name whose bit is clear is
  // not here, found without touching the slots. Hostile tables ask for millions
  // of names that the index does not hold; the slots of 65,536 names (1 MiB)
  // miss the processor's cache where these bits (128 KiB) do not
  // (16.9 million scattered names: 1.4 s without, 1.25 s with).
  std::vector<uint64_t> seen_;
};

}  // namespace kestrivo
