#include "argcount/precise_args.h"

#include <capstone/capstone.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <set>

#include "argcount/capstone_handle.h"
#include "argcount/mangled_names.h"
#include "argcount/module_finder.h"
#include "argcount/x86_detail.h"
#include "image/file_name.h"
#include "image/work_counts.h"

namespace kestrivo {

namespace {

// A stack offset that could not be followed.
constexpr int32_t kUnknownOffset = INT32_MIN;
// Offsets beyond this are no real frame: followed no further.
constexpr int32_t kMaxFrame = 1 << 24;
// One address reached with this many different stack offsets (a loop that
// pushes) is walked on with the offset unknown.
constexpr uint32_t kMaxOffsetsPerAddress = 4;
constexpr int kEsp = 4, kEbp = 5;
// The largest jump table followed.
constexpr uint32_t kMaxTableEntries = 4096;

// Capstone with operand details; one handle per thread, kept for the thread's life.
// A map from 64-bit keys by open addressing over a power-of-two table, kept
// at most half full. Walks look up one or two keys per instruction and every
// listed row looks up its function, where node-based containers cost more
// than the rest of the work.
template <typename Value>
class FlatMap {
 public:
  // The value of `key`, value-initialised when it was not there.
  Value& operator[](uint64_t key) {
    if ((used_ + 1) * 2 > keys_.size()) Grow();
    const size_t k = Slot(keys_, key);
    if (keys_[k] == kEmpty) keys_[k] = key, values_[k] = Value{}, ++used_;
    return values_[k];
  }
  // Empty again, keeping room for as many keys as a small walk leaves.
  void Clear() {
    if (keys_.size() > kKeptRoom) {
      keys_ = {};
      values_ = {};
    } else {
      std::fill(keys_.begin(), keys_.end(), kEmpty);
    }
    used_ = 0;
  }
  const Value* Find(uint64_t key) const {
    if (keys_.empty()) return nullptr;
    const size_t k = Slot(keys_, key);
    return keys_[k] == key ? &values_[k] : nullptr;
  }

 private:
  // A key no caller uses: RVAs and module numbers stay far below it.
  static constexpr uint64_t kEmpty = ~uint64_t{0};
  static constexpr size_t kKeptRoom = 4096;
  static size_t Slot(const std::vector<uint64_t>& keys, uint64_t key) {
    const size_t mask = keys.size() - 1;
    size_t i = static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 40) & mask;
    while (keys[i] != key && keys[i] != kEmpty) i = (i + 1) & mask;
    return i;
  }
  void Grow() {
    const size_t size = std::max<size_t>(64, keys_.size() * 2);
    std::vector<uint64_t> keys(size, kEmpty);
    std::vector<Value> values(size);
    for (size_t k = 0; k < keys_.size(); ++k) {
      if (keys_[k] == kEmpty) continue;
      const size_t to = Slot(keys, keys_[k]);
      keys[to] = keys_[k];
      values[to] = std::move(values_[k]);
    }
    keys_.swap(keys);
    values_.swap(values);
  }

  std::vector<uint64_t> keys_;
  std::vector<Value> values_;
  size_t used_ = 0;
};

// The whole 32-bit register (EAX..EDI), or -1.
int Full(unsigned reg) {
  switch (reg) {
    case X86_REG_EAX:
      return 0;
    case X86_REG_ECX:
      return 1;
    case X86_REG_EDX:
      return 2;
    case X86_REG_EBX:
      return 3;
    case X86_REG_ESP:
      return kEsp;
    case X86_REG_EBP:
      return kEbp;
    case X86_REG_ESI:
      return 6;
    case X86_REG_EDI:
      return 7;
    default:
      return -1;
  }
}

// `[disp]` alone: an absolute address.
bool IsAbsolute(const X86Operand& op) {
  return op.type == X86_OP_MEM && op.mem.base == X86_REG_INVALID && op.mem.index == X86_REG_INVALID &&
         (op.mem.segment == X86_REG_INVALID || op.mem.segment == X86_REG_DS);
}

// `[index*4 + disp]`: a table of addresses indexed by a register.
bool IsTableRead(const X86Operand& op) {
  return op.type == X86_OP_MEM && op.mem.base == X86_REG_INVALID && op.mem.index != X86_REG_INVALID &&
         op.mem.scale == 4 && op.size == 4;
}

int32_t OffsetPlus(int32_t offset, int64_t change) {
  if (offset == kUnknownOffset) return kUnknownOffset;
  const int64_t sum = offset + change;
  return sum < -kMaxFrame || sum > kMaxFrame ? kUnknownOffset : static_cast<int32_t>(sum);
}

// The value reached most often; a tie goes to the one reached first.
int32_t MostFrequent(const std::vector<int32_t>& values) {
  int32_t best = values.front();
  size_t bestCount = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    const size_t count = static_cast<size_t>(std::count(values.begin(), values.end(), values[i]));
    if (count > bestCount) best = values[i], bestCount = count;
  }
  return best;
}

