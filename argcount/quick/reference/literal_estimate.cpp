/*
 * Disassembles 100-byte windows from rva; the first "ret" decides, and its "retn XXXXh" value
 * divided by 4 is the answer.
 */
#include "argcount/quick/reference/literal_estimate.h"

#include <string>

#include "argcount/quick/code_window_search.h"
#include "argcount/quick/reference/disassemble_range.h"
#include "argcount/quick/reference/text_ops.h"

namespace kestrivo {

int32_t StackArgsFromCodeText(const CodeMemory& memory, uint64_t rva, int64_t sizeBound) {
  int64_t offset = 0;
  std::string value;
  for (;;) {
    const std::string text = DisassembleRange(memory, rva + static_cast<uint64_t>(offset), kCodeWindowLength);
    const int32_t p = FindText(text, "ret", 1, false);
    if (p != -1) {
      const int32_t e = FindText(text, "\r\n", p, false);
      // With no CR LF after it, e is -1, so the count is negative, the line is empty and the
      // result is 0.
      const std::string line = MidText(text, p, e - p);  // empty when no CR LF follows
      value = TextBetween(line, "retn ", "h");
      if (value.empty()) return 0;
    }
    offset += kCodeWindowLength;
    // E.g. sizeBound 150: a value found in window 0 counts (offset 100), while one found in window
    // 1 gives 0 (offset 200).
    if (offset > sizeBound) return 0;  // also when a value was just found
    if (!value.empty()) break;
  }
  return HexToInt(value) / 4;
}

}  // namespace kestrivo
