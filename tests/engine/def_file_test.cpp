// Module-definition files: the lines written for each kind of export, what
// `dlltool -k` makes of them (every export imported under the name the DLL
// gives it), and the round trip: a --kill-at DLL compiled from
// tests/data/compiled/roundtrip.c, its .def written from the bytes each
// function pops, an import library, a caller linked against it and run under
// 32-bit Wine. A wrong `@N` must break the link.

#include "argcount/def/def_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrivo {
namespace {

using Kind = DefExport::Kind;

TEST(DefFile, WritesOneLinePerExportInTheOrderGiven) {
  const std::vector<DefExport> exports = {
      {"CreateFileA", 5, Kind::kCode, 28, ""},
      {"GetLastError", 6, Kind::kCode, 0, ""},
      {"Unknown", 7, Kind::kUnknown, 0, ""},
      {"DataTable", 8, Kind::kData, 0, ""},
      {"Moved", 9, Kind::kForwarder, 0, "NTDLL.RtlMoved"},
      {"ByOrdinal", 10, Kind::kForwarder, 0, "other.#12"},
      {"ApiSet", 11, Kind::kForwarder, 0, "api-ms-win-core-file-l1-1-0.CreateFileW"},
      {"Sleep@4", 12, Kind::kCode, 4, ""},         // exported decorated: callers keep linking Sleep@4
      {"_MsStyle@12", 13, Kind::kCode, 12, ""},    // MSVC's decoration of MsStyle
      {"@Fast@12", 14, Kind::kCode, 4, ""},        // fastcall: the decoration is the symbol
      {"?f1@A@@QAEHH@Z", 15, Kind::kCode, 4, ""},  // C++ names are their own symbols
      {"_ZN1A2f1Ei", 16, Kind::kCode, 4, ""},
      {"odd@123", 17, Kind::kCode, 0, ""},  // -k would cut "@123"
      {"DATA", 18, Kind::kCode, 8, ""},     // a word of the .def syntax
      {"with space", 19, Kind::kCode, 4, ""},
      {"a.b", 20, Kind::kData, 0, ""},
      {"", 21, Kind::kCode, 0, ""},
      {"quote\"inside", 22, Kind::kCode, 0, ""},
      {"line\nbreak", 23, Kind::kCode, 0, ""},
      {"GetLastError", 24, Kind::kCode, 0, ""},  // a hostile name table repeats a name
      {"NoOrdinal", 0, Kind::kCode, 8, ""},      // ordinals are 1 to 65535
      {"BigOrdinal", 65536, Kind::kCode, 0, ""},
      {"Tab\tName", 25, Kind::kForwarder, 0, "x.y"},
      {"BadForwarder", 26, Kind::kForwarder, 0, "x.\"y"},
  };
  EXPECT_EQ(WriteDefFile("kernel32.dll", exports, false),
            "LIBRARY \"kernel32.dll\"\n"
            "EXPORTS\n"
            "  CreateFileA@28 @5\n"
            "  GetLastError @6\n"
            "  GetLastError@0 @6\n"
            "  Unknown @7\n"
            "  DataTable @8 DATA\n"
            "  Moved = NTDLL.RtlMoved @9\n"
            "  ByOrdinal = \"other.#12\" @10\n"
            "  ApiSet = \"api-ms-win-core-file-l1-1-0.CreateFileW\" @11\n"
            "  Sleep@4 @12 == Sleep@4\n"
            "  MsStyle@12 @13 == _MsStyle@12\n"
            "  @Fast@12 @14 == @Fast@12\n"
            "; public: int __thiscall A::f1(int)\n"
            "  ?f1@A@@QAEHH@Z @15\n"
            "; A::f1(int)\n"
            "  _ZN1A2f1Ei @16\n"
            "  odd@123 @17 == odd@123\n"
            "  \"DATA@8\" @18\n"
            "  \"with space@4\" @19\n"
            "  \"a.b\" @20 DATA\n"
            "; ordinal 21: a name a .def cannot hold\n"
            "; ordinal 22: a name a .def cannot hold\n"
            "; ordinal 23: a name a .def cannot hold\n"
            "; ordinal 24: a name listed before\n"
            "  NoOrdinal@8\n"
            "  BigOrdinal\n"
            "  BigOrdinal@0\n"
            "; ordinal 25: a name a .def cannot hold\n"
            "; ordinal 26: a forwarder a .def cannot hold\n");
}

TEST(DefFile, Pe32PlusNamesCarryNoStackBytes) {
  const std::vector<DefExport> exports = {
      {"CreateFileA", 1, Kind::kCode, 28, ""},
      {"Table", 2, Kind::kData, 0, ""},
  };
  EXPECT_EQ(WriteDefFile("my lib.dll", exports, true),
            "LIBRARY \"my lib.dll\"\nEXPORTS\n  CreateFileA @1\n  Table @2 DATA\n");
}

TEST(DefFile, LibraryNamesAreQuotedAsNeeded) {
  EXPECT_EQ(WriteDefFile("PLAIN", {}, false), "LIBRARY PLAIN\nEXPORTS\n");
  EXPECT_EQ(WriteDefFile("LIBRARY", {}, false), "LIBRARY \"LIBRARY\"\nEXPORTS\n");
  // A quote cannot be written inside quotes: it is left out.
  EXPECT_EQ(WriteDefFile("a\"b.dll", {}, false), "LIBRARY \"ab.dll\"\nEXPORTS\n");
}

}  // namespace
}  // namespace kestrivo

