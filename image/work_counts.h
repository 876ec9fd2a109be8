#pragma once
// How much work the engine did, counted where it does it: rows and names read,
// section headers gone through, instructions decoded, Capstone calls, answers
// of the precise analysis. Unlike the time a listing takes, these are the same
// on every machine and under any load, so the tests bound them: a listing that
// slipped back to work per export over all sections, or that reads a name
// twice, shows it in these figures whatever the machine is doing besides.
// `kestrivo-dump --work-counts` prints them.

#include <cstdint>

namespace kestrivo {

struct WorkCounts {
  uint64_t textsRead = 0;            // zero-terminated texts read through ImageFile (names, forwarders)
  uint64_t textBytesRead = 0;        // the bytes those reads went through, each end zero included
  uint64_t sectionsLookedAt = 0;     // section headers gone through one by one, or put into an index
  uint64_t lookupNamesRead = 0;      // names read to find an export by name (the loader's view)
  uint64_t windowsSearched = 0;      // 100-byte windows of the quick estimate decoded
  uint64_t instructionsDecoded = 0;  // instructions those windows held
  uint64_t capstoneCalls = 0;        // instructions handed to Capstone itself, by either decoder
  uint64_t answersMade = 0;          // answers of the precise analysis worked out for a name-table entry
  uint64_t functionsWalked = 0;      // walks of the precise analysis through a function's code
  uint64_t instructionsWalked = 0;   // instructions those walks stepped through
  uint64_t namesUndecorated = 0;     // C++ names handed to a demangler
  uint64_t undecoratedBytes = 0;     // the texts it gave back
};

// One set for the process, counting from its start: the engine lists on one
// thread at a time, and a plain counter costs nothing measurable in the loops
// that keep it.
inline WorkCounts workCounts;

}  // namespace kestrivo
