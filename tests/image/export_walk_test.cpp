// The export walk and the estimator its caller hands it: what the walk asks,
// in which order, and what it does with the answers. No estimator of argcount/
// takes part; a recording one stands in.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/export_listing.h"
#include "pe_fixture.h"
#include "recording_view.h"

namespace kestrivo::test {
namespace {

class RecordingEstimator final : public ArgEstimator {
 public:
  struct Question {
    std::string fileName, exportName;
    uint32_t nameIndex;
  };
  std::vector<std::string> listings;  // the paths BeginListing was given
  std::vector<Question> questions;
  uint64_t mappedSize = 0;

  void BeginListing(std::shared_ptr<const FileMap> file, std::string_view path) override {
    listings.emplace_back(path);
    mappedSize = file ? file->Size() : 0;
  }
  int32_t EstimateStackArgs(std::string_view fileName, std::string_view exportName, uint32_t nameIndex) override {
    questions.push_back({std::string(fileName), std::string(exportName), nameIndex});
    return static_cast<int32_t>(questions.size()) * 10 - 1;  // 9, 19, 29, ...
  }
};

RecordingView List(const BuiltDll& dll, ArgEstimator* estimator, const std::string& path) {
  RecordingView view;
  ImageState state;
  ImageFile file = ImageFile::FromMap(FileMap::Borrow(dll.bytes));
  ListExports(file, path, view, state, estimator);
  return view;
}

TEST(ExportWalk, AsksTheEstimatorOncePerRowWithTheFileNameAndTheEntry) {
  // Name-table order differs from the functions' order; one function has two names.
  FixtureDll spec;
  spec.functions = {{{0xC3}}, {{0xC3}}};
  spec.names = {{"Beta", 1}, {"Alpha", 0}, {"Gamma", 1}};
  const BuiltDll dll = BuildDll(spec);
  RecordingEstimator estimator;
  const RecordingView view = List(dll, &estimator, "C:\\Some Folder\\my lib.dll");

  EXPECT_EQ(estimator.listings, std::vector<std::string>{"C:\\Some Folder\\my lib.dll"});
  EXPECT_EQ(estimator.mappedSize, dll.bytes.size());
  ASSERT_EQ(estimator.questions.size(), 3u);
  const char* names[] = {"Beta", "Alpha", "Gamma"};
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(estimator.questions[i].fileName, "my lib.dll");
    EXPECT_EQ(estimator.questions[i].exportName, names[i]);
    EXPECT_EQ(estimator.questions[i].nameIndex, i);
  }
  // Its answers fill column 2 in decimal; the other columns are the walk's own.
  ASSERT_EQ(view.rows.size(), 3u);
  EXPECT_EQ(view.rows[0].args, "9");
  EXPECT_EQ(view.rows[2].args, "29");
  EXPECT_EQ(view.rows[0].ordinal, "0002");
  EXPECT_EQ(view.rows[2].rva, view.rows[0].rva);
}

TEST(ExportWalk, WithoutAnEstimatorTheColumnStaysEmptyAndNothingIsAsked) {
  const BuiltDll dll = SimpleDll({{"f", {0xC3}}, {"g", {0xC3}}});
  const RecordingView view = List(dll, nullptr, "C:\\fixture.dll");
  ASSERT_EQ(view.rows.size(), 2u);
  EXPECT_EQ(view.rows[0].args, "");
  EXPECT_EQ(view.rows[1].name, "g");
}

TEST(ExportWalk, AFileWithoutNamesNeverBeginsAListing) {
  FixtureDll ordinalsOnly;
  ordinalsOnly.functions = {{{0xC3}}};
  RecordingEstimator estimator;
  RecordingView view = List(BuildDll(ordinalsOnly), &estimator, "C:\\ordinals.dll");
  EXPECT_TRUE(view.rows.empty());
  EXPECT_TRUE(estimator.listings.empty());

  const std::vector<uint8_t> text = {'n', 'o', 't', ' ', 'P', 'E'};
  ImageState state;
  ImageFile file = ImageFile::FromMap(FileMap::Borrow(text));
  const ListingOutcome outcome = ListExports(file, "C:\\notes.txt", view, state, &estimator);
  EXPECT_EQ(outcome.result, ListingOutcome::kNotPeImage);
  EXPECT_TRUE(estimator.listings.empty());
  EXPECT_TRUE(estimator.questions.empty());
}

}  // namespace
}  // namespace kestrivo::test
