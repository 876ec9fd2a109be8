// The precise analysis on real compiler output: precise.dll and the DLL it
// imports from, compiled at run time at -O0, -O2 and -Os and linked with
// --kill-at, so that no name tells its size. The expected answers come from
// the calling conventions in tests/data/compiled/precise.c, not from the
// engine. ExitProcess is found in Wine's 32-bit kernel32.dll.

#ifndef _WIN32

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "argcount/precise/precise_args.h"
#include "listing_helpers.h"
#include "mingw_tools.h"

namespace kestrivo::test {
namespace {

const char* const kOptimisations[] = {"-O0", "-O2", "-Os"};
const char* const kWineI386 = "/usr/lib/i386-linux-gnu/wine/i386-windows";
constexpr const char* kMingwDlltool = "i686-w64-mingw32-dlltool";

class PreciseCompiled : public CompiledSuite<PreciseCompiled> {
 protected:
  static void SetUpTestSuite() {
    if (!HaveTool(kMingwGcc) || !HaveTool(kMingwDlltool)) {
      skipReason_ = "the MinGW cross compiler is not installed";
      return;
    }
    if (!std::filesystem::exists(std::string(kWineI386) + "/kernel32.dll")) {
      skipReason_ = "Wine's 32-bit DLLs (wine32) are not installed";
      return;
    }
    if (!MakeFolder()) return;
    // Import libraries for the helper DLL and for an API set contract.
    const std::string implib = folder_->Path("libprecise_helper.a"), apiset = folder_->Path("libprecise_apiset.a");
    for (const auto& [def, lib] : {std::pair{CompiledSource("precise_helper.def"), implib},
                                   std::pair{CompiledSource("precise_apiset.def"), apiset}}) {
      CommandResult dlltool =
          RunCommand(std::string(kMingwDlltool) + " -k -d " + ShellQuote(def) + " -l " + ShellQuote(lib) + " 2>&1");
      if (dlltool.status != 0) {
        buildError_ = "dlltool failed: " + dlltool.output;
        return;
      }
    }
    for (const char* optimisation : kOptimisations) {
      const std::string dir = Folder(optimisation);
      std::filesystem::create_directory(dir);
      const std::string flags = std::string(optimisation) + " -Wl,--kill-at";
      buildError_ += CompileDll(dir + "/precise_helper.dll", {CompiledSource("precise_helper.c")}, flags);
      buildError_ += CompileDll(dir + "/precise.dll", {CompiledSource("precise.c"), implib, apiset}, flags);
    }
  }

