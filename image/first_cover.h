#pragma once
// Which interval of a list, in list order, is the first to cover a point: the
// line is cut into pieces at every start and end, each piece knows its first
// covering interval, and a lookup is a binary search over the pieces. Built in
// n log n, so that a hostile file's 65,535 section headers stay cheap.

#include <cstdint>
#include <vector>

namespace kestrivo {

struct HalfOpen {
  int64_t start, end;  // [start, end); empty when end <= start
};

class FirstCover {
 public:
  explicit FirstCover(const std::vector<HalfOpen>& intervals);

  struct Hit {
    int32_t index;     // first covering interval, or -1
    int64_t pieceEnd;  // the answer holds for points up to (not including) this
  };
  Hit Find(int64_t point) const {
    if (point >= lastPiece_.start && point < lastPiece_.end) return {lastOwner_, lastPiece_.end};
    return Search(point);
  }

 private:
  Hit Search(int64_t point) const;

  std::vector<int64_t> starts_;  // sorted starts of the elementary pieces
  std::vector<int32_t> owner_;   // first covering interval of each piece, or -1
  // The piece the last search found: lookups come in runs over one section (a
  // name table, a function's code). Without it a listing of 16.9 million names
  // scattered over 64 MiB took 1.93 s instead of 1.67 s, against a bound of 2 s.
  // Not for use from two threads at once.
  mutable HalfOpen lastPiece_{0, 0};
  mutable int32_t lastOwner_ = -1;
};

}  // namespace kestrivo
