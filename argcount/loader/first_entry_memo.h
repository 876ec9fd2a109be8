#pragma once
// The answer for each first name-table entry, for the estimators' rows: every
// row of one name leads through the same first entry to the same answer.
// Hostile tables repeat names millions of times; such repeats are found
// through the index of the first kMaxResolvedNames entries, so those entries
// remember their answer. A row that is its name's first entry (every row of a
// well-formed DLL) asks only once and needs no memory.

#include <cstdint>
#include <optional>
#include <vector>

#include "argcount/loader/module_image.h"

namespace kestrivo {

template <typename Answer>
class FirstEntryMemo {
 public:
  // Forgets every answer (a new listing).
  void Clear() { answers_.clear(); }

  // The answer for the row read from name-table entry `nameIndex`, whose name
  // is first found at entry `entry`: `answerFor(entry)`, remembered for an
  // entry that other rows lead to as well.
  template <typename AnswerFor>
  Answer Get(uint32_t entry, uint32_t nameIndex, AnswerFor answerFor) {
    if (entry == nameIndex || entry >= kMaxResolvedNames) return answerFor(entry);
    if (answers_.empty()) answers_.resize(kMaxResolvedNames);
    std::optional<Answer>& answer = answers_[entry];
    if (!answer) answer = answerFor(entry);
    return *answer;
  }

 private:
  std::vector<std::optional<Answer>> answers_;
};

}  // namespace kestrivo