int32_t RoundToSlots(int32_t bytes) { return (bytes + 3) / 4 * 4; }

// What a walk has done at one address.
struct SeenAt {
  int32_t offsets[kMaxOffsetsPerAddress];  // the stack offsets it was walked with
  uint32_t count = 0;
  bool withUnknownOffset = false;  // walked with the offset unknown
};

}  // namespace

struct PreciseAnalysis::Module {
  std::unique_ptr<ModuleImage> image;
  std::unique_ptr<ImportTable> imports;                       // read on first use
  std::map<uint32_t, std::optional<ImportedFunction>> slots;  // what each slot asked for was bound to
};

// Decoded instructions by module and address: one slot per hash, a newer
// instruction replacing an older one. Walks come back to the code they have
// just passed (a callee's callees, shared tails, and in hostile files
// functions a few bytes apart in the same code), which the shapes alone
// answer more slowly: the hostile file of 65,536 functions in code that
// cycles through 124,416 shapes took 1.2 s without this table, 0.4 s with it.
struct PreciseAnalysis::Decodes {
  static constexpr size_t kSlots = size_t{1} << 14;  // 48 bytes each: 768 KiB
  struct Slot {
    uint64_t tag = 0;  // (module + 1) << 32 | rva; 0: empty
    X86Instruction insn;
  };
  std::vector<Slot> slots = std::vector<Slot>(kSlots);
  X86DetailCache shapes;

  const X86Instruction& Get(ModuleId module, const ModuleImage& image, uint32_t rva, uint64_t& decoded) {
    const uint64_t tag = (uint64_t{static_cast<uint32_t>(module)} + 1) << 32 | rva;
    Slot& slot = slots[static_cast<size_t>((tag * 0x9E3779B97F4A7C15ull) >> 40) & (kSlots - 1)];
    if (slot.tag != tag) {
      uint8_t bytes[16];
      const size_t size = image.Read(rva, bytes, sizeof bytes);
      slot.insn = shapes.Decode(bytes, size, uint64_t{image.ImageBase()} + rva);
      slot.tag = tag;
      ++decoded;
    }
    return slot.insn;
  }
};

// The states a walk has passed. A walk's callees are walked one level deeper
// while it waits, so each level has a table of its own, emptied for each new
// walk rather than made anew (libstdc++-6.dll --precise, with a table
// allocated and grown for each walk: 42 ms instead of 31 ms).
struct PreciseAnalysis::SeenStates : FlatMap<SeenAt> {};

// One walk of one function's code.
class PreciseAnalysis::Walk {
 public:
  Walk(PreciseAnalysis& analysis, ModuleId module, uint32_t entry, int depth, int32_t budget)
      : analysis_(analysis),
        module_(module),
        image_(analysis.Image(module)),
        depth_(depth),
        left_(budget),
        seen_(analysis.SeenAtDepth(depth)) {
    paths_.push_back({entry});
  }

  FunctionSummary Run();

 private:
  struct Path {
    uint32_t rva = 0;
    // Per general register (EAX..EDI in encoding order), the stack offset it
    // holds, when it holds one: the entry's ESP minus that many bytes. ESP
    // starts at 0, where the return address lies.
    int32_t at[8] = {kUnknownOffset, kUnknownOffset, kUnknownOffset, kUnknownOffset, 0,
                     kUnknownOffset, kUnknownOffset, kUnknownOffset};
    // Per general register, the import slot whose function it was loaded
    // with (`mov reg, [slot]`, then `call reg`), or 0.
    uint32_t importSlot[8] = {};
    int32_t& esp() { return at[kEsp]; }
    int32_t& ebp() { return at[kEbp]; }
    int32_t esp() const { return at[kEsp]; }
    x86_reg compared = X86_REG_INVALID;  // the previous instruction's `cmp reg, imm`
    uint32_t comparedWith = 0;
    x86_reg bounded = X86_REG_INVALID;  // a register known to be below boundCount
    uint32_t boundCount = 0;
    x86_reg tableTarget = X86_REG_INVALID;  // a register loaded from a bounded table of addresses
    uint32_t tableRva = 0, tableCount = 0;
  };

