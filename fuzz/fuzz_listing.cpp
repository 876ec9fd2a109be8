// The whole listing of a file given as bytes: headers, export walk, argument
// estimates over the file's loader-style image, and forwarders that lead to an
// in-memory folder holding a.dll and b.dll (and the listed file itself).
// Checks every row as it arrives, and that the estimates (quick or precise)
// leave the other columns alone.

#include <cstddef>
#include <cstdint>

#include "argcount/precise/precise_args.h"
#include "argcount/quick/quick_estimate.h"
#include "dll_folder.h"
#include "fuzz_support.h"

using namespace kestrivo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto parts = fuzz::SplitListingInput(data, size);
  const std::span<const uint8_t> listed = parts[0];

  test::DllFolder folder;
  const char* const names[] = {"listed.dll", "a.dll", "b.dll"};
  for (size_t k = 0; k < parts.size(); ++k) folder.files[names[k]].assign(parts[k].begin(), parts[k].end());
  QuickArgEstimator quick(folder.Finder());

  const std::string path = "C:\\fuzz\\listed.dll";
  ImageState state;
  fuzz::CheckingView withArgs;
  ImageFile file = ImageFile::FromMap(FileMap::Borrow(listed));
  const ListingOutcome outcome = ListExports(file, path, withArgs, state, &quick);
  if (outcome.result == ListingOutcome::kCannotOpen) fuzz::Fail("open file told as unreadable");
  if (outcome.rows != static_cast<int>(withArgs.rows.size())) fuzz::Fail("row count told wrong");
  if (withArgs.rows.size() > listed.size() / 4) fuzz::Fail("more rows than the file has dwords");

  // The walk without estimates, on a state left over from the last file (as in
  // the program, where nothing is cleared between files): same rows, same texts.
  fuzz::CheckingView withoutArgs;
  ImageFile again = ImageFile::FromMap(FileMap::Borrow(listed));
  ListExports(again, path, withoutArgs, state, nullptr);
  if (withoutArgs.rows.size() != withArgs.rows.size()) fuzz::Fail("row count depends on the estimates");
  for (size_t i = 0; i < withArgs.rows.size(); ++i) {
    const ExportRow& a = withArgs.rows[i];
    const ExportRow& b = withoutArgs.rows[i];
    if (a.ordinal != b.ordinal || a.name != b.name || a.rva != b.rva || a.offset != b.offset || !b.args.empty())
      fuzz::Fail("columns depend on the estimates", std::to_string(i));
  }

  // The precise analysis (no folders to find other DLLs in): the same rows,
  // and every count one that a return instruction can pop.
  PreciseArgEstimator precise(std::vector<std::string>{});
  fuzz::CheckingView withPrecise;
  ImageFile third = ImageFile::FromMap(FileMap::Borrow(listed));
  ListExports(third, path, withPrecise, state, &precise);
  if (withPrecise.rows.size() != withArgs.rows.size()) fuzz::Fail("row count depends on the precise analysis");
  for (size_t i = 0; i < withArgs.rows.size(); ++i) {
    if (withPrecise.rows[i].name != withArgs.rows[i].name || withPrecise.rows[i].offset != withArgs.rows[i].offset)
      fuzz::Fail("columns depend on the precise analysis", std::to_string(i));
  }
  return 0;
}
