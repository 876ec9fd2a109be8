#pragma once
// The precise argument analysis: how many bytes a 32-bit function pops on
// return, told from its code without running any of it. The code is walked
// from the export's entry along every path: both arms of conditional
// branches, direct jumps, and jump tables up to their index check
// (`cmp reg, imm` / `ja`). The stack offset of ESP, and of any register that
// holds a stack address (EBP in a frame, ECX in a realigned one), is followed
// relative to the entry. Calls and jumps through an import slot (directly, or
// through a register loaded from one; imports and delay-load imports) lead
// into the imported DLL's export, which is analysed in turn. DLLs are looked
// for in the listed file's folder, then in the system folders; an API set
// name (api-ms-win-*, ext-ms-*) of which no file exists is mapped to its host
// through apisetschema.dll.
//
// Rules, for every function walked:
// - A `ret N` reached with the return address on top of the stack (every push
//   since the entry popped again) pops N bytes: a sure return. Reached with
//   the stack pointer D bytes above that (the return address popped into a
//   register, the arguments dropped, the address pushed back), it pops N + D.
//   One reached where the stack offset could not be followed (after a call
//   whose callee could not be analysed, say) is a likely return; it counts
//   only when no path reaches a sure one. A return with pushes outstanding is
//   no return of this function (a push/ret jump) and is not counted.
// - A jump, with the stack as on entry, through an import slot or to a
//   function already analysed, returns whatever that function returns; when
//   that function never returns, the arguments it reads are this function's.
// - A call into a function that provably never returns ends the path; so do
//   int3, ud2 and hlt. Any other call returns, its callee having popped what
//   its own analysis says (an unknown amount when it could not be told).
// - A path that meets an instruction no compiler emits in user-mode code
//   (in/out, BCD arithmetic, far jumps...) has left the code and tells nothing.
// - A call into a function that never returns, followed by more code: the
//   compiler did not know that it never returns (a Wine DLL's `leave / ret 4`
//   after `call [_assert]`). That code (up to 12 instructions, without
//   conditional branches) is walked on with ESP unknown; a sure
//   return it reaches (ESP brought back from the frame) gives the bytes the
//   function pops when it has no other return, sure or likely: it still
//   never returns (its callers' paths end there), but pops what that return
//   says rather than the arguments read. What that code reads is not counted
//   as arguments, and an instruction there that is no code makes no path
//   incomplete: the next function may lie there instead.
// - Conventions: a function that reads ECX and EDX before it writes them
//   (copies and addresses included; `xor reg, reg` and storing one outside
//   the function's own frame, as a context record is filled, are no reads;
//   pushing one counts only when the word is read back or passed to a call,
//   not when it makes room for a local) is fastcall; one that reads ECX
//   alone is thiscall; any other is stdcall when it pops arguments, else
//   cdecl. A call or a jump passes on what its callee reads of the two
//   registers not written before it, and counts as writing those of EAX, ECX
//   and EDX that its returns leave changed (a stack probe or a frame helper
//   restores or never writes ECX and EDX: code after it still reads its
//   caller's register arguments). A decorated name tells its own
//   (`@Name@N` fastcall, `Name@N` stdcall).
// - Returns that disagree: the value reached most often wins, a tie goes to
//   the one reached first (the walk takes the fall-through of a branch first).
// - No path returns, and every path was followed to its end: the function
//   never returns. Its stack bytes are then those of the arguments its code
//   reads above the return address (a stdcall function pops exactly those;
//   it is the convention of nearly all exported functions that never return).
// - A walk that reaches no return and could not follow every path: unknown,
//   with the same count of arguments read as its best guess.
// - A forwarder whose target is not found (no such DLL, or a name it does not
//   export, as Wine's mapistub.dll forwards `CbOfEncoded@4` to a mapi32.dll
//   that exports `CbOfEncoded`): the reading of its own decorated or C++
//   name, when it has one. So does a forwarder whose target's code does not
//   surely return (Wine's msvcp120_app.dll forwards to msvcp120.dll's stubs,
//   which never return).
// - An export without a decorated or C++ name that never returns, in a DLL
//   whose returning exports are cdecl (a C runtime's `exit`, `_exit`,
//   `longjmp`, `_assert`): cdecl too, it pops what the return its compiler
//   put after the call that never returns pops (a sure one, or a likely one
//   reached after ESP was taken from the function's own frame and before any
//   other write to EBP: Wine's stdcall `_CxxThrowException` has
//   `leave / lea esp, [ecx-4] / ret 8` there), else 0. The DLL's
//   returning exports are cdecl when, of its first 64 undecorated exports that
//   return (looked for among its first 1024 names), at least 16 were found and
//   nine in ten pop nothing.
// - An MSVC C++ name that passes a class by value, whose size no name records
//   (Wine's msvcp*.dll: `?get_date@?$time_get@...@QBE?AV...@V32@0AAVios_base@2@AAHPAUtm@@@Z`
//   passes two istreambuf_iterator objects): the class takes the stack bytes
//   the DLL's own exports show it takes. An export whose C++ name passes one
//   such class, K times, and whose code (or a forwarder's target) returns
//   surely popping N bytes, where the rest of its name reads R bytes, shows
//   the class taking (N - R) / K bytes, when that is a positive multiple of 4 (`do_get_date`, which pops 32,
//   shows the iterator taking 8). Exports that show one class taking
//   different sizes teach nothing of it. Learnt once per listing from the
//   first 16384 names; a name all of whose classes were learnt then has a
//   reading, and the rules for names above apply to it (a stub that never
//   returns, a call through a vtable).
//
// Effects of a callee. What a call leaves in ESP and EBP is told by its
// callee's walk, never by its name or its bytes. The walk follows, besides
// stack offsets, a few symbolic values: a constant, EAX and EBP as they were
// at the entry, ESP at the entry minus EAX at the entry, and the return
// address (read from the entry's [ESP], or popped from there). A `ret`
// counts as this function's return when its return address is on top: ESP
// as at the entry (or above it, as above), or the word last pushed being the
// return address. What ESP then holds, relative to the entry, is the
// function's effect, and each kind of effect is one case, applied at every
// call (and tail jump) to it:
// - pops N: ESP after = ESP before the call + N (a `ret N` at the entry's
//   ESP; N < 0 when it returns below its entry, through the pushed return
//   address: such a helper leaves words pushed for its caller);
// - lowers by EAX: ESP after = ESP before − EAX + N. A stack probe moves ESP
//   down by EAX and returns through the pushed return address. Sound only
//   with EAX known: a constant set before the call gives the offset; any
//   other EAX loses it (the walk goes on with ESP unknown, never a guess);
// - from EBP: ESP after = EBP at the call + c, and EBP is then the word it
//   pointed at (the caller's own caller's EBP, unknown). A frame epilog
//   helper (`mov esp, ebp / pop ebp`, then a return through the pushed
//   address) leaves the caller's stack as at its entry when EBP is the
//   caller's frame; an unknown EBP loses ESP;
// - builds a frame: the helper returns with EBP holding an address of its
//   own stack (an SEH or EH prolog helper: the caller's EBP saved in the slot
//   of the sizes the caller pushed, EBP pointing at it), which is the
//   caller's frame from then on; ESP then follows what the helper's return
//   leaves (lost when it lowered ESP by a size read from memory);
// - lost: a return whose ESP is not known: ESP is unknown after the call.
// A call through a pointer variable of the module (not an import slot) whose
// value in the file is a function of the module has that function's effect
// (the check pointer of Control Flow Guard starts as a function that pops
// nothing, and the system's checker pops nothing either).
//
// Bounds: an instruction budget for each export and a smaller one for each
// callee, a limit on how deep analyses nest (a call back into a function
// being analysed returns an unknown amount), and one budget of instructions
// for a whole listing. Results are kept per (module, address) for the life of
// the analysis, which can span many listings.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "argcount/loader/api_set.h"
#include "argcount/loader/first_entry_memo.h"
#include "argcount/loader/import_table.h"
#include "argcount/names/mangled_names.h"
#include "argcount/loader/module_image.h"
#include "image/arg_estimator.h"
#include "image/file_map.h"

