#pragma once
// The most work a listing of a file may do, whatever its headers claim: the
// bounds that the engine's own limits set, in terms of the file's size and the
// rows listed (image/work_counts.h). A listing that slipped back to work per
// export over all sections, to reading a name twice, or to answering every
// repeat of a name again breaks them many times over; unlike a time, they do
// not move with the machine or its load.

#include <gtest/gtest.h>

#include <cstdint>

#include "argcount/loader/module_image.h"
#include "argcount/precise/precise_args.h"
#include "argcount/quick/code_window_search.h"
#include "image/work_counts.h"

namespace kestrivo::test {

// The counts from `before` to now.
inline WorkCounts WorkSince(const WorkCounts& before) {
  const WorkCounts& now = workCounts;
  WorkCounts w;
  w.textsRead = now.textsRead - before.textsRead;
  w.textBytesRead = now.textBytesRead - before.textBytesRead;
  w.sectionsLookedAt = now.sectionsLookedAt - before.sectionsLookedAt;
  w.lookupNamesRead = now.lookupNamesRead - before.lookupNamesRead;
  w.windowsSearched = now.windowsSearched - before.windowsSearched;
  w.instructionsDecoded = now.instructionsDecoded - before.instructionsDecoded;
  w.capstoneCalls = now.capstoneCalls - before.capstoneCalls;
  w.answersMade = now.answersMade - before.answersMade;
  w.functionsWalked = now.functionsWalked - before.functionsWalked;
  w.instructionsWalked = now.instructionsWalked - before.instructionsWalked;
  w.namesUndecorated = now.namesUndecorated - before.namesUndecorated;
  w.undecoratedBytes = now.undecoratedBytes - before.undecoratedBytes;
  return w;
}

// Checks the work of one listing of a file of `fileSize` bytes that gave
// `rows` rows. `firstEntries`: how many name-table entries the rows lead to
// at most (rows, unless the file repeats names).
inline void ExpectLinearWork(const WorkCounts& work, uint64_t rows, uint64_t fileSize, uint64_t firstEntries) {
  const uint64_t windows = 65536 + fileSize / kCodeWindowLength;  // the quick estimate's budget of windows
  const uint64_t walked = static_cast<uint64_t>(PreciseLimits{}.listingInstructions);
  EXPECT_LE(rows, fileSize / 4) << "a name-table entry is 4 bytes";
  // Each row's name is read once, and the names shown hold at most the file's
  // size together (each read also passes its end zero).
  EXPECT_LE(work.textsRead, rows) << "a name read more than once per row";
  EXPECT_LE(work.textBytesRead, fileSize + rows);
  // Section headers are gone through a few times per file (an index or two
  // and the image's cover), never per export: 65,535 of them at most.
  EXPECT_LE(work.sectionsLookedAt, 4u * 65535) << "section headers gone through per export";
  // Finding an export by name reads the row's own entry and, for a table out
  // of order, its first kMaxResolvedNames entries once for the index.
  EXPECT_LE(work.lookupNamesRead, 2 * rows + 2 * uint64_t{kMaxResolvedNames});
  EXPECT_LE(work.windowsSearched, windows);
  EXPECT_LE(work.instructionsDecoded, windows * kCodeWindowLength);
  // Capstone decodes each shape once for the quick estimate (its budget is
  // the window budget), and what the precise walks step through.
  EXPECT_LE(work.capstoneCalls, windows + walked);
  // An answer is worked out once per name-table entry that rows lead to.
  EXPECT_LE(work.answersMade, firstEntries) << "answers made again for repeated names";
  EXPECT_LE(work.instructionsWalked, walked);
  EXPECT_LE(work.functionsWalked, work.answersMade + walked);
  // A C++ name is undecorated once per row at most, into a text of at most
  // 32 bytes for each byte of the name and 1 KiB more (kestrivo::Undecorate).
  EXPECT_LE(work.namesUndecorated, rows) << "a name undecorated more than once per row";
  EXPECT_LE(work.undecoratedBytes, 32 * work.textBytesRead + 1024 * work.namesUndecorated);
}

}  // namespace kestrivo::test
