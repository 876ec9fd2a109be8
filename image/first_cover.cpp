#include "image/first_cover.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <queue>

#include "image/work_counts.h"

namespace kestrivo {

FirstCover::FirstCover(const std::vector<HalfOpen>& intervals) {
  workCounts.sectionsLookedAt += intervals.size();
  // Every start and end cuts the line into pieces; no interval starts or ends
  // inside a piece, so one interval is the first to cover all of it.
  std::vector<int32_t> byStart;
  for (size_t k = 0; k < intervals.size(); ++k) {
    const HalfOpen& r = intervals[k];
    if (r.end <= r.start) continue;
    starts_.push_back(r.start);
    starts_.push_back(r.end);
    byStart.push_back(static_cast<int32_t>(k));
  }
  std::sort(starts_.begin(), starts_.end());
  starts_.erase(std::unique(starts_.begin(), starts_.end()), starts_.end());
  std::stable_sort(byStart.begin(), byStart.end(),
                   [&intervals](int32_t a, int32_t b) { return intervals[a].start < intervals[b].start; });

  // Left to right, with the intervals begun so far in a heap that has the
  // earliest in list order on top; one that has ended leaves when it reaches
  // the top, since it covers no later piece either.
  std::priority_queue<int32_t, std::vector<int32_t>, std::greater<>> begun;
  size_t next = 0;
  owner_.reserve(starts_.size());
  for (const int64_t at : starts_) {
    while (next < byStart.size() && intervals[byStart[next]].start <= at) begun.push(byStart[next++]);
    while (!begun.empty() && intervals[begun.top()].end <= at) begun.pop();
    owner_.push_back(begun.empty() ? -1 : begun.top());
  }
}

FirstCover::Hit FirstCover::Search(int64_t point) const {
  const auto it = std::upper_bound(starts_.begin(), starts_.end(), point);
  lastPiece_.start = it == starts_.begin() ? std::numeric_limits<int64_t>::min() : *(it - 1);
  lastPiece_.end = it == starts_.end() ? std::numeric_limits<int64_t>::max() : *it;
  lastOwner_ = it == starts_.begin() ? -1 : owner_[(it - starts_.begin()) - 1];
  return {lastOwner_, lastPiece_.end};
}

}  // namespace kestrivo
