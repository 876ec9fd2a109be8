#pragma once
// The parts of the precise analysis that its walk and its answers share:
// what a walk knows of registers and stack offsets, the flat maps it keeps its
// states in, the analysis's modules and decoded instructions, and the walk of
// one function. Only argcount/precise/ includes this.

#include <capstone/capstone.h>

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "argcount/loader/import_table.h"
#include "argcount/loader/module_image.h"
#include "argcount/precise/precise_args.h"
#include "argcount/x86/x86_detail.h"

namespace kestrivo {

namespace precise_walk {

// A stack offset that could not be followed.
constexpr int32_t kUnknownOffset = INT32_MIN;
// Offsets beyond this are no real frame: followed no further.
constexpr int32_t kMaxFrame = 1 << 24;
// One address reached with this many different stack offsets (a loop that
// pushes) is walked on with the offset unknown.
constexpr uint32_t kMaxOffsetsPerAddress = 4;
constexpr int kEsp = 4, kEbp = 5;
constexpr uint8_t kRegisterArgs = (1u << 1) | (1u << 2);  // ECX, EDX
constexpr uint8_t kNoRegister = 8;
// The instructions walked past a call that never returns, looking for the
// epilogue its compiler put there (Wine's longest: 5, `mov ecx, [ebp-4] /
// sub esp, 16 / leave / lea esp, [ecx-4] / ret 8`): what lies further is
// more likely the next function, and walking it is work for nothing.
constexpr uint8_t kAfterNoReturnSteps = 12;
// The largest jump table followed.
constexpr uint32_t kMaxTableEntries = 4096;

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
inline int Full(unsigned reg) {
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
inline bool IsAbsolute(const X86Operand& op) {
  return op.type == X86_OP_MEM && op.mem.base == X86_REG_INVALID && op.mem.index == X86_REG_INVALID &&
         (op.mem.segment == X86_REG_INVALID || op.mem.segment == X86_REG_DS);
}

// `[index*4 + disp]`: a table of addresses indexed by a register.
inline bool IsTableRead(const X86Operand& op) {
  return op.type == X86_OP_MEM && op.mem.base == X86_REG_INVALID && op.mem.index != X86_REG_INVALID &&
         op.mem.scale == 4 && op.size == 4;
}

inline int32_t OffsetPlus(int32_t offset, int64_t change) {
  if (offset == kUnknownOffset) return kUnknownOffset;
  const int64_t sum = offset + change;
  return sum < -kMaxFrame || sum > kMaxFrame ? kUnknownOffset : static_cast<int32_t>(sum);
}

// The value reached most often; a tie goes to the one reached first.
template <typename T>
T MostFrequent(const std::vector<T>& values) {
  T best = values.front();
  size_t bestCount = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    const size_t count = static_cast<size_t>(std::count(values.begin(), values.end(), values[i]));
    if (count > bestCount) best = values[i], bestCount = count;
  }
  return best;
}

inline int32_t RoundToSlots(int32_t bytes) { return (bytes + 3) / 4 * 4; }

// What a register holds besides a stack offset (see "Effects of a callee").
enum Symbol : uint8_t {
  kNoSymbol,       // a stack offset (Path::at), or nothing known
  kConstant,       // the value
  kEntryEax,       // EAX as it was at the entry
  kEntryEbp,       // EBP as it was at the entry, + the value
  kStackMinusEax,  // the entry's ESP - the value - EAX at the entry
  kReturnAddress,  // the word at the entry's [ESP]
  kOnStack,        // some address of this function's stack (ESP realigned, then copied)
};

// A register's whole content as the walk knows it.
struct Value {
  int32_t at = kUnknownOffset;  // a stack offset, as Path::at
  Symbol symbol = kNoSymbol;
  int32_t value = 0;
};

// `v` + `bytes` (as an address: stack offsets count downwards).
inline Value Shifted(const Value& v, int64_t bytes) {
  Value r;
  if (v.at != kUnknownOffset) {
    r.at = OffsetPlus(v.at, -bytes);
    return r;
  }
  int64_t value = v.value;
  switch (v.symbol) {
    case kConstant:
    case kEntryEbp:
      value += bytes;
      break;
    case kStackMinusEax:
      value -= bytes;
      break;
    case kOnStack:
      r.symbol = kOnStack;
      return r;
    default:
      return r;
  }
  if (value < -kMaxFrame || value > kMaxFrame) return r;
  r.symbol = v.symbol;
  r.value = static_cast<int32_t>(value);
  return r;
}

// What a walk has done at one address.
struct SeenAt {
  int32_t offsets[kMaxOffsetsPerAddress];  // the stack offsets it was walked with
  uint32_t count = 0;
  bool withUnknownOffset = false;  // walked with the offset unknown
};

}  // namespace precise_walk

using namespace precise_walk;  // this header is the precise analysis's own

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

struct PreciseAnalysis::Summaries : FlatMap<FunctionSummary> {};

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
    // Per general register, what it holds when it holds no stack offset.
    Symbol symbol[8] = {kEntryEax, kNoSymbol, kNoSymbol, kNoSymbol, kNoSymbol, kEntryEbp, kNoSymbol, kNoSymbol};
    int32_t symbolValue[8] = {};
    // The word on top of the stack is the return address, pushed there.
    bool returnAddressOnTop = false;
    // Walked past a call to a function that never returns, with this many instructions left to walk.
    bool afterNoReturn = false;
    uint8_t afterNoReturnLeft = 0;
    uint8_t written = 0;  // the general registers written since the entry
    // EAX, ECX and EDX pushed before they were written, and the stack offsets they were pushed to.
    static constexpr int kSaves = 4;
    int32_t savedAt[kSaves] = {};
    uint8_t savedReg[kSaves] = {};  // kNoRegister once overwritten
    uint8_t saves = 0;
    // The register (bit) that `insn` takes back from where the path pushed it, or 0.
    uint8_t Restores(const X86Instruction& insn) const {
      if (saves == 0 || insn.op[0].type != X86_OP_REG || Full(insn.op[0].reg) < 0) return 0;
      int32_t from = kUnknownOffset;
      if (insn.id == X86_INS_POP)
        from = at[kEsp];
      else if (insn.id == X86_INS_MOV && insn.op[1].size == 4)
        from = SlotOf(insn.op[1]);
      if (from == kUnknownOffset) return 0;
      const int reg = Full(insn.op[0].reg);
      for (uint8_t k = 0; k < saves; ++k)
        if (savedAt[k] == from && savedReg[k] == reg) return static_cast<uint8_t>(1u << reg);
      return 0;
    }
    // Since then: 1, EBP was written first (code of another function); 2, ESP
    // was taken from this function's frame (`leave`, `mov esp, ebp`) first.
    uint8_t frameSinceNoReturn = 0;
    Value Get(int reg) const { return {at[reg], symbol[reg], symbolValue[reg]}; }
    void Set(int reg, const Value& v) {
      at[reg] = v.at;
      symbol[reg] = v.at == kUnknownOffset ? v.symbol : kNoSymbol;
      symbolValue[reg] = v.value;
      importSlot[reg] = 0;
    }
    void Forget(int reg) { Set(reg, Value{}); }
    // The stack offset of a memory operand's address, when it is one.
    int32_t SlotOf(const X86Operand& op) const {
      if (op.type != X86_OP_MEM || op.mem.index != X86_REG_INVALID) return kUnknownOffset;
      const int base = Full(op.mem.base);
      return base < 0 ? kUnknownOffset : OffsetPlus(at[base], -int64_t{op.mem.disp});
    }
    bool IsReturnAddress(const X86Operand& op) const {
      if (op.type == X86_OP_REG) return Full(op.reg) >= 0 && symbol[Full(op.reg)] == kReturnAddress;
      return op.size == 4 && SlotOf(op) == 0;
    }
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

