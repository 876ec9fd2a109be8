// The listings of real DLLs, argument column included, against reference files
// made by an independent implementation on the original disassembler.

#include <gtest/gtest.h>

#include <filesystem>

#include "listing_helpers.h"

namespace kestrivo::test {
namespace {

// Parameterised by the file name of a MinGW runtime DLL. The same name picks the reference file
// under reference/mingw-dlls.
class ReferenceListing : public ::testing::TestWithParam<const char*> {};

TEST_P(ReferenceListing, MatchesEveryRow) {
  const std::string name = GetParam();
  const std::string dll = MingwRuntimeDll(name);
  const std::string expected =
      ReadWholeFile(std::string(KESTRIVO_TEST_DATA) + "/reference/mingw-dlls/" + name + ".tsv");
  // An empty string here means the reference file is absent or empty, and the comparison would
  // prove nothing.
  ASSERT_FALSE(expected.empty());

  RecordingView view;
  ImageState state;
  QuickArgEstimator quick;
  const ListingOutcome outcome = ListExports(dll, view, state, &quick);
  ASSERT_NE(outcome.result, ListingOutcome::kCannotOpen)
      << dll << " could not be opened (is g++-mingw-w64-i686-win32 installed?)";

  // Compare line by line so that a failure names the rows that differ.
  std::istringstream want(expected), got(view.Tsv());
  std::string a, b;
  int line = 0, differing = 0;
  // Missing rows compare as "<missing>". Every differing row is counted, but only the first ten
  // are reported.
  while (std::getline(want, a)) {
    ++line;
    if (!std::getline(got, b)) b = "<missing>";
    if (a != b && ++differing <= 10) ADD_FAILURE() << name << " line " << line << "\n want: " << a << "\n  got: " << b;
  }
  EXPECT_FALSE(std::getline(got, b)) << "extra rows after line " << line;
  EXPECT_EQ(differing, 0);
  // The outcome's row count must match the reference's line count, not only the text.
  EXPECT_EQ(outcome.rows, line);
}

INSTANTIATE_TEST_SUITE_P(MingwRuntime, ReferenceListing,
                         ::testing::Values("libatomic-1.dll", "libgcc_s_dw2-1.dll", "libgfortran-5.dll",
                                           "libgomp-1.dll", "libobjc-4.dll", "libquadmath-0.dll", "libssp-0.dll",
                                           "libstdc++-6.dll"),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so
                           // "libstdc++-6.dll" becomes "libstdc___6_dll".
                           std::string n = info.param;
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

}  // namespace
}  // namespace kestrivo::test
