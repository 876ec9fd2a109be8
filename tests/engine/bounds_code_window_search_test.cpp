// The window search's work bounds: the memo shared by one listing's estimates
// never changes an answer, and the budgets of decoded windows and of full
// decodes end hostile walks.

#include <gtest/gtest.h>

#include <vector>

#include "argcount/quick/code_window_search.h"
#include "argcount/quick/reference/literal_estimate.h"
#include "argcount/x86/x86_decoder.h"
#include "flat_code_memory.h"

namespace kestrivo {
namespace {

TEST(CodeWindowSearchBounds, TheSharedMemoGivesTheSameAnswersAsSearchingAlone) {
  // 1 MiB of zero bytes (add [eax], al: no return opcode byte) and then
  // retn 0008h; whether a window grid reaches the retn on an instruction
  // boundary depends on the function's RVA, so the answers differ by RVA.
  std::vector<uint8_t> bytes(1 << 20, 0);
  for (uint8_t b : {0xC2, 0x08, 0x00, 0x90, 0x90, 0xC3}) bytes.push_back(b);
  bytes.resize(bytes.size() + 300, 0x90);
  const FlatCodeMemory memory(bytes);
  const int64_t sizeBound = 2 << 20;

  CodeWindowMemo memo;
  int found = 0;
  for (uint64_t rva = 0; rva < (1 << 20); rva += 4099) {
    SCOPED_TRACE(rva);
    const int32_t alone = StackArgsFromCode(memory, rva, sizeBound);
    EXPECT_EQ(StackArgsFromCode(memory, rva, sizeBound, &memo), alone);
    if (rva % 8192 == 0) EXPECT_EQ(StackArgsFromCodeText(memory, rva, sizeBound), alone);
    found += alone == 2;
  }
  EXPECT_GT(found, 0);
  // Only the windows that reach the retn's bytes are decoded: one or two per function.
  EXPECT_GE(memo.windowsLeft, CodeWindowMemo{}.windowsLeft - 2 * 256);
}

TEST(CodeWindowSearchBounds, OnceTheBudgetIsSpentEveryEstimateIsZero) {
  // Return opcode bytes in every window, but as immediates: each window is
  // decoded, and the retn comes in the sixth.
  std::vector<uint8_t> bytes;
  while (bytes.size() < 500) {
    for (uint8_t b : {0xB8, 0xC3, 0xC3, 0xC3, 0xC3}) bytes.push_back(b);
  }
  for (uint8_t b : {0xC2, 0x0C, 0x00, 0x90, 0x90}) bytes.push_back(b);
  bytes.resize(700, 0x90);
  const FlatCodeMemory memory(bytes);

  CodeWindowMemo plenty;
  EXPECT_EQ(StackArgsFromCode(memory, 0, 700, &plenty), 3);
  EXPECT_EQ(plenty.windowsLeft, CodeWindowMemo{}.windowsLeft - 6);

  CodeWindowMemo almostSpent;
  almostSpent.windowsLeft = 5;
  EXPECT_EQ(StackArgsFromCode(memory, 0, 700, &almostSpent), 0);
  EXPECT_EQ(almostSpent.windowsLeft, 0);
  EXPECT_EQ(StackArgsFromCode(memory, 500, 700, &almostSpent), 0) << "spent for the rest of the listing";
  EXPECT_EQ(StackArgsFromCode(memory, 500, 700), 3);
}

TEST(CodeWindowSearchBounds, FullDecodesAreBudgetedToo) {
  // Windows of instructions that differ in their segment prefixes: shapes the
  // decoder has not seen need Capstone itself, and a spent budget of those
  // ends the search like a spent window budget. The retn comes in the third window.
  const uint8_t segments[] = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65};
  std::vector<uint8_t> bytes;
  for (uint32_t n = 0; bytes.size() < 200; ++n) {
    for (uint32_t k = 0, digits = n + 777; k < 5; ++k, digits /= 6) bytes.push_back(segments[digits % 6]);
    for (uint8_t b : {0xB8, 0xC3, 0xC3, 0xC3, 0xC3}) bytes.push_back(b);
  }
  for (uint8_t b : {0xC2, 0x0C, 0x00, 0x90, 0x90}) bytes.push_back(b);
  bytes.resize(400, 0x90);
  const FlatCodeMemory memory(bytes);

  // Charged exactly what went to Capstone (the decoder may know some shapes already).
  CodeWindowMemo plenty;
  const uint64_t before = FullDecodeCount();
  EXPECT_EQ(StackArgsFromCode(memory, 0, 400, &plenty), 3);
  EXPECT_EQ(static_cast<uint64_t>(CodeWindowMemo{}.fullDecodesLeft - plenty.fullDecodesLeft),
            FullDecodeCount() - before);

  CodeWindowMemo spent;
  spent.fullDecodesLeft = 0;
  EXPECT_EQ(StackArgsFromCode(memory, 0, 400, &spent), 0);
  EXPECT_EQ(spent.windowsLeft, CodeWindowMemo{}.windowsLeft) << "not one window decoded";
  EXPECT_EQ(StackArgsFromCode(memory, 0, 400), 3) << "no budget without a memo";
}

}  // namespace
}  // namespace kestrivo