namespace kestrivo {

// What a .def writer needs to know of one export.
struct PreciseAnswer {
  // How its arguments are passed, where the code or the name shows it.
  enum class Convention : uint8_t {
    kNotTold,
    kCdecl,     // on the stack, none popped
    kStdcall,   // on the stack, popped
    kFastcall,  // the first two in ECX and EDX, the others on the stack, popped
    kThiscall,  // `this` in ECX, the others on the stack, popped
  };
  enum class Kind {
    kCode,       // a function: stackBytes popped on return
    kData,       // outside every executable section
    kForwarder,  // forwarder holds "MODULE.Target"; stackBytes as the target pops, when it was found
    kUnknown,    // not told: no such export, no code reached, or not an i386 file
  } kind = Kind::kUnknown;
  int32_t stackBytes = 0;
  std::string forwarder;
  bool returns = true;      // Code: false when no path returns (stackBytes then counts the arguments read)
  bool targetFound = true;  // Forwarder: whether its target's code was found
  bool targetSure = true;   // Forwarder: whether that code surely returns (else its count is a guess)
  // Code that never returns: the bytes popped by the return its compiler put
  // after a call that never returns, or -1 when there is none.
  int32_t compilerReturn = -1;
  Convention convention = Convention::kNotTold;
};

// The convention's name ("cdecl", "stdcall", "fastcall", "thiscall"), or "" when not told.
std::string_view ConventionName(PreciseAnswer::Convention convention);

struct PreciseLimits {
  int32_t exportInstructions = 20000;  // per exported function walked
  int32_t calleeInstructions = 5000;   // per function reached by a call or an import
  int32_t maxDepth = 24;               // analyses nested inside one another
  int64_t listingInstructions = 2000000;
};

// The result of walking one function.
struct FunctionSummary {
  enum class Outcome : uint8_t { kReturns, kNeverReturns, kUnknown } outcome = Outcome::kUnknown;
  int32_t stackBytes = 0;    // Returns: bytes popped (or as espAfter says); otherwise the argument bytes read
  int32_t argBytesRead = 0;  // bytes of arguments read above the return address
  // Not kept: cut by the listing's budget, which another listing may not cut it.
  bool provisional = false;
  bool truncated = false;  // the walk ran out of its instruction budget
  bool asExport = false;   // walked with an export's budget
  // What a return leaves in ESP, E being ESP at the function's entry (the
  // return address at [E]); see "Effects of a callee" above.
  enum class EspAfter : uint8_t {
    kPops,         // E + 4 + stackBytes (stackBytes may be negative: it leaves words pushed)
    kLowersByEax,  // E + 4 + stackBytes - EAX as it was at the call
    kFromEbp,      // EBP as it was at the call, + stackBytes
    kLost,         // some value not known
  } espAfter = EspAfter::kPops;
  // What a return leaves in EBP.
  enum class EbpAfter : uint8_t {
    kKept,    // the caller's (the convention of every compiled function)
    kFrame,   // E - ebpOffset: a frame built for the caller
    kPopped,  // the word EBP pointed at: the caller's caller's EBP, not known
  } ebpAfter = EbpAfter::kKept;
  int32_t ebpOffset = 0;  // Frame: EBP = E - ebpOffset
  // NeverReturns, Unknown: the bytes popped by a return reached past a call
  // that never returns (a sure one, else the likely one reached most often), or -1.
  int32_t compilerReturn = -1;
  // ECX (bit 1) and EDX (bit 2) read before this function (or a function it
  // calls or jumps to) writes them, on a path from its entry.
  uint8_t registerArgs = 0;
  // EAX, ECX, EDX (bits 0-2) as a return may leave them changed: written on
  // its path and not restored from where the path pushed them.
  uint8_t clobbers = 0x07;
};

class PreciseAnalysis {
 public:
  // `folders` are searched in order for modules that imports and forwarders
  // name (after the listed file's own folder, given per listing).
  explicit PreciseAnalysis(std::vector<std::string> systemFolders, PreciseLimits limits = {});
  ~PreciseAnalysis();

