#pragma once
// Which interval of a list, in list order, is the first to cover a point. Built
// once in near-linear time so that lookups over thousands of section headers
// (a hostile file may have 65,535) stay cheap.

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
  // Answers from the piece of the previous call when the point lies in it
  // too: lookups come in runs over the same section (a name table, a
  // function's code), and a search per read was a large part of a listing.
  // Not for use from two threads at once.
  Hit Find(int64_t point) const {
    if (point >= lastStart_ && point < lastHit_.pieceEnd) return lastHit_;
    return Search(point);
  }

 private:
  Hit Search(int64_t point) const;

  std::vector<int64_t> starts_;  // sorted starts of the elementary pieces
  std::vector<int32_t> owner_;   // first covering interval of each piece, or -1
  // The piece [lastStart_, lastHit_.pieceEnd) that the last search found.
  mutable int64_t lastStart_ = 0;
  mutable Hit lastHit_{-1, 0};
};

}  // namespace kestrivo