  // False when the path ends here. One instruction: its reads and writes of
  // registers noted, then the step of its kind below.
  bool Step(Path& path);
  // False when this state (address and stack offset) was walked before.
  bool FirstVisit(Path& path);
  // ECX and EDX read before written, and the words EAX, ECX and EDX were saved to.
  void NoteRegisterReads(Path& path, const X86Instruction& insn);
  // Past a call that never returns: whether EBP or ESP came from the frame first.
  void NoteFrameAfterNoReturn(Path& path, const X86Instruction& insn);
  // An instruction that no compiler emits in user-mode code.
  static bool LeavesTheCode(unsigned id);
  // The step kinds, each false when the path ends there.
  bool Jump(Path& path, const X86Instruction& insn, bool returnAddressOnTop);
  bool Call(Path& path, const X86Instruction& insn, uint32_t next);
  // Pushes, pops, enter and leave; true when it took care of ESP and EBP.
  // A `cmp reg, imm` is remembered for a following jump table's bound.
  static bool MoveStack(Path& path, const X86Instruction& insn);
  bool Branch(Path& path, const X86Instruction& insn, x86_reg compared, uint32_t comparedWith, uint32_t next);
  // What the instruction leaves in the registers it writes.
  void NoteRegisterWrites(Path& path, const X86Instruction& insn, bool stackDone);
  // A `ret bytes`; `onTop`: the return address was pushed last.
  bool Return(const Path& path, int32_t bytes, bool onTop);
  // A return that leaves ESP as `after` (relative to the entry) and EBP as the path holds it.
  void SureReturn(const Path& path, const Value& after);
  // A jump into another function, which returns (or not) for this one.
  bool TailJump(const Path& path, const FunctionSummary& callee, bool onTop);
  void FollowTable(const Path& path, uint32_t tableRva, uint32_t count);
  bool ApplyCall(Path& path, const FunctionSummary& callee);
  // What `callee`'s return leaves in ESP and EBP, its entry's ESP being `entry`.
  static void ApplyEffect(Path& path, const FunctionSummary& callee, const Value& entry);
  void NoteRead(const Path& path, const X86Operand& op);
  // What `insn` leaves in the full register `to`, read from `source`.
  static Value ValueWritten(const Path& path, const X86Instruction& insn, int to, const X86Operand& source);
  // `v`, read from `reg`; when nothing else is known of it, still an address
  // of this function's stack if `reg` held one (ESP always does).
  static Value OnStackWhenLost(const Path& path, int reg, Value v) {
    if (v.at == kUnknownOffset && v.symbol == kNoSymbol && (reg == kEsp || path.symbol[reg] == kOnStack))
      v.symbol = kOnStack;
    return v;
  }
  // The function a call through the pointer at `slotRva` reaches: an
  // imported one, or the one a pointer variable of this module holds in the
  // file; none when it is neither.
  std::optional<FunctionSummary> CallThrough(uint32_t slotRva);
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
  struct Effect {
    FunctionSummary::EspAfter esp = FunctionSummary::EspAfter::kPops;
    FunctionSummary::EbpAfter ebp = FunctionSummary::EbpAfter::kKept;
    int32_t bytes = 0, ebpOffset = 0;
    bool operator==(const Effect&) const = default;
  };
  std::vector<Effect> sure_;               // the effects of the sure returns
  std::vector<int32_t> likely_;            // the bytes popped by the likely ones
  std::vector<Effect> sureAfterNoReturn_;  // sure returns past a call that never returns
  std::vector<int32_t> likelyAfterNoReturn_;
  int32_t argBytes_ = 0;
  uint8_t registerArgs_ = 0;  // ECX and EDX read before written
  uint8_t clobbers_ = 0;      // EAX, ECX and EDX as the returns leave them
  bool incomplete_ = false;
  bool provisional_ = false;
  bool truncated_ = false;
};

}  // namespace kestrivo