#ifndef _WIN32

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "mingw_tools.h"

namespace kestrivo::test {
namespace {

using Kind = DefExport::Kind;

inline constexpr const char* kDlltool = "i686-w64-mingw32-dlltool";

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
  return static_cast<bool>(file);
}

// Runs dlltool -k on `def`; returns its messages (it exits with 0 even after a syntax error).
std::string MakeImportLibrary(const std::string& def, const std::string& library) {
  CommandResult run =
      RunCommand(std::string(kDlltool) + " -k -d " + ShellQuote(def) + " -l " + ShellQuote(library) + " 2>&1");
  if (run.status != 0) return "dlltool failed: " + run.output;
  return run.output;
}

// The names an import library imports: the hint/name entry of each member
// (a 2-byte hint, then the name), read from objdump's dump of .idata$6.
std::set<std::string> ImportedNames(const std::string& library) {
  CommandResult dump =
      RunCommand(std::string(kMingwObjdump) + " -s -j '.idata$6' " + ShellQuote(library) + " 2>/dev/null");
  std::set<std::string> names;
  std::string bytes;
  auto flush = [&] {
    if (bytes.size() > 2) names.insert(std::string(bytes.c_str() + 2));
    bytes.clear();
  };
  for (const std::string& line : SplitLines(dump.output)) {
    if (line.rfind("Contents of section", 0) == 0) {
      flush();
      continue;
    }
    if (line.size() < 7 || line[0] != ' ') continue;
    // " 0000 06004465 636f4034 0000    ..Deco@4..": up to four groups of hex after the offset.
    std::string hex = line.substr(6, 35);
    for (size_t i = 0; i + 1 < hex.size(); ++i) {
      if (hex[i] == ' ') continue;
      if (!std::isxdigit(static_cast<unsigned char>(hex[i])) || !std::isxdigit(static_cast<unsigned char>(hex[i + 1])))
        break;
      bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
      ++i;
    }
  }
  flush();
  return names;
}

// The __imp_ symbols of an import library: what callers link against.
std::set<std::string> ImportSymbols(const std::string& library) {
  CommandResult run = RunCommand("i686-w64-mingw32-nm " + ShellQuote(library) + " 2>/dev/null");
  std::set<std::string> symbols;
  for (const std::string& line : SplitLines(run.output)) {
    size_t at = line.find(" I __imp_");
    if (at != std::string::npos) symbols.insert(line.substr(at + 3));
  }
  return symbols;
}

TEST(DefFileDlltool, EveryExportIsImportedUnderItsOwnName) {
  if (!HaveTool(kDlltool)) GTEST_SKIP() << kDlltool << " is not installed";
  const std::vector<DefExport> exports = {
      {"Sleep", 1, Kind::kCode, 4, ""},
      {"GetLastError", 2, Kind::kCode, 0, ""},
      {"Table", 3, Kind::kData, 0, ""},
      {"Moved", 4, Kind::kForwarder, 0, "NTDLL.RtlMoved"},
      {"ByOrdinal", 5, Kind::kForwarder, 0, "other.#12"},
      {"ApiSet", 6, Kind::kForwarder, 0, "api-ms-win-core-file-l1-1-0.CreateFileW"},
      {"Decorated@8", 7, Kind::kCode, 8, ""},
      {"_MsStyle@12", 8, Kind::kCode, 12, ""},
      {"@Fast@12", 9, Kind::kCode, 4, ""},
      {"?f1@A@@QAEHH@Z", 10, Kind::kCode, 4, ""},
      {"_ZN1A2f1Ei", 11, Kind::kCode, 4, ""},
      {"odd@123", 12, Kind::kCode, 0, ""},
      {"DATA", 13, Kind::kCode, 8, ""},
      {"EXPORTS", 14, Kind::kCode, 0, ""},
      {"with space", 15, Kind::kCode, 4, ""},
      {"a.b", 16, Kind::kCode, 8, ""},
      {"a-b:c<d>", 17, Kind::kCode, 0, ""},
      {"\xc3\xa9t\xc3\xa9", 18, Kind::kCode, 4, ""},
      {"quote\"inside", 19, Kind::kCode, 0, ""},
      {"Sleep", 20, Kind::kCode, 4, ""},
      {"NoOrdinal", 0, Kind::kCode, 4, ""},
      // C++ names, each after a comment with its text (quotes, '=', ';' and '&' included).
      {"??4Shape@geometry@@QAEAAV01@ABV01@@Z", 21, Kind::kCode, 4, ""},
      {"??_C@_05ABCDEF@a?$CCb?$DL?$AA@", 22, Kind::kData, 0, ""},
      {"_ZN1AplERKS_", 23, Kind::kCode, 4, ""},
  };
  TempFolder folder;
  ASSERT_TRUE(folder.Ok());
  const std::string def = folder.Path("odd.def");
  const std::string library = folder.Path("libodd.a");
  ASSERT_TRUE(WriteFile(def, WriteDefFile("odd names.dll", exports, false)));
  EXPECT_EQ(MakeImportLibrary(def, library), "") << WriteDefFile("odd names.dll", exports, false);

  std::set<std::string> expectedNames;
  for (const DefExport& e : exports) {
    if (e.name.find('"') == std::string::npos) expectedNames.insert(e.name);
  }
  EXPECT_EQ(ImportedNames(library), expectedNames);

  // What a C caller of each function links against: _Name@N for stdcall
  // (dlltool adds the underscore), the name itself for C++ and fastcall.
  std::set<std::string> symbols = ImportSymbols(library);
  for (const char* symbol :
       {"__imp__Sleep@4", "__imp__GetLastError", "__imp__Table", "__imp__Moved", "__imp__Decorated@8",
        "__imp__MsStyle@12", "__imp_@Fast@12", "__imp_?f1@A@@QAEHH@Z", "__imp___ZN1A2f1Ei", "__imp__DATA@8",
        "__imp__with space@4", "__imp__a.b@8", "__imp__NoOrdinal@4", "__imp__GetLastError@0", "__imp__EXPORTS@0",
        "__imp_??4Shape@geometry@@QAEAAV01@ABV01@@Z", "__imp___ZN1AplERKS_"}) {
    EXPECT_TRUE(symbols.count(symbol)) << symbol;
  }
}

// roundtrip.dll: each export with the bytes its function pops, as its source says.
struct RoundTripExport {
  const char* name;
  Kind kind;
  int32_t stackBytes;
};

const RoundTripExport kRoundTrip[] = {
    {"Args0", Kind::kCode, 0},        {"Args1", Kind::kCode, 4},       {"Args2", Kind::kCode, 8},
    {"Args3", Kind::kCode, 12},       {"Args7", Kind::kCode, 28},      {"Args12", Kind::kCode, 48},
    {"TakesDouble", Kind::kCode, 12}, {"TakesInt64", Kind::kCode, 12}, {"TakesTriple", Kind::kCode, 12},
    {"NAME", Kind::kCode, 8},         {"CdeclSum", Kind::kCode, 0},    {"Counter", Kind::kData, 0},
};

// The export ordinals of a DLL by name, from objdump's export tables: Base plus the address-table index.
std::map<std::string, uint32_t> ExportOrdinals(const std::string& dll) {
  CommandResult run = RunCommand(std::string(kMingwObjdump) + " -p " + ShellQuote(dll));
  std::map<std::string, uint32_t> ordinals;
  uint32_t base = 0;
  bool inNames = false;
  for (const std::string& line : SplitLines(run.output)) {
    size_t at = line.find("Ordinal Base ");
    if (line.rfind("Export Address Table -- Ordinal Base ", 0) == 0) base = std::stoul(line.substr(at + 13));
    if (line.rfind("[Ordinal/Name Pointer] Table", 0) == 0) {
      inNames = true;
      continue;
    }
    if (!inNames) continue;
    size_t open = line.find('['), close = line.find("] ");
    if (open == std::string::npos || close == std::string::npos) break;
    ordinals[line.substr(close + 2)] = base + std::stoul(line.substr(open + 1, close - open - 1));
  }
  return ordinals;
}

class DefRoundTrip : public CompiledSuite<DefRoundTrip> {
 protected:
  static void SetUpTestSuite() {
    for (const char* tool : {kMingwGcc, kDlltool, kMingwObjdump}) {
      if (!HaveTool(tool)) {
        skipReason_ = std::string(tool) + " is not installed";
        return;
      }
    }
    if (!MakeFolder()) return;
    buildError_ = CompileDll(folder_->Path("roundtrip.dll"), {CompiledSource("roundtrip.c")}, "-O2 -Wl,--kill-at");
    if (!buildError_.empty()) return;
    ordinals_ = ExportOrdinals(folder_->Path("roundtrip.dll"));
  }
  void SetUp() override {
    CompiledSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(ordinals_.size(), std::size(kRoundTrip));
  }

