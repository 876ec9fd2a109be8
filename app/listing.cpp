#include "app/listing.h"

#include "app/app_state.h"
#include "argcount/stack_args.h"

namespace kestrivo {
namespace {

// Passes the walk's questions on to an estimator, and keeps the file the walk
// mapped, from which the view makes its rows' texts.
class KeepingFile final : public ArgEstimator {
 public:
  explicit KeepingFile(ArgEstimator& estimator) : estimator_(estimator) {}

  void BeginListing(std::shared_ptr<const FileMap> file, std::string_view path) override {
    file_ = file;
    estimator_.BeginListing(std::move(file), path);
  }
  int32_t EstimateStackArgs(std::string_view fileName, std::string_view exportName, uint32_t nameIndex) override {
    return estimator_.EstimateStackArgs(fileName, exportName, nameIndex);
  }
  std::shared_ptr<const FileMap> File() const { return file_; }

 private:
  ArgEstimator& estimator_;
  std::shared_ptr<const FileMap> file_;
};

}  // namespace

void ListFile(const std::string& path, ListViewExports& view, bool precise) {
  // The precise estimator is not in the engine yet: both modes list with the quick one.
  (void)precise;
  QuickArgEstimator estimator;
  KeepingFile keeping(estimator);
  ListExports(path, view, SharedImageState(), &keeping);
  view.KeepRowsOf(keeping.File(), SharedImageState());
}

std::string DefinitionTextFor(const std::string& path, bool precise) {
  // Not written yet: argcount/def_file.h writes the text once the listing's
  // rows are turned into its exports.
  (void)path;
  (void)precise;
  return {};
}

}  // namespace kestrivo