  // Makes `file` (at `path`) the listed module. False when it is no i386 image.
  bool BeginListing(std::shared_ptr<const FileMap> file, std::string_view path);

  // The answer for an export of the listed module, by name (or by the name
  // read from entry `nameIndex` of its name table).
  PreciseAnswer Answer(std::string_view exportName);
  PreciseAnswer Answer(std::string_view exportName, uint32_t nameIndex);

  // The two steps of the second: the listed module's first name-table entry
  // with this name, and the answer for that entry.
  std::optional<uint32_t> FirstEntryNamed(std::string_view exportName, uint32_t nameIndex) const;
  PreciseAnswer AnswerForEntry(uint32_t entry);
  // Whether that entry leads to code of the listed module (not data, not a forwarder).
  bool EntryIsCode(uint32_t entry) const;
  // The listed module's name table: its length and one of its names.
  uint64_t NameEntries() const;
  std::string_view NameOfEntry(uint32_t entry) const;

  // How many instructions the walks have decoded so far, over all listings
  // (each address counted again once its decoding was forgotten).
  uint64_t InstructionsDecoded() const { return decoded_; }

 private:
  struct Module;
  class Walk;
  using ModuleId = int32_t;

  PreciseAnswer AnswerFor(ModuleId module, ExportTarget target);
  // Follows forwarders to code; none when the chain breaks.
  std::optional<std::pair<ModuleId, ExportTarget>> Resolve(ModuleId module, ExportTarget target);
  FunctionSummary Analyse(ModuleId module, uint32_t rva, int depth);
  // The summary kept for the function at `rva`, if it was analysed already.
  const FunctionSummary* Known(ModuleId module, uint32_t rva) const;
  // The summary of the function an import slot of `module` is bound to; none
  // when `slotRva` is no import slot.
  std::optional<FunctionSummary> AnalyseImport(ModuleId module, uint32_t slotRva, int depth);
  ModuleId ModuleNamed(std::string_view moduleName);
  ModuleId FindInFolders(const std::string& fileName);
  const ModuleImage& Image(ModuleId id) const;

