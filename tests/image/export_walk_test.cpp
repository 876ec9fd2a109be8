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

// A damaged file is not reported as a healthy one: an export directory beyond
// the end of a file cut short is not "no export table", and a name count the
// file cannot hold is kept beside the rows the walk took.
TEST(ExportWalk, DamageIsToldApartFromWhatAHealthyFileLacks) {
  const std::vector<uint8_t> ret = {0xC3};
  const struct Case {
    const char* what;
    void (*damage)(BuiltDll&);
    ListingOutcome::Result result;
    bool outsideFile;
    int64_t namesClaimed;
  } cases[] = {
      {"healthy", [](BuiltDll&) {}, ListingOutcome::kListed, false, 0},
      {"no export entry", [](BuiltDll& d) { d.Put32(d.exportEntry + 4, 0); }, ListingOutcome::kNoExportTable, false, 0},
      {"cut inside the export directory", [](BuiltDll& d) { d.bytes.resize(d.exportDirectory + 16); },
       ListingOutcome::kNoExportTable, true, 0},
      {"cut before the export directory", [](BuiltDll& d) { d.bytes.resize(d.exportDirectory); },
       ListingOutcome::kNoExportTable, true, 0},
      {"a name count beyond the file", [](BuiltDll& d) { d.Put32(d.exportDirectory + kExpNumberOfNames, 0x01000000); },
       ListingOutcome::kListed, false, 0x01000000},
      {"a name count the file can hold", [](BuiltDll& d) { d.Put32(d.exportDirectory + kExpNumberOfNames, 1); },
       ListingOutcome::kListed, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BuiltDll dll = SimpleDll({{"One", ret}, {"Two", ret}});
    c.damage(dll);
    RecordingView view;
    ImageState state;
    ImageFile file = ImageFile::FromMap(FileMap::Borrow(dll.bytes));
    const ListingOutcome outcome = ListExports(file, "C:\\damaged.dll", view, state, nullptr);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.exportTableOutsideFile, c.outsideFile);
    EXPECT_EQ(outcome.namesClaimed, c.namesClaimed);
    if (c.namesClaimed > 0) EXPECT_EQ(outcome.rows, static_cast<int>(dll.bytes.size() / 4));
  }
}

}  // namespace
}  // namespace kestrivo::test