  // The .def entries, with `wrongName` given `wrongBytes` instead of its true count.
  static std::vector<DefExport> Entries(const std::string& wrongName = "", int32_t wrongBytes = 0) {
    std::vector<DefExport> entries;
    for (const RoundTripExport& e : kRoundTrip) {
      entries.push_back({e.name, ordinals_[e.name], e.kind, e.name == wrongName ? wrongBytes : e.stackBytes, ""});
    }
    return entries;
  }

  // Writes `entries` as NAME.def, makes libNAME.a and links the caller as NAME.exe; the linker's result.
  static CommandResult BuildCaller(const std::string& name, const std::vector<DefExport>& entries) {
    return BuildCallerFromDef(name, WriteDefFile("roundtrip.dll", entries, false));
  }
  static CommandResult BuildCallerFromDef(const std::string& name, const std::string& text) {
    const std::string def = folder_->Path(name + ".def");
    if (!WriteFile(def, text)) return {-1, "cannot write " + def};
    std::string messages = MakeImportLibrary(def, folder_->Path("lib" + name + ".a"));
    if (!messages.empty()) return {-1, messages};
    return RunCommand(std::string(kMingwGcc) + " -O2 -o " + ShellQuote(folder_->Path(name + ".exe")) + " " +
                      ShellQuote(CompiledSource("roundtrip_caller.c")) + " -L" + ShellQuote(folder_->Path()) + " -l" +
                      name + " 2>&1");
  }