  static std::string Folder(const std::string& optimisation) { return folder_->Path(optimisation.substr(1)); }
};

struct Expected {
  PreciseAnswer::Kind kind;
  int32_t slots;
  bool returns = true;
};

const std::map<std::string, Expected> kExpected = {
    {"Ints1", {PreciseAnswer::Kind::kCode, 1}},
    {"Ints2", {PreciseAnswer::Kind::kCode, 2}},
    {"Ints3", {PreciseAnswer::Kind::kCode, 3}},
    {"Ints4", {PreciseAnswer::Kind::kCode, 4}},
    {"Ints5", {PreciseAnswer::Kind::kCode, 5}},
    {"Ints6", {PreciseAnswer::Kind::kCode, 6}},
    {"Ints7", {PreciseAnswer::Kind::kCode, 7}},
    {"Ints8", {PreciseAnswer::Kind::kCode, 8}},
    {"Ints9", {PreciseAnswer::Kind::kCode, 9}},
    {"Ints10", {PreciseAnswer::Kind::kCode, 10}},
    {"Ints11", {PreciseAnswer::Kind::kCode, 11}},
    {"Ints12", {PreciseAnswer::Kind::kCode, 12}},
    {"OneDouble", {PreciseAnswer::Kind::kCode, 2}},
    {"TwoDoubles", {PreciseAnswer::Kind::kCode, 4}},
    {"IntDoubleInt", {PreciseAnswer::Kind::kCode, 4}},
    {"TakesTriple", {PreciseAnswer::Kind::kCode, 3}},
    {"TakesSixAndInt", {PreciseAnswer::Kind::kCode, 7}},
    {"MakesTriple", {PreciseAnswer::Kind::kCode, 2}},  // the hidden result pointer and the int
    {"CdeclSum", {PreciseAnswer::Kind::kCode, 0}},
    {"CdeclVarargs", {PreciseAnswer::Kind::kCode, 0}},
    {"FastTwo", {PreciseAnswer::Kind::kCode, 0}},
    {"FastFour", {PreciseAnswer::Kind::kCode, 2}},
    {"Relay5", {PreciseAnswer::Kind::kCode, 5}},
    {"CallsHelperTwice", {PreciseAnswer::Kind::kCode, 2}},
    {"RelayCdecl", {PreciseAnswer::Kind::kCode, 4}},
    {"ThunkHelper5", {PreciseAnswer::Kind::kCode, 5}},
    {"ThunkSleepEx", {PreciseAnswer::Kind::kCode, 2}},  // kernelbase.dll, through Wine's apisetschema.dll
    {"TailToLocal", {PreciseAnswer::Kind::kCode, 3}},
    {"TailJumpThree", {PreciseAnswer::Kind::kCode, 3}},
    {"ManyReturns", {PreciseAnswer::Kind::kCode, 4}},
    {"Switch3", {PreciseAnswer::Kind::kCode, 3}},
    {"ExitsOnNegative", {PreciseAnswer::Kind::kCode, 2}},
    {"FailsOnZero", {PreciseAnswer::Kind::kCode, 3}},
    {"NeverReturns", {PreciseAnswer::Kind::kCode, 2, false}},
    {"DataTable", {PreciseAnswer::Kind::kData, 0}},
    {"DataText", {PreciseAnswer::Kind::kData, 0}},
};

std::set<std::string> ExportNames(const std::string& path) {
  RecordingView view;
  ImageState state;
  ListExports(path, view, state, nullptr);
  std::set<std::string> names;
  for (const ExportRow& row : view.rows) names.insert(row.name);
  return names;
}

TEST_F(PreciseCompiled, EveryExportGetsTheSizeItsCallingConventionPops) {
  // One estimator for all three builds, as kestrivo-dump keeps one for a run:
  // its results per (module, address) must not leak from one file to the next.
  PreciseArgEstimator estimator({kWineI386});
  for (const char* optimisation : kOptimisations) {
    SCOPED_TRACE(optimisation);
    const std::string path = Folder(optimisation) + "/precise.dll";
    std::set<std::string> expectedNames;
    for (const auto& [name, expected] : kExpected) expectedNames.insert(name);
    EXPECT_EQ(ExportNames(path), expectedNames);

    estimator.BeginListing(FileMap::Open(path), path);
    for (const auto& [name, expected] : kExpected) {
      SCOPED_TRACE(name);
      const PreciseAnswer answer = estimator.Answer(name);
      EXPECT_EQ(answer.kind, expected.kind);
      EXPECT_EQ(answer.stackBytes, 4 * expected.slots);
      EXPECT_EQ(answer.returns, expected.returns);
      EXPECT_EQ(estimator.EstimateStackArgs("precise.dll", name, 0), expected.slots);
    }
  }
}

TEST_F(PreciseCompiled, AnalysesOfOtherDllsAreKeptFromOneListingToTheNext) {
  // The second listing of the same file walks its own code again (it may
  // have changed on disk), but none of the imported DLLs' code.
  PreciseArgEstimator estimator({kWineI386});
  const std::string path = Folder("-O2") + "/precise.dll";
  uint64_t decoded[3] = {estimator.InstructionsDecoded()};
  for (int listing = 1; listing <= 2; ++listing) {
    estimator.BeginListing(FileMap::Open(path), path);
    for (const auto& [name, expected] : kExpected) EXPECT_EQ(estimator.Answer(name).stackBytes, 4 * expected.slots);
    decoded[listing] = estimator.InstructionsDecoded();
  }
  EXPECT_LT(decoded[2] - decoded[1], decoded[1] - decoded[0]);
}

TEST_F(PreciseCompiled, ImportsThatCannotBeFoundLeaveTheirCallersUnknownOrLikely) {
  // Copied alone, without its helper and without system folders: the thunk
  // into the helper cannot be told, while functions of its own still can.
  TempFolder alone;
  ASSERT_TRUE(alone.Ok());
  std::filesystem::copy_file(Folder("-O2") + "/precise.dll", alone.Path("precise.dll"));
  PreciseArgEstimator estimator(std::vector<std::string>{});
  estimator.BeginListing(FileMap::Open(alone.Path("precise.dll")), alone.Path("precise.dll"));
  EXPECT_EQ(estimator.Answer("ThunkHelper5").kind, PreciseAnswer::Kind::kUnknown);
  EXPECT_EQ(estimator.Answer("Ints7").stackBytes, 28);
  EXPECT_EQ(estimator.Answer("CallsHelperTwice").stackBytes, 8);
}

TEST(ApiSetSchema, ContractNamesMapToTheirHostThroughWinesSchema) {
  const std::string schema = std::string(kWineI386) + "/apisetschema.dll";
  if (!std::filesystem::exists(schema)) GTEST_SKIP() << "Wine's 32-bit DLLs (wine32) are not installed";
  const std::unique_ptr<ModuleImage> image = ModuleImage::Load(FileMap::Open(schema));
  ASSERT_NE(image, nullptr);
  const ApiSetSchema apiSets(image.get());
  // Case and ".dll" do not matter, nor the version after the last '-'.
  EXPECT_EQ(apiSets.HostOf("api-ms-win-core-synch-l1-2-0.dll"), "kernelbase.dll");
  EXPECT_EQ(apiSets.HostOf("API-MS-WIN-CORE-SYNCH-L1-1-0"), "kernelbase.dll");
  EXPECT_EQ(apiSets.HostOf("ext-ms-win-gdi-draw-l1-1-0.dll"), "gdi32.dll");
  EXPECT_EQ(apiSets.HostOf("api-ms-win-no-such-contract-l1-1-0.dll"), "");
  EXPECT_EQ(apiSets.HostOf("kernel32.dll"), "");
  EXPECT_EQ(ApiSetSchema(nullptr).HostOf("api-ms-win-core-synch-l1-2-0.dll"), "");
}

}  // namespace
}  // namespace kestrivo::test

#endif  // _WIN32