  // False when the path ends here.
  bool Step(Path& path);
  bool Return(const Path& path, int32_t bytes);
  // A jump into another function, which returns (or not) for this one.
  bool TailJump(const Path& path, const FunctionSummary& callee);
  void FollowTable(const Path& path, uint32_t tableRva, uint32_t count);
  bool ApplyCall(Path& path, const FunctionSummary& callee);
  void NoteRead(const Path& path, const X86Operand& op);
  static void ForgetWrites(Path& path, const X86Instruction& insn);

  std::optional<uint32_t> RvaOf(uint64_t address) const {
    const uint64_t rva = (address - image_.ImageBase()) & 0xFFFFFFFFu;
    if (!image_.IsExecutable(rva)) return std::nullopt;
    return static_cast<uint32_t>(rva);
  }

  PreciseAnalysis& analysis_;
  ModuleId module_;
  const ModuleImage& image_;
  int depth_;
  int32_t left_;
  std::vector<Path> paths_;  // waiting to be walked
  // By address, the states walked from it: each is walked once.
  FlatMap<SeenAt>& seen_;
  std::vector<int32_t> sure_, likely_;
  int32_t argBytes_ = 0;
  bool incomplete_ = false;
  bool provisional_ = false;
  bool truncated_ = false;
};

FunctionSummary PreciseAnalysis::Walk::Run() {
  ++workCounts.functionsWalked;
  CapstoneHandle& capstone = DetailCapstone();
  if (!capstone.ok) return {FunctionSummary::Unknown, 0, 0, true};
  while (!paths_.empty() && !truncated_) {
    Path path = paths_.back();
    paths_.pop_back();
    while (!truncated_ && Step(path)) {
    }
  }
  FunctionSummary summary;
  summary.argBytesRead = RoundToSlots(argBytes_);
  summary.provisional = provisional_;
  summary.truncated = truncated_;
  if (!sure_.empty() || !likely_.empty()) {
    summary.outcome = FunctionSummary::Returns;
    summary.stackBytes = MostFrequent(!sure_.empty() ? sure_ : likely_);
  } else {
    summary.outcome = incomplete_ || truncated_ ? FunctionSummary::Unknown : FunctionSummary::NeverReturns;
    summary.stackBytes = summary.argBytesRead;
  }
  return summary;
}

bool PreciseAnalysis::Walk::Return(const Path& path, int32_t bytes) {
  if (path.esp() == kUnknownOffset)
    likely_.push_back(bytes);
  else if (path.esp() <= 0)  // below 0: the return address popped, arguments dropped, and pushed back
    sure_.push_back(bytes - path.esp());
  else
    incomplete_ = true;  // a push/ret jump, not followed
  return false;
}

bool PreciseAnalysis::Walk::TailJump(const Path& path, const FunctionSummary& callee) {
  provisional_ |= callee.provisional;
  switch (callee.outcome) {
    case FunctionSummary::Returns:
      return Return(path, callee.stackBytes);
    case FunctionSummary::Unknown:
      incomplete_ = true;
      return false;
    case FunctionSummary::NeverReturns:
      // With the stack as on entry, the arguments it reads are this function's.
      if (path.esp() == 0) argBytes_ = std::max(argBytes_, callee.argBytesRead);
      return false;
  }
  return false;
}

