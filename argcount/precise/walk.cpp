#include <algorithm>

#include "argcount/precise/walk.h"
#include "argcount/x86/capstone_handle.h"
#include "image/work_counts.h"

namespace kestrivo {

FunctionSummary PreciseAnalysis::Walk::Run() {
  ++workCounts.functionsWalked;
  CapstoneHandle& capstone = DetailCapstone();
  if (!capstone.ok) return {FunctionSummary::Outcome::kUnknown, 0, 0, true};
  while (!paths_.empty() && !truncated_) {
    Path path = paths_.back();
    paths_.pop_back();
    for (;;) {
      // Past a call that never returns, a path that leaves the code tells nothing either.
      const bool wasIncomplete = incomplete_;
      const bool walks = !truncated_ && Step(path);
      if (path.afterNoReturn) incomplete_ = wasIncomplete;
      if (!walks) break;
    }
  }
  FunctionSummary summary;
  summary.argBytesRead = RoundToSlots(argBytes_);
  summary.registerArgs = registerArgs_;
  summary.clobbers = clobbers_;
  summary.provisional = provisional_;
  summary.truncated = truncated_;
  if (!sure_.empty()) {
    const Effect effect = MostFrequent(sure_);
    summary.outcome = FunctionSummary::Outcome::kReturns;
    summary.espAfter = effect.esp;
    summary.stackBytes = effect.bytes;
    summary.ebpAfter = effect.ebp;
    summary.ebpOffset = effect.ebpOffset;
  } else if (!likely_.empty()) {
    summary.outcome = FunctionSummary::Outcome::kReturns;
    summary.stackBytes = MostFrequent(likely_);
  } else {
    summary.outcome =
        incomplete_ || truncated_ ? FunctionSummary::Outcome::kUnknown : FunctionSummary::Outcome::kNeverReturns;
    summary.stackBytes = summary.argBytesRead;
    // The return the compiler put after a call that never returns tells what this function pops.
    if (!sureAfterNoReturn_.empty()) {
      const Effect effect = MostFrequent(sureAfterNoReturn_);
      if (effect.esp == FunctionSummary::EspAfter::kPops && effect.bytes >= 0)
        summary.stackBytes = summary.compilerReturn = effect.bytes;
    } else if (!likelyAfterNoReturn_.empty()) {
      summary.compilerReturn = MostFrequent(likelyAfterNoReturn_);
    }
  }
  return summary;
}

bool PreciseAnalysis::Walk::Return(const Path& path, int32_t bytes, bool onTop) {
  const Value esp = path.Get(kEsp);
  if (!path.afterNoReturn) clobbers_ |= path.written & 0x07;
  // Below 0: the return address popped, arguments dropped, and pushed back.
  if ((esp.at != kUnknownOffset && esp.at <= 0) || onTop)
    SureReturn(path, Shifted(esp, 4 + int64_t{bytes}));
  else if (esp.at == kUnknownOffset && !path.afterNoReturn)  // symbolic too: what lies at EBP + 4 is not known
    likely_.push_back(bytes);
  else if (esp.at == kUnknownOffset && path.frameSinceNoReturn == 2)
    likelyAfterNoReturn_.push_back(bytes);
  else
    incomplete_ = true;  // a push/ret jump, not followed
  return false;
}

void PreciseAnalysis::Walk::SureReturn(const Path& path, const Value& after) {
  Effect effect;
  if (after.at != kUnknownOffset) {
    effect.bytes = -4 - after.at;
  } else if (after.symbol == kStackMinusEax) {
    effect.esp = FunctionSummary::EspAfter::kLowersByEax;
    effect.bytes = -4 - after.value;
  } else if (after.symbol == kEntryEbp) {
    effect.esp = FunctionSummary::EspAfter::kFromEbp;
    effect.bytes = after.value;
  } else {
    effect.esp = FunctionSummary::EspAfter::kLost;
  }
  if (effect.esp == FunctionSummary::EspAfter::kFromEbp) {
    effect.ebp = FunctionSummary::EbpAfter::kPopped;
  } else if (path.at[kEbp] != kUnknownOffset) {
    effect.ebp = FunctionSummary::EbpAfter::kFrame;
    effect.ebpOffset = path.at[kEbp];
  }
  (path.afterNoReturn ? sureAfterNoReturn_ : sure_).push_back(effect);
}

void PreciseAnalysis::Walk::ApplyEffect(Path& path, const FunctionSummary& callee, const Value& entry) {
  const Value eax = path.Get(0), ebp = path.Get(kEbp);
  Value esp;
  switch (callee.espAfter) {
    case FunctionSummary::EspAfter::kPops:
      esp = Shifted(entry, 4 + int64_t{callee.stackBytes});
      break;
    case FunctionSummary::EspAfter::kLowersByEax:
      // Only a known EAX moves ESP by a known amount; any other loses it.
      if (eax.symbol == kConstant)
        esp = Shifted(entry, 4 + int64_t{callee.stackBytes} - eax.value);
      else if (eax.symbol == kEntryEax && entry.at != kUnknownOffset)
        esp.symbol = kStackMinusEax, esp.value = entry.at - 4 - callee.stackBytes;
      break;
    case FunctionSummary::EspAfter::kFromEbp:
      esp = Shifted(ebp, callee.stackBytes);
      break;
    case FunctionSummary::EspAfter::kLost:
      break;
  }
  path.Set(kEsp, esp);
  if (callee.ebpAfter == FunctionSummary::EbpAfter::kFrame)
    path.Set(kEbp, Shifted(entry, -int64_t{callee.ebpOffset}));
  else if (callee.ebpAfter == FunctionSummary::EbpAfter::kPopped)
    path.Forget(kEbp);
}

bool PreciseAnalysis::Walk::TailJump(const Path& path, const FunctionSummary& callee, bool onTop) {
  provisional_ |= callee.provisional;
  if (!path.afterNoReturn) registerArgs_ |= callee.registerArgs & ~path.written;
  if (!path.afterNoReturn) clobbers_ |= (path.written | callee.clobbers) & 0x07;
  switch (callee.outcome) {
    case FunctionSummary::Outcome::kReturns: {
      // The callee returns through the word on top of the stack: this function's return address.
      const Value esp = path.Get(kEsp);
      // With the stack as on entry, the arguments it reads are this function's (an import thunk's, say).
      if (esp.at == 0 && !path.afterNoReturn) argBytes_ = std::max(argBytes_, callee.argBytesRead);
      if ((esp.at != kUnknownOffset && esp.at <= 0) || onTop) {
        Path after = path;
        ApplyEffect(after, callee, esp);
        SureReturn(after, after.Get(kEsp));
      } else if (esp.at == kUnknownOffset && callee.espAfter == FunctionSummary::EspAfter::kPops &&
                 !path.afterNoReturn) {
        likely_.push_back(callee.stackBytes);
      } else if (esp.at == kUnknownOffset && callee.espAfter == FunctionSummary::EspAfter::kPops &&
                 path.frameSinceNoReturn == 2) {
        likelyAfterNoReturn_.push_back(callee.stackBytes);
      } else {
        incomplete_ = true;
      }
      return false;
    }
    case FunctionSummary::Outcome::kUnknown:
      incomplete_ = true;
      return false;
    case FunctionSummary::Outcome::kNeverReturns:
      // With the stack as on entry, the arguments it reads are this function's.
      if (path.esp() == 0) argBytes_ = std::max(argBytes_, callee.argBytesRead);
      return false;
  }
  return false;
}

void PreciseAnalysis::Walk::FollowTable(const Path& path, uint32_t tableRva, uint32_t count) {
  for (uint32_t k = 0; k < count; ++k) {
    uint32_t address = 0;
    if (!image_.ReadDword(uint64_t{tableRva} + 4 * k, address)) break;
    if (const std::optional<uint32_t> target = RvaOf(address)) {
      Path next = path;
      next.rva = *target;
      next.compared = next.bounded = next.tableTarget = X86_REG_INVALID;
      paths_.push_back(next);
    } else {
      incomplete_ = true;
    }
  }
}

bool PreciseAnalysis::Walk::ApplyCall(Path& path, const FunctionSummary& callee) {
  provisional_ |= callee.provisional;
  if (!path.afterNoReturn) {
    registerArgs_ |= callee.registerArgs & ~path.written;
    // ECX or EDX pushed as one of the callee's arguments.
    const int64_t span = std::max(callee.argBytesRead, callee.outcome == FunctionSummary::Outcome::kReturns &&
                                                               callee.espAfter == FunctionSummary::EspAfter::kPops
                                                           ? callee.stackBytes
                                                           : 0);
    for (uint8_t s = 0; s < path.saves && path.esp() != kUnknownOffset; ++s)
      if (path.savedAt[s] <= path.esp() && path.savedAt[s] > path.esp() - span && path.savedReg[s] < kNoRegister)
        registerArgs_ |= static_cast<uint8_t>((1u << path.savedReg[s]) & kRegisterArgs);
  }
  path.written |= callee.outcome == FunctionSummary::Outcome::kReturns ? callee.clobbers : 0x07;
  path.bounded = path.tableTarget = X86_REG_INVALID;  // the callee may change any scratch register
  path.returnAddressOnTop = false;
  switch (callee.outcome) {
    case FunctionSummary::Outcome::kNeverReturns:
      // The code the compiler put after the call, not knowing that it never
      // returns, is walked on with ESP unknown: a return it reaches with ESP
      // brought back from this function's frame is this function's.
      if (path.afterNoReturn) return false;
      path.afterNoReturn = true;
      path.afterNoReturnLeft = kAfterNoReturnSteps;
      path.Forget(kEsp);
      break;
    case FunctionSummary::Outcome::kReturns:
      ApplyEffect(path, callee, Shifted(path.Get(kEsp), -4));  // the call pushed the return address
      break;
    case FunctionSummary::Outcome::kUnknown:
      path.Forget(kEsp);
      break;
  }
  for (int reg : {0, 1, 2}) path.Forget(reg);
  return true;
}

std::optional<FunctionSummary> PreciseAnalysis::Walk::CallThrough(uint32_t slotRva) {
  if (std::optional<FunctionSummary> imported = analysis_.AnalyseImport(module_, slotRva, depth_ + 1)) return imported;
  if (image_.IsExecutable(slotRva)) return std::nullopt;
  uint32_t address = 0;
  if (!image_.ReadDword(slotRva, address)) return std::nullopt;
  const std::optional<uint32_t> target = RvaOf(address);
  if (!target) return std::nullopt;
  return analysis_.Analyse(module_, *target, depth_ + 1);
}

}  // namespace kestrivo