  static inline std::map<std::string, uint32_t> ordinals_;
};

TEST_F(DefRoundTrip, TheImportLibraryLinksTheCallerAndAWrongSizeDoesNot) {
  CommandResult good = BuildCaller("roundtrip", Entries());
  EXPECT_EQ(good.status, 0) << good.output;

  // One slot too few, one too many, a cdecl function given a size: each breaks the link on that name.
  const std::pair<const char*, int32_t> wrongs[] = {{"Args3", 8}, {"Args12", 52}, {"CdeclSum", 12}, {"Args0", 4}};
  for (const auto& [name, bytes] : wrongs) {
    SCOPED_TRACE(name);
    CommandResult bad = BuildCaller("wrong", Entries(name, bytes));
    EXPECT_NE(bad.status, 0);
    EXPECT_NE(bad.output.find(std::string("undefined reference to `_imp__") + name), std::string::npos) << bad.output;
  }
}

// 32-bit Wine, with a prefix of its own beside the build (made once, about 10 s).
// The round trips run as test processes side by side and share the prefix: a
// test holds it, by a lock on a file beside it, from Prepare to End, so that
// none removes or makes the prefix while another runs a program in it.
class Wine32 {
 public:
  static constexpr const char* kLoader = "/usr/lib/wine/wine";

