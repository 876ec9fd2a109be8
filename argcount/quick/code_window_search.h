#pragma once
// From a function's code to the number of 4-byte arguments it pops: code
// windows of 100 bytes from its address, the first "ret" line decides,
// "retn XXXXh" / 4. (A code window is a stretch of the function's bytes, not a
// window on the screen.)

#include <cstdint>

#include "argcount/loader/code_memory.h"

namespace kestrivo {

constexpr int32_t kCodeWindowLength = 100;

// Work shared by the estimates of one listing (made by the estimator, which
// passes the same one for every export), so that hostile code cannot make each
// of thousands of functions walk its windows up to the size bound anew.
struct CodeWindowMemo {
  // The memory whose stretch below is known; another memory starts afresh.
  const CodeMemory* memory = nullptr;
  // No return opcode byte lies in [emptyFrom, emptyTo).
  uint64_t emptyFrom = 0, emptyTo = 0;
  // Windows that may still be decoded (the estimator sets it from the file's
  // size; libstdc++-6.dll, 5,787 exports, decodes 9,541 in all). Once none are
  // left every further estimate is 0.
  int64_t windowsLeft = 100000;
  // Instructions that may still go to Capstone itself (FullDecodeCount) rather
  // than to the decoder's memory of shapes: code made of ever new shapes costs
  // a full decode per instruction. libstdc++-6.dll needs 8,968 in all.
  int64_t fullDecodesLeft = 100000;
};

// The estimate of the text algorithm (StackArgsFromCodeText, in the tests'
// reference library), decoding only as far as the result depends on (and, with
// a memo, only while it has windows and full decodes left); 0 once the offset
// passes `sizeBound`.
int32_t StackArgsFromCode(const CodeMemory& memory, uint64_t rva, int64_t sizeBound, CodeWindowMemo* memo = nullptr);

}  // namespace kestrivo
