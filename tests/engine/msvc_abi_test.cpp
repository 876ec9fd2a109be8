// The precise analysis on code built with the Microsoft ABI: msvc_abi.dll,
// compiled at run time with clang-cl for i686-pc-windows-msvc at /Od, /O1
// and /O2, with and without /GS (the /GS builds with Control Flow Guard too),
// linked by lld-link without any C runtime against the runtime helpers of
// tests/data/compiled/msvc_runtime.S, exports undecorated through a .def.
// What each export pops follows from its declared signature alone.

#ifndef _WIN32

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "argcount/precise/precise_args.h"
#include "argcount/quick/quick_estimate.h"
#include "mingw_tools.h"

namespace kestrivo::test {
namespace {

enum Convention { Std, Cdecl, Fast, This };

// The bytes an export with `ints` int parameters pops in `convention`.
int32_t PoppedBy(Convention convention, int ints) {
  switch (convention) {
    case Std:
      return 4 * ints;
    case Cdecl:
      return 0;
    case Fast:  // ECX and EDX take the first two
      return 4 * std::max(0, ints - 2);
    case This:  // ECX takes `this`
      return 4 * (ints - 1);
  }
  return -1;
}

// The convention the code shows: a fastcall function with one parameter
// reads ECX alone, as a thiscall one does, and reads as thiscall.
PreciseAnswer::Convention ShownBy(Convention convention, int ints) {
  switch (convention) {
    case Std:
      return PreciseAnswer::Convention::kStdcall;
    case Cdecl:
      return PreciseAnswer::Convention::kCdecl;
    case Fast:
      return ints >= 2 ? PreciseAnswer::Convention::kFastcall : PreciseAnswer::Convention::kThiscall;
    case This:
      return PreciseAnswer::Convention::kThiscall;
  }
  return PreciseAnswer::Convention::kNotTold;
}

struct Case {
  std::string name;
  int32_t bytes;  // -1: a runtime helper whose return leaves no count (it moves the caller's stack)
  PreciseAnswer::Convention convention = PreciseAnswer::Convention::kNotTold;  // NotTold: not checked
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
#define CASE(cc, body, n) cases.push_back({#cc #body #n, PoppedBy(cc, n), ShownBy(cc, n)});
#include "../data/compiled/msvc_abi_cases.h"
  MSVC_ABI_CASES(CASE)
#undef CASE
  // Written by hand in msvc_runtime.S: frames of the SEH and EH helpers,
  // probes, the 64-bit helpers, a Control Flow Guard check, a thunk.
  constexpr auto kStd = PreciseAnswer::Convention::kStdcall, kCdecl = PreciseAnswer::Convention::kCdecl;
  const Case naked[] = {
      {"NakedSeh3", 12, kStd},
      {"NakedSehGs2", 8, kStd},
      {"NakedSehCdecl2", 0, kCdecl},
      {"NakedEh2", 8, kStd},
      {"NakedEh3x4", 16, kStd},
      {"NakedEh3Gs1", 4, kStd},
      {"NakedEh3Catch3", 12, kStd},
      {"NakedStd2", 8, kStd},
      {"NakedAlloca3", 12, kStd},
      {"NakedAlloca8Cdecl", 0, kCdecl},
      {"NakedDiv64", 16, kStd},
      {"NakedShift3", 12, kStd},
      {"NakedFtol1", 4, kStd},
      {"NakedCfg2", 8, kStd},
      {"NakedThunk3", 12, kStd},
      {"NakedFast4", 8, PreciseAnswer::Convention::kFastcall},
      {"NakedThis3", 8, PreciseAnswer::Convention::kThiscall},
      // The helpers themselves, by their contracts.
      {"_alldiv", 16},
      {"_allrem", 16},
      {"_allmul", 16},
      {"_aulldiv", 16},
      {"_aullrem", 16},
      {"_aulldvrm", 16},
      {"_allshl", 0},
      {"_allshr", 0},
      {"_aullshr", 0},
      {"_ftol2", 0},
      {"_chkstk", -1},
      {"_alloca_probe_16", -1},
      {"_alloca_probe_8", -1},
      {"_SEH_prolog4", -1},
      {"_SEH_prolog4_GS", -1},
      {"_SEH_epilog4", -1},
      {"_SEH_epilog4_GS", -1},
      {"_EH_prolog", -1},
      {"_EH_prolog3", -1},
      {"_EH_prolog3_GS", -1},
      {"_EH_prolog3_catch", -1},
      {"_EH_epilog3", -1},
      {"_EH_epilog3_GS", -1},
  };
  cases.insert(cases.end(), std::begin(naked), std::end(naked));
  return cases;
}

struct Build {
  const char* folder;
  const char* flags;
};
const Build kBuilds[] = {
    {"Od", "/Od /GS-"},
    {"O1", "/O1 /GS-"},
    {"O2", "/O2 /GS-"},
    {"Od-gs", "/Od /GS /guard:cf"},
    {"O1-gs", "/O1 /GS /guard:cf"},
    {"O2-gs", "/O2 /GS /guard:cf"},
};

// The first of these names that is on PATH, or "".
std::string ToolNamed(std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (HaveTool(name)) return name;
  return "";
}

class MsvcAbi : public CompiledSuite<MsvcAbi> {
 protected:
  static void SetUpTestSuite() {
    const std::string clangCl = ToolNamed({"clang-cl-14", "clang-cl"}), clang = ToolNamed({"clang-14", "clang"}),
                      lld = ToolNamed({"lld-link-14", "lld-link"});
    if (clangCl.empty() || clang.empty()) {
      skipReason_ = "clang-cl is not installed (Debian's clang)";
      return;
    }
    if (lld.empty()) {
      skipReason_ = "lld-link is not installed (Debian's lld)";
      return;
    }
    if (!MakeFolder()) return;
    const std::string target = " --target=i686-pc-windows-msvc";
    // clang-cl takes a path that starts with /w as an option: sources come after "--".
    auto run = [](const std::string& command) {
      if (!buildError_.empty()) return;
      CommandResult result = RunCommand(command + " 2>&1");
      if (result.status != 0) buildError_ = "failed: " + command + "\n" + result.output;
    };
    const std::string runtime = folder_->Path("msvc_runtime.obj"), other = folder_->Path("other.obj");
    run(clang + target + " -c -o " + ShellQuote(runtime) + " " + ShellQuote(CompiledSource("msvc_runtime.S")));
    run(clangCl + target + " /O2 /GS- /c /Fo" + ShellQuote(other) + " -- " +
        ShellQuote(CompiledSource("msvc_abi_other.c")));
    const std::string link = lld + " /dll /noentry /nodefaultlib /machine:x86 /safeseh:no";
    const std::string otherLib = folder_->Path("msvc_abi_other.lib");
    run(link + " /def:" + ShellQuote(CompiledSource("msvc_abi_other.def")) + " /implib:" + ShellQuote(otherLib) +
        " /out:" + ShellQuote(folder_->Path("msvc_abi_other.dll")) + " " + ShellQuote(other));
    // The .def of msvc_abi.dll, from the table: every name undecorated.
    const std::string def = folder_->Path("msvc_abi.def");
    {
      std::ofstream out(def);
      out << "LIBRARY msvc_abi\nEXPORTS\n";
      for (const Case& c : Cases()) out << "  " << c.name << "\n";
    }
    for (const Build& build : kBuilds) {
      const std::string dir = folder_->Path(build.folder), object = dir + "/msvc_abi.obj";
      std::filesystem::create_directory(dir);
      std::filesystem::copy_file(folder_->Path("msvc_abi_other.dll"), dir + "/msvc_abi_other.dll");
      run(clangCl + target + " " + build.flags + " /c /Fo" + ShellQuote(object) + " -- " +
          ShellQuote(CompiledSource("msvc_abi.c")));
      run(link + (std::string(build.flags).find("guard") != std::string::npos ? " /guard:cf" : "") +
          " /def:" + ShellQuote(def) + " /out:" + ShellQuote(dir + "/msvc_abi.dll") + " " + ShellQuote(object) + " " +
          ShellQuote(runtime) + " " + ShellQuote(otherLib));
    }
  }
};

TEST_F(MsvcAbi, EveryExportGetsWhatItsSignaturePops) {
  const std::vector<Case> cases = Cases();
  int exports = 0, preciseRight = 0, quickRight = 0;
  PreciseArgEstimator precise(std::vector<std::string>{});
  for (const Build& build : kBuilds) {
    SCOPED_TRACE(build.flags);
    const std::string path = folder_->Path(build.folder) + "/msvc_abi.dll";
    precise.BeginListing(FileMap::Open(path), path);
    QuickArgEstimator quick;
    quick.BeginListing(FileMap::Open(path), path);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const PreciseAnswer answer = precise.Answer(c.name);
      if (c.bytes < 0) {
        // A helper that moves its caller's stack claims no count.
        EXPECT_EQ(answer.kind, PreciseAnswer::Kind::kUnknown);
        continue;
      }
      ++exports;
      EXPECT_EQ(answer.kind, PreciseAnswer::Kind::kCode);
      EXPECT_EQ(answer.stackBytes, c.bytes);
      if (c.convention != PreciseAnswer::Convention::kNotTold)
        EXPECT_EQ(ConventionName(answer.convention), ConventionName(c.convention));
      preciseRight += answer.kind == PreciseAnswer::Kind::kCode && answer.stackBytes == c.bytes;
      quickRight += quick.EstimateStackArgs(c.name) * 4 == c.bytes;
    }
  }
  EXPECT_GE(exports, 300);
  std::printf("msvc_abi.dll, %d exports in %zu builds: precise right on %d, the quick estimate on %d\n", exports,
              std::size(kBuilds), preciseRight, quickRight);
}

}  // namespace
}  // namespace kestrivo::test

#endif  // _WIN32
