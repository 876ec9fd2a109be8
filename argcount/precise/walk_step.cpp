#include <algorithm>

#include "argcount/precise/walk.h"
#include "image/work_counts.h"

namespace kestrivo {

bool PreciseAnalysis::Walk::Step(Path& path) {
  if (left_ <= 0 || analysis_.listingLeft_ <= 0) {
    truncated_ = true;
    provisional_ |= analysis_.listingLeft_ <= 0;
    return false;
  }
  ++workCounts.instructionsWalked;
  if (!FirstVisit(path)) return false;

  --left_;
  --analysis_.listingLeft_;
  // A copy: the walks of callees below may reuse the table's slot.
  const X86Instruction insn = analysis_.decodes_->Get(module_, image_, path.rva, analysis_.decoded_);
  // Past a call that never returns only a short epilogue is looked for: no branch, a few instructions.
  if (path.afterNoReturn && (path.afterNoReturnLeft-- == 0 || insn.conditionalJump)) return false;
  if (insn.id == X86_INS_INVALID) {
    incomplete_ = true;
    return false;
  }
  const uint32_t next = path.rva + insn.size;
  const x86_reg compared = path.compared;
  const uint32_t comparedWith = path.comparedWith;
  path.compared = X86_REG_INVALID;
  // Whatever moves ESP or writes the top word puts another word there.
  const bool returnAddressOnTop = path.returnAddressOnTop;
  if ((insn.writes & (1u << kEsp)) ||
      (insn.opCount >= 1 && (insn.op[0].access & CS_AC_WRITE) && insn.op[0].type == X86_OP_MEM &&
       ((insn.op[0].mem.base == X86_REG_ESP && insn.op[0].mem.disp == 0) ||
        (path.esp() != kUnknownOffset && path.SlotOf(insn.op[0]) == path.esp()))))
    path.returnAddressOnTop = false;

  NoteRegisterReads(path, insn);
  NoteFrameAfterNoReturn(path, insn);

  switch (insn.id) {
    case X86_INS_RET:
      return Return(path, insn.opCount > 0 ? static_cast<int32_t>(insn.op[0].imm & 0xFFFF) : 0, returnAddressOnTop);
    case X86_INS_RETF:
    case X86_INS_IRET:
    case X86_INS_IRETD:
      incomplete_ = true;
      return false;
    case X86_INS_INT3:
    case X86_INS_UD2:
    case X86_INS_HLT:
      return false;  // no return along this path
    case X86_INS_INT:
      if (insn.opCount > 0 && insn.op[0].imm == 0x29) return false;  // fail fast: never returns
      break;
    case X86_INS_JMP:
      return Jump(path, insn, returnAddressOnTop);
    case X86_INS_CALL:
      return Call(path, insn, next);
    default:
      if (LeavesTheCode(insn.id)) {
        incomplete_ = true;
        return false;
      }
      break;
  }
  // The instruction's effect on ESP and EBP is taken care of.
  const bool stackDone = MoveStack(path, insn);
  if (insn.conditionalJump) return Branch(path, insn, compared, comparedWith, next);
  NoteRegisterWrites(path, insn, stackDone);
  path.rva = next;
  return true;
}

bool PreciseAnalysis::Walk::FirstVisit(Path& path) {
  // One state per address and stack offset; a loop that keeps pushing goes on with the offset unknown.
  // Paths past a call that never returns have their own states: they do not stop the others.
  SeenAt& seen = seen_[path.rva | (path.afterNoReturn ? uint64_t{1} << 40 : 0)];
  if (path.esp() != kUnknownOffset) {
    if (std::find(seen.offsets, seen.offsets + seen.count, path.esp()) != seen.offsets + seen.count) return false;
    if (seen.count < kMaxOffsetsPerAddress)
      seen.offsets[seen.count++] = path.esp();
    else
      path.esp() = kUnknownOffset;
  }
  if (path.esp() == kUnknownOffset) {
    if (seen.withUnknownOffset) return false;
    seen.withUnknownOffset = true;
  }
  return true;
}

void PreciseAnalysis::Walk::NoteRegisterReads(Path& path, const X86Instruction& insn) {
  if (path.afterNoReturn) return;
  if (insn.id != X86_INS_LEA)
    for (uint8_t k = 0; k < std::min<uint8_t>(insn.opCount, 2); ++k) NoteRead(path, insn.op[k]);
  uint8_t reads = insn.reads;
  // Pushing a register saves it or makes room (its word counts when read
  // back or passed to a call, below); `xor reg, reg` reads nothing.
  if (insn.id == X86_INS_PUSH && insn.op[0].type == X86_OP_REG) reads = 0;
  if ((insn.id == X86_INS_XOR || insn.id == X86_INS_SUB) && insn.opCount == 2 && insn.op[0].type == X86_OP_REG &&
      insn.op[1].type == X86_OP_REG && insn.op[0].reg == insn.op[1].reg)
    reads = 0;
  // A register stored anywhere but this function's own frame is being saved (into a context record, say).
  if (insn.id == X86_INS_MOV && insn.op[0].type == X86_OP_MEM && insn.op[1].type == X86_OP_REG &&
      Full(insn.op[1].reg) >= 0) {
    const int32_t slot = path.SlotOf(insn.op[0]);
    const int base = Full(insn.op[0].mem.base);
    const bool ownStack =
        base == kEsp || (base >= 0 && path.symbol[base] == kOnStack) || (slot != kUnknownOffset && slot > 0);
    if (!ownStack) reads &= static_cast<uint8_t>(~(1u << Full(insn.op[1].reg)));
  }
  registerArgs_ |= reads & ~path.written & kRegisterArgs;
  const uint8_t restored = path.Restores(insn);
  for (uint8_t k = 0; k < std::min<uint8_t>(insn.opCount, 2) && path.saves > 0; ++k) {
    const X86Operand& op = insn.op[k];
    if (op.type != X86_OP_MEM || insn.id == X86_INS_LEA) continue;
    const int32_t slot = path.SlotOf(op);
    if (slot == kUnknownOffset) continue;
    for (uint8_t s = 0; s < path.saves; ++s) {
      if (path.savedAt[s] != slot) continue;
      if (op.access & CS_AC_WRITE)
        path.savedReg[s] = kNoRegister;  // a local now, no longer the register's word
      else if (!restored)
        registerArgs_ |= static_cast<uint8_t>((1u << path.savedReg[s]) & kRegisterArgs);
    }
  }
  if (insn.id == X86_INS_PUSH && insn.op[0].type == X86_OP_REG && Full(insn.op[0].reg) >= 0 &&
      Full(insn.op[0].reg) <= 2 && !(path.written & (1u << Full(insn.op[0].reg))) && path.esp() != kUnknownOffset &&
      path.saves < Path::kSaves) {
    path.savedAt[path.saves] = OffsetPlus(path.esp(), 4);  // where the push puts it
    path.savedReg[path.saves++] = static_cast<uint8_t>(Full(insn.op[0].reg));
  }
  path.written = static_cast<uint8_t>((path.written | insn.writes) & ~restored);
}

void PreciseAnalysis::Walk::NoteFrameAfterNoReturn(Path& path, const X86Instruction& insn) {
  if (!path.afterNoReturn || path.frameSinceNoReturn != 0) return;
  const bool fromFrame = insn.id == X86_INS_LEAVE ||
                         ((insn.id == X86_INS_MOV || insn.id == X86_INS_LEA) && insn.op[0].type == X86_OP_REG &&
                          insn.op[0].reg == X86_REG_ESP &&
                          (insn.op[1].type == X86_OP_REG ? insn.op[1].reg : insn.op[1].mem.base) == X86_REG_EBP);
  if (fromFrame)
    path.frameSinceNoReturn = 2;
  else if (insn.writes & (1u << kEbp))
    path.frameSinceNoReturn = 1;
}

// Instructions no compiler emits in 32-bit user-mode code: the walk has
// left the code (data, or the middle of other instructions). Such a path
// tells nothing, and ends before garbage multiplies it.
bool PreciseAnalysis::Walk::LeavesTheCode(unsigned id) {
  switch (id) {
    case X86_INS_AAA:
    case X86_INS_AAD:
    case X86_INS_AAM:
    case X86_INS_AAS:
    case X86_INS_DAA:
    case X86_INS_DAS:
    case X86_INS_ARPL:
    case X86_INS_BOUND:
    case X86_INS_INTO:
    case X86_INS_INT1:
    case X86_INS_SALC:
    case X86_INS_IN:
    case X86_INS_OUT:
    case X86_INS_INSB:
    case X86_INS_INSW:
    case X86_INS_INSD:
    case X86_INS_OUTSB:
    case X86_INS_OUTSW:
    case X86_INS_OUTSD:
    case X86_INS_CLI:
    case X86_INS_STI:
    case X86_INS_LDS:
    case X86_INS_LES:
    case X86_INS_LJMP:
      return true;
    default:
      return false;
  }
}

bool PreciseAnalysis::Walk::Jump(Path& path, const X86Instruction& insn, bool returnAddressOnTop) {
  const X86Operand& op = insn.op[0];
  if (op.type == X86_OP_IMM) {
    const std::optional<uint32_t> target = RvaOf(static_cast<uint64_t>(op.imm));
    if (!target) {
      incomplete_ = true;
      return false;
    }
    // A tail jump, with the stack as on entry, to a function already
    // analysed: its answer is this path's, without walking it again.
    if (path.esp() == 0) {
      if (const FunctionSummary* known = analysis_.Known(module_, *target))
        return TailJump(path, *known, returnAddressOnTop);
    }
    path.rva = *target;
    return true;
  }
  const int viaRegister = op.type == X86_OP_REG ? Full(op.reg) : -1;
  if (IsAbsolute(op) || (viaRegister >= 0 && path.importSlot[viaRegister] != 0)) {
    // A tail jump through an import slot: the imported function returns for this one.
    const uint32_t slot =
        viaRegister >= 0 ? path.importSlot[viaRegister] : static_cast<uint32_t>(op.mem.disp) - image_.ImageBase();
    const std::optional<FunctionSummary> callee = analysis_.AnalyseImport(module_, slot, depth_ + 1);
    if (!callee || (path.esp() != 0 && path.esp() != kUnknownOffset)) {
      incomplete_ = true;
      return false;
    }
    return TailJump(path, *callee, returnAddressOnTop);
  }
  if (IsTableRead(op) && op.mem.index == path.bounded) {
    FollowTable(path, static_cast<uint32_t>(op.mem.disp) - image_.ImageBase(), path.boundCount);
    return false;
  }
  if (op.type == X86_OP_REG && op.reg == path.tableTarget) {
    FollowTable(path, path.tableRva, path.tableCount);
    return false;
  }
  incomplete_ = true;  // a jump through a register or memory not followed
  return false;
}

bool PreciseAnalysis::Walk::Call(Path& path, const X86Instruction& insn, uint32_t next) {
  const X86Operand& op = insn.op[0];
  std::optional<FunctionSummary> callee;
  if (op.type == X86_OP_IMM) {
    const std::optional<uint32_t> target = RvaOf(static_cast<uint64_t>(op.imm));
    if (target && *target == next) {  // call $+5: pushes its own address
      path.Set(kEsp, Shifted(path.Get(kEsp), -4));
      path.returnAddressOnTop = false;
      path.rva = next;
      return true;
    }
    if (target) callee = analysis_.Analyse(module_, *target, depth_ + 1);
  } else if (IsAbsolute(op)) {
    callee = CallThrough(static_cast<uint32_t>(op.mem.disp) - image_.ImageBase());
  } else if (const int reg = op.type == X86_OP_REG ? Full(op.reg) : -1; reg >= 0 && path.importSlot[reg] != 0) {
    callee = CallThrough(path.importSlot[reg]);
  }
  path.rva = next;
  return ApplyCall(path, callee.value_or(FunctionSummary{}));
}

bool PreciseAnalysis::Walk::MoveStack(Path& path, const X86Instruction& insn) {
  switch (insn.id) {
    case X86_INS_LCALL:
      path.Forget(kEsp);
      path.returnAddressOnTop = false;
      return true;
    case X86_INS_PUSH:
      path.Set(kEsp, Shifted(path.Get(kEsp), insn.op[0].size == 2 ? -2 : -4));
      path.returnAddressOnTop = path.IsReturnAddress(insn.op[0]);
      return true;
    case X86_INS_POP: {
      // The word at the entry's ESP is the return address.
      const bool returnAddress = insn.op[0].size == 4 && path.esp() == 0;
      path.Set(kEsp, Shifted(path.Get(kEsp), insn.op[0].size == 2 ? 2 : 4));
      path.returnAddressOnTop = false;
      const int reg = insn.op[0].type == X86_OP_REG ? RegisterFamily(insn.op[0].reg) : -1;
      if (reg >= 0) path.Forget(reg);  // pop esp included
      if (reg >= 0 && reg != kEsp && returnAddress) path.symbol[reg] = kReturnAddress;
      return true;
    }
    case X86_INS_PUSHAL:
      path.Set(kEsp, Shifted(path.Get(kEsp), -32));
      path.returnAddressOnTop = false;
      return true;
    case X86_INS_POPAL: {
      const Value esp = Shifted(path.Get(kEsp), 32);
      for (int reg = 0; reg < 8; ++reg) path.Forget(reg);
      path.Set(kEsp, esp);
      path.returnAddressOnTop = false;
      return true;
    }
    case X86_INS_PUSHFD:
    case X86_INS_PUSHF:
      path.Set(kEsp, Shifted(path.Get(kEsp), insn.id == X86_INS_PUSHF ? -2 : -4));
      path.returnAddressOnTop = false;
      return true;
    case X86_INS_POPFD:
    case X86_INS_POPF:
      path.Set(kEsp, Shifted(path.Get(kEsp), insn.id == X86_INS_POPF ? 2 : 4));
      path.returnAddressOnTop = false;
      return true;
    case X86_INS_ENTER:
      path.Set(kEsp, Shifted(path.Get(kEsp), -4));
      path.Set(kEbp, path.Get(kEsp));
      path.Set(kEsp, Shifted(path.Get(kEsp), -int64_t{insn.op[0].imm & 0xFFFF}));
      path.returnAddressOnTop = false;
      return true;
    case X86_INS_LEAVE:
      path.Set(kEsp, Shifted(path.Get(kEbp), 4));
      path.Forget(kEbp);
      path.returnAddressOnTop = false;
      return true;
    case X86_INS_CMP:
      if (insn.opCount == 2 && insn.op[0].type == X86_OP_REG && insn.op[1].type == X86_OP_IMM) {
        path.compared = static_cast<x86_reg>(insn.op[0].reg);
        path.comparedWith = static_cast<uint32_t>(insn.op[1].imm);
      }
      return false;
    default:
      return false;
  }
}

bool PreciseAnalysis::Walk::Branch(Path& path, const X86Instruction& insn, x86_reg compared, uint32_t comparedWith,
                                   uint32_t next) {
  const X86Operand& op = insn.op[0];
  if (op.type == X86_OP_IMM) {
    if (const std::optional<uint32_t> target = RvaOf(static_cast<uint64_t>(op.imm))) {
      Path taken = path;
      taken.rva = *target;
      paths_.push_back(taken);
    } else {
      incomplete_ = true;
    }
  }
  // Falling through `cmp reg, imm / ja` (or jae) bounds the register: a jump table's index check.
  if (compared != X86_REG_INVALID && (insn.id == X86_INS_JA || insn.id == X86_INS_JAE)) {
    const uint64_t count = uint64_t{comparedWith} + (insn.id == X86_INS_JA ? 1 : 0);
    if (count > 0 && count <= kMaxTableEntries) {
      path.bounded = compared;
      path.boundCount = static_cast<uint32_t>(count);
    }
  }
  path.rva = next;
  return true;
}

void PreciseAnalysis::Walk::NoteRegisterWrites(Path& path, const X86Instruction& insn, bool stackDone) {
  // Writes to registers: a stack address moved, or moved by a constant, stays
  // known; any other value written is not one.
  if (insn.opCount >= 1 && insn.op[0].type == X86_OP_REG && (insn.op[0].access & CS_AC_WRITE) && !stackDone) {
    const x86_reg reg = static_cast<x86_reg>(insn.op[0].reg);
    const int to = Full(reg);
    const X86Operand* source = insn.opCount >= 2 ? &insn.op[1] : nullptr;
    const Value value = to >= 0 && source != nullptr ? ValueWritten(path, insn, to, *source) : Value{};
    if (insn.id == X86_INS_MOV && source && IsTableRead(*source) && source->mem.index == path.bounded) {
      // mov reg, [index*4 + table] after the index check: `jmp reg` takes one of the table's entries.
      path.tableTarget = reg;
      path.tableRva = static_cast<uint32_t>(source->mem.disp) - image_.ImageBase();
      path.tableCount = path.boundCount;
    } else if (reg == path.tableTarget) {
      path.tableTarget = X86_REG_INVALID;
    }
    uint32_t importSlot = 0;
    if (insn.id == X86_INS_MOV && to >= 0 && source && IsAbsolute(*source))
      importSlot = static_cast<uint32_t>(source->mem.disp) - image_.ImageBase();
    else if (insn.id == X86_INS_MOV && to >= 0 && source && source->type == X86_OP_REG && Full(source->reg) >= 0)
      importSlot = path.importSlot[Full(source->reg)];
    // Everything else written, explicitly or not, holds no known stack address.
    ForgetWrites(path, insn);
    if (const int family = RegisterFamily(reg); family >= 0) {
      path.Set(family, family == to ? value : Value{});
      path.importSlot[family] = importSlot;
    }
  } else if (!stackDone) {
    ForgetWrites(path, insn);
  }
}

// What one instruction reads and writes. These run on every instruction walked and
// sit beside Step so that the compiler inlines them into it: in the walk's own file
// they cost libstdc++ --precise 1.09x its CPU time (20 listings, paired medians).
void PreciseAnalysis::Walk::NoteRead(const Path& path, const X86Operand& op) {
  if (op.type != X86_OP_MEM || op.mem.index != X86_REG_INVALID) return;
  const int reg = Full(op.mem.base);
  if (reg < 0) return;
  const int32_t base = path.at[reg];
  if (base == kUnknownOffset || op.mem.disp > kMaxFrame || op.mem.disp < -kMaxFrame) return;
  // The return address lies at offset 0 from the entry's stack pointer; the arguments above it.
  const int64_t above = op.mem.disp - int64_t{base};
  if (above >= 4 && above < kMaxFrame)
    argBytes_ = std::max<int32_t>(argBytes_, static_cast<int32_t>(above - 4 + op.size));
}

Value PreciseAnalysis::Walk::ValueWritten(const Path& path, const X86Instruction& insn, int to,
                                          const X86Operand& source) {
  const int from = source.type == X86_OP_REG ? Full(source.reg) : -1;
  switch (insn.id) {
    case X86_INS_MOV:
      if (from >= 0) return OnStackWhenLost(path, from, path.Get(from));
      if (source.type == X86_OP_IMM) return {kUnknownOffset, kConstant, source.imm};
      if (path.IsReturnAddress(source)) return {kUnknownOffset, kReturnAddress, 0};
      return {};
    case X86_INS_LEA:
      if (source.mem.index != X86_REG_INVALID || Full(source.mem.base) < 0) return {};
      return OnStackWhenLost(path, Full(source.mem.base), Shifted(path.Get(Full(source.mem.base)), source.mem.disp));
    case X86_INS_ADD:
    case X86_INS_SUB: {
      const int64_t sign = insn.id == X86_INS_SUB ? -1 : 1;
      if (source.type == X86_OP_IMM) return Shifted(path.Get(to), sign * source.imm);
      if (from < 0) return {};
      if (path.symbol[from] == kConstant) return Shifted(path.Get(to), sign * path.symbolValue[from]);
      // A stack address minus the entry's EAX: how a stack probe finds the new top.
      if (insn.id == X86_INS_SUB && path.symbol[from] == kEntryEax && path.at[to] != kUnknownOffset)
        return {kUnknownOffset, kStackMinusEax, path.at[to]};
      return {};
    }
    case X86_INS_XOR:
      if (from == to) return {kUnknownOffset, kConstant, 0};
      return {};
    default:
      return {};
  }
}

void PreciseAnalysis::Walk::ForgetWrites(Path& path, const X86Instruction& insn) {
  for (int family = 0; family < 8; ++family)
    if (insn.writes & (1u << family)) path.Forget(family);
}

}  // namespace kestrivo
