#pragma once
// The quick argument estimate for the exports of one listed file: the number
// of 4-byte arguments a function pops on return, read from the first return
// instruction in 100-byte code windows from its address, 0 whenever it cannot be
// told. The listed file is laid out as an image of its own (never handed to
// the system loader); forwarded exports are followed to the DLLs they name.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "argcount/loader/first_entry_memo.h"
#include "argcount/loader/module_finder.h"
#include "argcount/loader/module_image.h"
#include "argcount/quick/code_window_search.h"
#include "image/arg_estimator.h"

namespace kestrivo {

class QuickArgEstimator final : public ArgEstimator {
 public:
  // `findModule` opens the DLLs that forwarders name; null: the listed file's
  // folder, then the system's 32-bit DLL folder.
  explicit QuickArgEstimator(ModuleFinder findModule = {});

  // Lays out the listed file; the size bound of the code window search is its size.
  void BeginListing(std::shared_ptr<const FileMap> file, std::string_view path) override;
  // The estimate for the name read from entry `nameIndex` of the listed file's
  // name table, found without searching all names when it can be.
  int32_t EstimateStackArgs(std::string_view fileName, std::string_view exportName, uint32_t nameIndex) override;
  // The estimate for the first entry with this name, as the loader finds it.
  int32_t EstimateStackArgs(std::string_view exportName);

 private:
  // An image with the estimates already made for its functions, by RVA.
  struct Module {
    std::unique_ptr<ModuleImage> image;
    std::unordered_map<uint32_t, int32_t> argsByRva;
  };
  Module* ModuleNamed(const std::string& moduleName);
  int32_t EstimateFrom(Module* module, ExportTarget target);

  ModuleFinder findModule_;
  ModuleFinder listingFinder_;  // findModule_, or the default for the listed file
  int64_t sizeBound_ = 0;
  Module listed_;
  std::map<std::string, Module> forwardTargets_;  // by lower-case file name
  CodeWindowMemo codeWindowMemo_;                 // shared by all estimates of the listing
  // The estimate of each of the listed file's first name-table entries, once
  // known: hostile tables repeat one name millions of times.
  FirstEntryMemo<int32_t> byFirstEntry_;
};

}  // namespace kestrivo