void PreciseAnalysis::Walk::FollowTable(const Path& path, uint32_t tableRva, uint32_t count) {
  for (uint32_t k = 0; k < count; ++k) {
    uint8_t b[4];
    uint32_t address = 0;
    if (image_.Read(uint64_t{tableRva} + 4 * k, b, 4) != 4) break;
    std::memcpy(&address, b, 4);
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
  path.bounded = path.tableTarget = X86_REG_INVALID;  // the callee may change any scratch register
  for (int reg : {0, 1, 2}) path.at[reg] = kUnknownOffset, path.importSlot[reg] = 0;
  switch (callee.outcome) {
    case FunctionSummary::NeverReturns:
      return false;
    case FunctionSummary::Returns:
      path.esp() = OffsetPlus(path.esp(), -int64_t{callee.stackBytes});
      return true;
    case FunctionSummary::Unknown:
      path.esp() = kUnknownOffset;
      return true;
  }
  return true;
}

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

void PreciseAnalysis::Walk::ForgetWrites(Path& path, const X86Instruction& insn) {
  for (int family = 0; family < 8; ++family)
    if (insn.writes & (1u << family)) path.at[family] = kUnknownOffset, path.importSlot[family] = 0;
}

bool PreciseAnalysis::Walk::Step(Path& path) {
  if (left_ <= 0 || analysis_.listingLeft_ <= 0) {
    truncated_ = true;
    provisional_ |= analysis_.listingLeft_ <= 0;
    return false;
  }
  ++workCounts.instructionsWalked;
  // One state per address and stack offset; a loop that keeps pushing goes on with the offset unknown.
  SeenAt& seen = seen_[path.rva];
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

  --left_;
  --analysis_.listingLeft_;
  // A copy: the walks of callees below may reuse the table's slot.
  const X86Instruction insn = analysis_.decodes_->Get(module_, image_, path.rva, analysis_.decoded_);
  if (insn.id == X86_INS_INVALID) {
    incomplete_ = true;
    return false;
  }
  const X86Instruction& x86 = insn;
  const uint32_t next = path.rva + insn.size;
  const x86_reg compared = path.compared;
  const uint32_t comparedWith = path.comparedWith;
  path.compared = X86_REG_INVALID;

  if (insn.id != X86_INS_LEA)
    for (uint8_t k = 0; k < std::min<uint8_t>(insn.opCount, 2); ++k) NoteRead(path, insn.op[k]);
  bool stackDone = false;  // the instruction's effect on ESP and EBP is taken care of

  switch (insn.id) {
    case X86_INS_RET:
      return Return(path, x86.opCount > 0 ? static_cast<int32_t>(x86.op[0].imm & 0xFFFF) : 0);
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
      if (x86.opCount > 0 && x86.op[0].imm == 0x29) return false;  // fail fast: never returns
      break;
    // Instructions no compiler emits in 32-bit user-mode code: the walk has
    // left the code (data, or the middle of other instructions). Such a path
    // tells nothing, and ends before garbage multiplies it.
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
      incomplete_ = true;
      return false;
    case X86_INS_JMP: {
      const X86Operand& op = x86.op[0];
      if (op.type == X86_OP_IMM) {
        const std::optional<uint32_t> target = RvaOf(static_cast<uint64_t>(op.imm));
        if (!target) {
          incomplete_ = true;
          return false;
        }
        // A tail jump, with the stack as on entry, to a function already
        // analysed: its answer is this path's, without walking it again.
        if (path.esp() == 0) {
          if (const FunctionSummary* known = analysis_.Known(module_, *target)) return TailJump(path, *known);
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
        return TailJump(path, *callee);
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
    case X86_INS_CALL: {
      const X86Operand& op = x86.op[0];
      std::optional<FunctionSummary> callee;
      if (op.type == X86_OP_IMM) {
        const std::optional<uint32_t> target = RvaOf(static_cast<uint64_t>(op.imm));
        if (target && *target == next) {  // call $+5: pushes its own address
          path.esp() = OffsetPlus(path.esp(), 4);
          path.rva = next;
          return true;
        }
        if (target) callee = analysis_.Analyse(module_, *target, depth_ + 1);
      } else if (IsAbsolute(op)) {
        callee = analysis_.AnalyseImport(module_, static_cast<uint32_t>(op.mem.disp) - image_.ImageBase(), depth_ + 1);
      } else if (const int reg = op.type == X86_OP_REG ? Full(op.reg) : -1; reg >= 0 && path.importSlot[reg] != 0) {
        callee = analysis_.AnalyseImport(module_, path.importSlot[reg], depth_ + 1);
      }
      path.rva = next;
      return ApplyCall(path, callee.value_or(FunctionSummary{}));
    }
    case X86_INS_LCALL:
      path.esp() = kUnknownOffset;
      stackDone = true;
      break;
    case X86_INS_PUSH:
      path.esp() = OffsetPlus(path.esp(), x86.op[0].size == 2 ? 2 : 4);
      stackDone = true;
      break;
    case X86_INS_POP: {
      path.esp() = OffsetPlus(path.esp(), x86.op[0].size == 2 ? -2 : -4);
      const int reg = x86.op[0].type == X86_OP_REG ? RegisterFamily(x86.op[0].reg) : -1;
      if (reg >= 0) path.at[reg] = kUnknownOffset, path.importSlot[reg] = 0;  // pop esp included
      stackDone = true;
      break;
    }
    case X86_INS_PUSHAL:
      path.esp() = OffsetPlus(path.esp(), 32);
      stackDone = true;
      break;
    case X86_INS_POPAL: {
      const int32_t esp = OffsetPlus(path.esp(), -32);
      std::fill(std::begin(path.at), std::end(path.at), kUnknownOffset);
      std::fill(std::begin(path.importSlot), std::end(path.importSlot), 0u);
      path.esp() = esp;
      stackDone = true;
      break;
    }
    case X86_INS_PUSHFD:
    case X86_INS_PUSHF:
      path.esp() = OffsetPlus(path.esp(), insn.id == X86_INS_PUSHF ? 2 : 4);
      stackDone = true;
      break;
    case X86_INS_POPFD:
    case X86_INS_POPF:
      path.esp() = OffsetPlus(path.esp(), insn.id == X86_INS_POPF ? -2 : -4);
      stackDone = true;
      break;
    case X86_INS_ENTER:
      path.esp() = OffsetPlus(path.esp(), 4);
      path.ebp() = path.esp();
      path.esp() = OffsetPlus(path.esp(), x86.op[0].imm & 0xFFFF);
      stackDone = true;
      break;
    case X86_INS_LEAVE:
      path.esp() = OffsetPlus(path.ebp(), -4);
      path.ebp() = kUnknownOffset;
      stackDone = true;
      break;
    case X86_INS_CMP:
      if (x86.opCount == 2 && x86.op[0].type == X86_OP_REG && x86.op[1].type == X86_OP_IMM) {
        path.compared = static_cast<x86_reg>(x86.op[0].reg);
        path.comparedWith = static_cast<uint32_t>(x86.op[1].imm);
      }
      break;
    default:
      break;
  }

  if (insn.conditionalJump) {
    const X86Operand& op = x86.op[0];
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

  // Writes to registers: a stack address moved, or moved by a constant, stays
  // known; any other value written is not one.
  if (x86.opCount >= 1 && x86.op[0].type == X86_OP_REG && (x86.op[0].access & CS_AC_WRITE) && !stackDone) {
    const x86_reg reg = static_cast<x86_reg>(x86.op[0].reg);
    const int to = Full(reg);
    const X86Operand* source = x86.opCount >= 2 ? &x86.op[1] : nullptr;
    int32_t value = kUnknownOffset;
    if (to >= 0 && source != nullptr) {
      if (insn.id == X86_INS_MOV && source->type == X86_OP_REG && Full(source->reg) >= 0) {
        value = path.at[Full(source->reg)];
      } else if (insn.id == X86_INS_LEA && source->mem.index == X86_REG_INVALID && Full(source->mem.base) >= 0) {
        value = OffsetPlus(path.at[Full(source->mem.base)], -int64_t{source->mem.disp});
      } else if ((insn.id == X86_INS_ADD || insn.id == X86_INS_SUB) && source->type == X86_OP_IMM) {
        value = OffsetPlus(path.at[to], insn.id == X86_INS_SUB ? int64_t{source->imm} : -int64_t{source->imm});
      }
    }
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
    if (const int family = RegisterFamily(reg); family >= 0)
      path.at[family] = value, path.importSlot[family] = importSlot;
  } else if (!stackDone) {
    ForgetWrites(path, insn);
  }
  path.rva = next;
  return true;
}

struct PreciseAnalysis::Summaries : FlatMap<FunctionSummary> {};

PreciseAnalysis::SeenStates& PreciseAnalysis::SeenAtDepth(int depth) {
  while (seenByDepth_.size() <= static_cast<size_t>(depth)) seenByDepth_.push_back(std::make_unique<SeenStates>());
  SeenStates& seen = *seenByDepth_[static_cast<size_t>(depth)];
  seen.Clear();
  return seen;
}

PreciseAnalysis::PreciseAnalysis(std::vector<std::string> systemFolders, PreciseLimits limits)
    : systemFolders_(std::move(systemFolders)),
      limits_(limits),
      summaries_(std::make_unique<Summaries>()),
      decodes_(std::make_unique<Decodes>()) {}

PreciseAnalysis::~PreciseAnalysis() = default;

const ModuleImage& PreciseAnalysis::Image(ModuleId id) const { return *modules_[static_cast<size_t>(id)]->image; }

bool PreciseAnalysis::BeginListing(std::shared_ptr<const FileMap> file, std::string_view path) {
  listingLeft_ = limits_.listingInstructions;
  const std::string folder = FolderOf(std::string(path));
  folders_.clear();
  folders_.push_back(folder);
  for (const std::string& f : systemFolders_)
    if (!f.empty()) folders_.push_back(f);
  namedThisListing_.clear();
  // DLLs found stay loaded, with what was learnt of them; a DLL that was
  // missing is looked for again, since it may have been put there since.
  std::erase_if(byPath_, [](const auto& entry) { return entry.second < 0; });
  listed_ = -1;
  std::unique_ptr<ModuleImage> image = ModuleImage::Load(std::move(file));
  if (image == nullptr) return false;
  // The listed file is laid out anew each time (it may have changed since);
  // it also answers for its own name in its folder from now on.
  modules_.push_back(std::make_unique<Module>());
  modules_.back()->image = std::move(image);
  listed_ = static_cast<ModuleId>(modules_.size() - 1);
  std::string name(path.substr(std::min(path.size(), path.find_last_of("\\/") + 1)));
  byPath_[folder + "/" + LowerAscii(name)] = listed_;
  return true;
}

PreciseAnswer PreciseAnalysis::Answer(std::string_view exportName) {
  if (listed_ < 0) return {};
  return AnswerFor(listed_, Image(listed_).FindExport(exportName));
}

PreciseAnswer PreciseAnalysis::Answer(std::string_view exportName, uint32_t nameIndex) {
  if (listed_ < 0) return {};
  return AnswerFor(listed_, Image(listed_).FindExport(exportName, nameIndex));
}

std::optional<uint32_t> PreciseAnalysis::FirstEntryNamed(std::string_view exportName, uint32_t nameIndex) const {
  if (listed_ < 0) return std::nullopt;
  return Image(listed_).FirstEntryNamed(exportName, nameIndex);
}

PreciseAnswer PreciseAnalysis::AnswerForEntry(uint32_t entry) {
  if (listed_ < 0) return {};
  return AnswerFor(listed_, Image(listed_).TargetOfNameIndex(entry));
}

bool PreciseAnalysis::EntryIsCode(uint32_t entry) const {
  if (listed_ < 0) return false;
  const ExportTarget target = Image(listed_).TargetOfNameIndex(entry);
  return target.kind == ExportTarget::Code && Image(listed_).IsExecutable(target.rva);
}

PreciseAnswer PreciseAnalysis::AnswerFor(ModuleId module, ExportTarget target) {
  if (target.kind == ExportTarget::None) return {};  // hostile tables name millions of these
  PreciseAnswer answer;
  if (target.kind == ExportTarget::Forwarder) {
    answer.kind = PreciseAnswer::Forwarder;
    answer.forwarder = target.forwarder;
  }
  const auto code = Resolve(module, std::move(target));
  if (!code) return answer;
  if (!Image(code->first).IsExecutable(code->second.rva)) {
    if (answer.kind != PreciseAnswer::Forwarder) answer.kind = PreciseAnswer::Data;
    return answer;
  }
  const FunctionSummary summary = Analyse(code->first, code->second.rva, 0);
  if (answer.kind != PreciseAnswer::Forwarder)
    answer.kind = summary.outcome == FunctionSummary::Unknown ? PreciseAnswer::Unknown : PreciseAnswer::Code;
  answer.stackBytes = summary.stackBytes;
  answer.returns = summary.outcome != FunctionSummary::NeverReturns;
  // No return instruction pops more than 0xFFFF bytes: code that reads that
  // far above its return address tells nothing of its arguments.
  if (answer.stackBytes > 0xFFFF) {
    answer.stackBytes = 0;
    if (answer.kind == PreciseAnswer::Code) answer.kind = PreciseAnswer::Unknown;
  }
  return answer;
}

std::optional<std::pair<PreciseAnalysis::ModuleId, ExportTarget>> PreciseAnalysis::Resolve(ModuleId module,
                                                                                           ExportTarget target) {
  std::set<std::pair<ModuleId, std::string>> visited;
  for (int hop = 0; target.kind == ExportTarget::Forwarder; ++hop) {
    if (hop >= kMaxForwardHops || !visited.emplace(module, target.forwarder).second) return std::nullopt;
    const std::optional<Forwarded> forwarded = ReadForwarder(target.forwarder);
    if (!forwarded) return std::nullopt;
    module = ModuleNamed(forwarded->module);
    if (module < 0) return std::nullopt;
    target = Image(module).FindForwarded(*forwarded);
  }
  if (target.kind != ExportTarget::Code) return std::nullopt;
  return std::make_pair(module, std::move(target));
}

const FunctionSummary* PreciseAnalysis::Known(ModuleId module, uint32_t rva) const {
  return summaries_->Find(uint64_t(static_cast<uint32_t>(module)) << 32 | rva);
}

FunctionSummary PreciseAnalysis::Analyse(ModuleId module, uint32_t rva, int depth) {
  const uint64_t key = uint64_t(static_cast<uint32_t>(module)) << 32 | rva;
  const bool asExport = depth == 0;
  if (const FunctionSummary* known = summaries_->Find(key)) {
    // A callee's walk cut by its smaller budget is walked again when asked for as an export.
    if (!(asExport && known->truncated && !known->asExport)) return *known;
  }
  if (depth > limits_.maxDepth) return {};
  // A call back into a function being walked (recursion): taken to return, popping an unknown amount.
  if (!inProgress_.insert(key).second) return {};
  FunctionSummary summary =
      Walk(*this, module, rva, depth, asExport ? limits_.exportInstructions : limits_.calleeInstructions).Run();
  summary.asExport = asExport;
  inProgress_.erase(key);
  if (!summary.provisional) (*summaries_)[key] = summary;
  return summary;
}

std::optional<FunctionSummary> PreciseAnalysis::AnalyseImport(ModuleId module, uint32_t slotRva, int depth) {
  Module& m = *modules_[static_cast<size_t>(module)];
  auto slot = m.slots.find(slotRva);
  if (slot == m.slots.end()) {
    if (m.imports == nullptr) m.imports = std::make_unique<ImportTable>(*m.image);
    slot = m.slots.emplace(slotRva, m.imports->SlotAt(slotRva)).first;
  }
  if (!slot->second) return std::nullopt;
  const ImportedFunction& function = *slot->second;
  const ModuleId target = ModuleNamed(function.module);
  if (target < 0) return FunctionSummary{};
  const ExportTarget exported = function.name.empty() ? Image(target).FindExportByOrdinal(function.ordinal)
                                                      : Image(target).FindExport(function.name);
  const auto code = Resolve(target, exported);
  if (!code || !Image(code->first).IsExecutable(code->second.rva)) return FunctionSummary{};
  return Analyse(code->first, code->second.rva, depth);
}

PreciseAnalysis::ModuleId PreciseAnalysis::ModuleNamed(std::string_view moduleName) {
  const std::string fileName = ModuleFileName(moduleName);
  const std::string key = LowerAscii(fileName);
  if (auto it = namedThisListing_.find(key); it != namedThisListing_.end()) return it->second;
  ModuleId id = FindInFolders(fileName);
  if (id < 0 && IsApiSetName(fileName)) {
    if (!apiSetsLoaded_) {
      apiSetsLoaded_ = true;
      const ModuleId schema = FindInFolders("apisetschema.dll");
      apiSets_ = std::make_unique<ApiSetSchema>(schema < 0 ? nullptr : &Image(schema));
    }
    const std::string host = apiSets_->HostOf(fileName);
    if (!host.empty() && !IsApiSetName(host)) id = FindInFolders(host);
  }
  namedThisListing_[key] = id;
  return id;
}

PreciseAnalysis::ModuleId PreciseAnalysis::FindInFolders(const std::string& fileName) {
  const std::string lower = LowerAscii(fileName);
  for (const std::string& folder : folders_) {
    const std::string key = folder + "/" + lower;
    auto it = byPath_.find(key);
    if (it == byPath_.end()) {
      ModuleId id = -1;
      if (std::unique_ptr<ModuleImage> image = ModuleImage::Load(FolderModuleFinder({folder})(fileName))) {
        modules_.push_back(std::make_unique<Module>());
        modules_.back()->image = std::move(image);
        id = static_cast<ModuleId>(modules_.size() - 1);
      }
      it = byPath_.emplace(key, id).first;
    }
    if (it->second >= 0) return it->second;
  }
  return -1;
}

namespace {

// What the export's name says, put before what its code says. A decorated
// name (`Name@N`, `_Name@N`, `@Name@N`) or a C++ name fixes the convention and
// the parameters, so its usual reading stands, unless the code returns
// popping one of the other counts the same name also fits (a hidden result
// pointer, a static member that pops nothing): then the code's count. Data
// stays data and a forwarder keeps its target's answer.
PreciseAnswer WithNameRule(const std::optional<NameStackBytes>& reading, PreciseAnswer fromCode) {
  if (fromCode.kind != PreciseAnswer::Code && fromCode.kind != PreciseAnswer::Unknown) return fromCode;
  if (!reading || reading->bytes > 0xFFFF) return fromCode;  // no return instruction pops more
  const bool codeIsSure = fromCode.kind == PreciseAnswer::Code && fromCode.returns;
  const auto& others = reading->alternatives;
  if (codeIsSure && std::find(others.begin(), others.end(), fromCode.stackBytes) != others.end()) return fromCode;
  PreciseAnswer answer;
  answer.kind = PreciseAnswer::Code;
  answer.stackBytes = reading->bytes;
  return answer;
}

PreciseAnswer WithNameRule(std::string_view exportName, PreciseAnswer fromCode) {
  return WithNameRule(ReadNameStackBytes(exportName), std::move(fromCode));
}

}  // namespace

PreciseArgEstimator::PreciseArgEstimator(std::vector<std::string> systemFolders, PreciseLimits limits)
    : analysis_(std::move(systemFolders), limits) {}

void PreciseArgEstimator::BeginListing(std::shared_ptr<const FileMap> file, std::string_view path) {
  listedIsI386_ = analysis_.BeginListing(std::move(file), path);
  byFirstEntry_.clear();
}

int32_t PreciseArgEstimator::EstimateStackArgs(std::string_view, std::string_view exportName, uint32_t nameIndex) {
  if (!listedIsI386_) return 0;
  // Every row of one name leads through the same first entry to the same answer.
  const std::optional<uint32_t> entry = analysis_.FirstEntryNamed(exportName, nameIndex);
  // A name the bounded lookup cannot place (only hostile tables have such
  // rows) gets 0, as in the quick estimate: parsing each of millions of them
  // as a decorated name took 0.2 s of a 2 s listing.
  if (!entry) return 0;
  if (*entry == nameIndex || *entry >= kMaxResolvedNames) return AnswerForEntry(exportName, *entry).stackBytes / 4;
  if (byFirstEntry_.empty()) byFirstEntry_.assign(kMaxResolvedNames, kUnknown);
  int32_t& slots = byFirstEntry_[*entry];
  if (slots == kUnknown) slots = AnswerForEntry(exportName, *entry).stackBytes / 4;
  return slots;
}

PreciseAnswer PreciseArgEstimator::Answer(std::string_view exportName, uint32_t nameIndex) {
  if (!listedIsI386_) return {};
  const std::optional<uint32_t> entry = analysis_.FirstEntryNamed(exportName, nameIndex);
  if (!entry) return WithNameRule(exportName, {});
  return AnswerForEntry(exportName, *entry);
}

PreciseAnswer PreciseArgEstimator::AnswerForEntry(std::string_view exportName, uint32_t entry) {
  ++workCounts.answersMade;
  // A name whose reading leaves no other count needs no walk of its code,
  // which could not change the answer, only to know that it leads to code
  // (Wine's i386 folder, whose C++ runtimes export thousands of such names:
  // 2.8-2.9 s of analysis before, 2.5-2.7 s after; the same answers).
  const std::optional<NameStackBytes> reading = ReadNameStackBytes(exportName);
  if (reading && reading->alternatives.empty() && reading->bytes <= 0xFFFF && analysis_.EntryIsCode(entry)) {
    PreciseAnswer answer;
    answer.kind = PreciseAnswer::Code;
    answer.stackBytes = reading->bytes;
    return answer;
  }
  return WithNameRule(reading, analysis_.AnswerForEntry(entry));
}

PreciseAnswer PreciseArgEstimator::Answer(std::string_view exportName) {
  if (!listedIsI386_) return {};
  return WithNameRule(exportName, analysis_.Answer(exportName));
}

}  // namespace kestrivo