  // Empty when programs run; otherwise why not.
  static std::string Prepare() {
    if (!std::filesystem::exists(kLoader)) return std::string(kLoader) + " is missing (wine32:i386 is not installed)";
    const std::string prefix = Prefix();
    std::filesystem::create_directories(std::filesystem::path(prefix).parent_path());
    if (lock_ < 0) {
      lock_ = open((prefix + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
      if (lock_ >= 0) flock(lock_, LOCK_EX);
    }
    if (!std::filesystem::exists(prefix + "/.kestrivo-ready")) {
      std::filesystem::remove_all(prefix);
      RunCommand(Environment() + " env -u DISPLAY " + kLoader + " wineboot -i </dev/null >/dev/null 2>&1");
      RunCommand(Environment() + " /usr/lib/wine/wineserver -w </dev/null >/dev/null 2>&1");
      if (!std::filesystem::exists(prefix + "/system.reg")) {
        return "wineboot could not make the 32-bit prefix " + prefix;
      }
      WriteFile(prefix + "/.kestrivo-ready", "");
    }
    return "";
  }

  // Runs `exe` (its folder holds the DLLs it needs); its exit status and standard output.
  static CommandResult Run(const std::string& exe, const std::string& outputFile) {
    CommandResult run = RunCommand(Environment() + " env -u DISPLAY " + kLoader + " " + ShellQuote(exe) +
                                   " </dev/null >" + ShellQuote(outputFile) + " 2>/dev/null");
    std::ifstream file(outputFile, std::ios::binary);
    run.output.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return run;
  }

  // Waits for the prefix's wineserver to go, so that nothing of the test outlives it.
  // Then lets the next test have the prefix.
  static void End() {
    RunCommand(Environment() + " /usr/lib/wine/wineserver -w </dev/null >/dev/null 2>&1");
    if (lock_ >= 0) close(lock_);  // which lets the lock go
    lock_ = -1;
  }

 private:
  static inline int lock_ = -1;
  static std::string Prefix() {
    const char* chosen = getenv("KESTRIVO_WINE32_PREFIX");
    return chosen && *chosen ? chosen : KESTRIVO_WINE32_PREFIX;
  }
  static std::string Environment() {
    return "WINEPREFIX=" + ShellQuote(Prefix()) + " WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='";
  }
};

// kestrivo-dump --def of the --kill-at DLL, whose names tell nothing: the
// precise analysis finds every size, so its .def is the one written from the
// source's sizes, and the caller linked against it runs.
TEST_F(DefRoundTrip, KestrivoDumpWritesTheDefinitionTheSourceGives) {
  const CommandResult dump =
      RunCommand(std::string("'") + KESTRIVO_DUMP + "' --def " + ShellQuote(folder_->Path("roundtrip.dll")));
  ASSERT_EQ(dump.status, 0) << dump.output;
  // The same lines; the dump's come in name-table order.
  auto sortedLines = [](const std::string& text) {
    std::vector<std::string> lines = SplitLines(text);
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  EXPECT_EQ(sortedLines(dump.output), sortedLines(WriteDefFile("roundtrip.dll", Entries(), false)));
  const CommandResult link = BuildCallerFromDef("dumped", dump.output);
  EXPECT_EQ(link.status, 0) << link.output;
}

TEST_F(DefRoundTrip, EveryCallReturnsWhatItShouldUnder32BitWine) {
  // Linked against the .def that kestrivo-dump writes (checked above to be
  // the source's), so the run is the round trip a user makes.
  const CommandResult dump =
      RunCommand(std::string("'") + KESTRIVO_DUMP + "' --def " + ShellQuote(folder_->Path("roundtrip.dll")));
  ASSERT_EQ(dump.status, 0) << dump.output;
  CommandResult link = BuildCallerFromDef("roundtrip", dump.output);
  ASSERT_EQ(link.status, 0) << link.output;

  std::string whyNot = Wine32::Prepare();
  if (whyNot.empty()) {
    // A program that only exits with 42 tells whether 32-bit programs run here at all.
    const std::string probe = folder_->Path("probe.c");
    WriteFile(probe, "int main(void) { return 42; }\n");
    CommandResult built = RunCommand(std::string(kMingwGcc) + " -o " + ShellQuote(folder_->Path("probe.exe")) + " " +
                                     ShellQuote(probe) + " 2>&1");
    ASSERT_EQ(built.status, 0) << built.output;
    if (Wine32::Run(folder_->Path("probe.exe"), folder_->Path("probe.out")).status != 42) {
      whyNot = "32-bit Wine does not run programs on this machine (a program that exits with 42 did not)";
    }
  }
  if (!whyNot.empty()) {
    Wine32::End();
    GTEST_SKIP() << "the run under Wine is skipped: " << whyNot << "; the link was checked";
  }

  CommandResult run = Wine32::Run(folder_->Path("roundtrip.exe"), folder_->Path("roundtrip.out"));
  Wine32::End();
  std::string output = run.output;
  output.erase(std::remove(output.begin(), output.end(), '\r'), output.end());  // the console's line ends
  EXPECT_EQ(run.status, 0) << output;
  EXPECT_EQ(output, "roundtrip: 0 wrong\n");
}

// The same round trip on the Microsoft ABI: roundtrip_msvc.dll built with
// clang-cl and lld-link (no C runtime), its names undecorated; kestrivo-dump's
// .def through `llvm-dlltool -m i386 -k`, a caller built with clang-cl and
// linked by lld-link against that library, run under 32-bit Wine. Fastcall
// exports must come out as @Name@N, N counting ECX and EDX, or the caller
// does not link.
class MsvcRoundTrip : public CompiledSuite<MsvcRoundTrip> {
 protected:
  static void SetUpTestSuite() {
    const char* tools[] = {"clang-cl-14", "clang-14", "lld-link", "llvm-dlltool"};
    for (const char* tool : tools) {
      if (!HaveTool(tool)) {
        skipReason_ = std::string(tool) + " is not installed (Debian's clang, lld and llvm)";
        return;
      }
    }
    if (!MakeFolder()) return;
    const std::string target = " --target=i686-pc-windows-msvc";
    // clang-cl reads a path that starts with /w as an option: sources come after "--".
    Run(std::string("clang-14") + target + " -c -o " + ShellQuote(folder_->Path("runtime.obj")) + " " +
        ShellQuote(CompiledSource("msvc_runtime.S")));
    Run(std::string("clang-cl-14") + target + " /O2 /c /Fo" + ShellQuote(folder_->Path("dll.obj")) + " -- " +
        ShellQuote(CompiledSource("roundtrip_msvc.c")));
    Run("lld-link /dll /noentry /nodefaultlib /machine:x86 /safeseh:no /def:" +
        ShellQuote(CompiledSource("roundtrip_msvc.def")) + " /out:" + ShellQuote(folder_->Path("roundtrip_msvc.dll")) +
        " " + ShellQuote(folder_->Path("dll.obj")) + " " + ShellQuote(folder_->Path("runtime.obj")));
    Run(std::string("clang-cl-14") + target + " /O2 /c /Fo" + ShellQuote(folder_->Path("caller.obj")) + " -- " +
        ShellQuote(CompiledSource("roundtrip_msvc_caller.c")));
  }
  static void Run(const std::string& command) {
    if (!buildError_.empty()) return;
    CommandResult run = RunCommand(command + " 2>&1");
    if (run.status != 0) buildError_ = "failed: " + command + "\n" + run.output;
  }
  // Makes NAME.lib from the .def text and links the caller as NAME.exe; the linker's result.
  static CommandResult LinkCaller(const std::string& name, const std::string& def) {
    if (!WriteFile(folder_->Path(name + ".def"), def)) return {-1, "cannot write " + name + ".def"};
    CommandResult lib = RunCommand("llvm-dlltool -m i386 -k -d " + ShellQuote(folder_->Path(name + ".def")) + " -l " +
                                   ShellQuote(folder_->Path(name + ".lib")) + " 2>&1");
    if (lib.status != 0) return lib;
    return RunCommand("lld-link /entry:Main /subsystem:console /nodefaultlib /machine:x86 /safeseh:no /out:" +
                      ShellQuote(folder_->Path(name + ".exe")) + " " + ShellQuote(folder_->Path("caller.obj")) + " " +
                      ShellQuote(folder_->Path(name + ".lib")) + " 2>&1");
  }
};

TEST_F(MsvcRoundTrip, JsonRowsWithPreciseCountsCarryTheConvention) {
  const CommandResult json = RunCommand(std::string("'") + KESTRIVO_DUMP + "' --precise --json " +
                                        ShellQuote(folder_->Path("roundtrip_msvc.dll")));
  ASSERT_EQ(json.status, 0) << json.output;
  const std::pair<const char*, const char*> expected[] = {
      {"MsArgs3", "\"args\":3,"},
      {"MsArgs3", "\"convention\":\"stdcall\"}"},
      {"MsCdeclSum", "\"args\":0,"},
      {"MsCdeclSum", "\"convention\":\"cdecl\"}"},
      {"MsFast4", "\"args\":2,"},
      {"MsFast4", "\"convention\":\"fastcall\"}"},
      {"MsFast64", "\"convention\":\"fastcall\"}"},
  };
  for (const auto& [name, text] : expected) {
    SCOPED_TRACE(name);
    const std::string key = std::string("\"name\":\"") + name + "\"";
    const size_t at = json.output.find(key);
    ASSERT_NE(at, std::string::npos) << json.output;
    const std::string line = json.output.substr(at, json.output.find('\n', at) - at);
    EXPECT_NE(line.find(text), std::string::npos) << line;
  }
  // Without --precise, no convention.
  const CommandResult quick =
      RunCommand(std::string("'") + KESTRIVO_DUMP + "' --json " + ShellQuote(folder_->Path("roundtrip_msvc.dll")));
  EXPECT_EQ(quick.output.find("convention"), std::string::npos);
}

TEST_F(MsvcRoundTrip, TheDefinitionLinksTheCallerAndEveryCallIsRightUnder32BitWine) {
  const CommandResult dump =
      RunCommand(std::string("'") + KESTRIVO_DUMP + "' --def " + ShellQuote(folder_->Path("roundtrip_msvc.dll")));
  ASSERT_EQ(dump.status, 0) << dump.output;
  for (const char* line : {"  MsArgs3@12 ", "  MsBig@8 ", "  MsDiv@16 ", "  MsTry@8 ", "  MsCdeclSum ", "  @MsFast2@8 ",
                           "  @MsFast4@16 ", "  @MsFast64@16 "})
    EXPECT_NE(dump.output.find(line), std::string::npos) << line << "\n" << dump.output;
  const CommandResult link = LinkCaller("roundtrip_msvc", dump.output);
  ASSERT_EQ(link.status, 0) << link.output;
  // The count without the registers, as a stdcall line: the caller's @MsFast4@16 is missing.
  std::string asStdcall = dump.output;
  asStdcall.replace(asStdcall.find("@MsFast4@16"), 11, "MsFast4@8");
  const CommandResult bad = LinkCaller("wrong", asStdcall);
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.output.find("@MsFast4@16"), std::string::npos) << bad.output;

  std::string whyNot = Wine32::Prepare();
  if (whyNot.empty()) {
    // A program that only exits with 42 tells whether 32-bit programs run here at all.
    WriteFile(folder_->Path("probe.c"), "int __cdecl Main(void) { return 42; }\n");
    Run("clang-cl-14 --target=i686-pc-windows-msvc /c /Fo" + ShellQuote(folder_->Path("probe.obj")) + " -- " +
        ShellQuote(folder_->Path("probe.c")));
    Run("lld-link /entry:Main /subsystem:console /nodefaultlib /machine:x86 /out:" +
        ShellQuote(folder_->Path("probe.exe")) + " " + ShellQuote(folder_->Path("probe.obj")));
    ASSERT_EQ(buildError_, "");
    if (Wine32::Run(folder_->Path("probe.exe"), folder_->Path("probe.out")).status != 42)
      whyNot = "32-bit Wine does not run programs on this machine (a program that exits with 42 did not)";
  }
  if (!whyNot.empty()) {
    Wine32::End();
    GTEST_SKIP() << "the run under Wine is skipped: " << whyNot << "; the link was checked";
  }
  // No C runtime: the exit status has a bit per wrong call.
  const CommandResult run = Wine32::Run(folder_->Path("roundtrip_msvc.exe"), folder_->Path("roundtrip_msvc.out"));
  Wine32::End();
  EXPECT_EQ(run.status, 0);
}

}  // namespace
}  // namespace kestrivo::test

#endif  // _WIN32