  std::vector<std::string> systemFolders_;
  std::vector<std::string> folders_;  // of this listing: the listed file's folder, then the system's
  PreciseLimits limits_;
  std::vector<std::unique_ptr<Module>> modules_;
  std::map<std::string, ModuleId> byPath_;            // folder + "/" + lower-case file name -> module, or -1 for none
  std::map<std::string, ModuleId> namedThisListing_;  // lower-case module name -> module, or -1
  ModuleId listed_ = -1;
  std::unique_ptr<ApiSetSchema> apiSets_;
  bool apiSetsLoaded_ = false;

  struct Summaries;
  std::unique_ptr<Summaries> summaries_;  // by module << 32 | rva
  struct SeenStates;
  std::vector<std::unique_ptr<SeenStates>> seenByDepth_;  // one per depth of walks waiting on each other
  SeenStates& SeenAtDepth(int depth);
  struct Decodes;
  std::unique_ptr<Decodes> decodes_;
  std::unordered_set<uint64_t> inProgress_;
  int64_t listingLeft_ = 0;
  uint64_t decoded_ = 0;
};

// The precise analysis as the export walk's estimator: 4-byte slots of the
// precise answer for each row. A file that is not i386 (PE32+) gets 0 for
// every row, and none of its code is decoded.
class PreciseArgEstimator final : public ArgEstimator {
 public:
  explicit PreciseArgEstimator(std::vector<std::string> systemFolders = {SystemModuleFolder()},
                               PreciseLimits limits = {});

  void BeginListing(std::shared_ptr<const FileMap> file, std::string_view path) override;
  int32_t EstimateStackArgs(std::string_view fileName, std::string_view exportName, uint32_t nameIndex) override;

  // The whole answer for an export of the file listed last (by the name read
  // from entry `nameIndex` of its name table, when that is known).
  PreciseAnswer Answer(std::string_view exportName);
  PreciseAnswer Answer(std::string_view exportName, uint32_t nameIndex);
  // The calling convention of the row EstimateStackArgs was asked for last,
  // as Answer tells it, without working the answer out again.
  PreciseAnswer::Convention LastConvention();

  uint64_t InstructionsDecoded() const { return analysis_.InstructionsDecoded(); }

 private:
  PreciseAnswer AnswerForEntry(std::string_view exportName, uint32_t entry);
  // The rules over names and over the DLL, put to an answer from the code.
  PreciseAnswer WithRules(std::string_view exportName, const std::optional<NameStackBytes>& reading,
                          PreciseAnswer fromCode);
  // Whether the listed DLL's returning exports are cdecl (found once per listing).
  bool ReturningExportsAreCdecl();
  // What the name says, with the sizes of classes passed by value that the
  // listed DLL's exports show (learnt at the first name that needs them).
  std::optional<NameStackBytes> Reading(std::string_view exportName);
  const std::unordered_map<std::string, int32_t>& LearntClassBytes();

  PreciseAnalysis analysis_;
  std::optional<bool> cdecl_;
  // Stack bytes of each class passed by value, by its undecorated name; -1
  // for a class the exports disagree on.
  std::optional<std::unordered_map<std::string, int32_t>> classBytes_;
  bool listedIsI386_ = false;
  // The slots of each of the listed file's first name-table entries, once
  // known: hostile tables repeat one name millions of times, and a row that
  // repeats a name needs no answer of its own (16.9 million such rows: 2.4 s
  // without, within the 2 s bound with). The convention is kept with the
  // slots, for LastConvention.
  struct Kept {
    int32_t slots = 0;
    PreciseAnswer::Convention convention = PreciseAnswer::Convention::kNotTold;
  };
  FirstEntryMemo<Kept> byFirstEntry_;
  // The row asked for last: its convention, or the name that no entry holds,
  // whose convention only its reading tells (worked out when asked).
  PreciseAnswer::Convention lastConvention_ = PreciseAnswer::Convention::kNotTold;
  std::optional<std::string_view> lastUnplaced_;
};

}  // namespace kestrivo
