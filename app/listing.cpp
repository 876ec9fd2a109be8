#include "app/listing.h"

#include "app/app_state.h"
#include "argcount/def/module_definition.h"
#include "argcount/quick/quick_estimate.h"

namespace kestrivo {
namespace {

// Passes the walk's questions on to an estimator and, as the walk reads each
// row, lets the view keep the row too (ListViewExports::KeepFile, KeepRow).
class RowKeeper final : public ArgEstimator {
 public:
  RowKeeper(ArgEstimator& estimator, ListViewExports& view, const ImageState& state)
      : estimator_(estimator), view_(view), state_(state) {}

  void BeginListing(std::shared_ptr<const FileMap> file, std::string_view path) override {
    view_.KeepFile(file, state_);
    estimator_.BeginListing(std::move(file), path);
  }
  int32_t EstimateStackArgs(std::string_view fileName, std::string_view exportName, uint32_t nameIndex) override {
    view_.KeepRow(nameIndex);
    return estimator_.EstimateStackArgs(fileName, exportName, nameIndex);
  }

 private:
  ArgEstimator& estimator_;
  ListViewExports& view_;
  const ImageState& state_;
};

}  // namespace

ListingOutcome ListFile(const std::string& path, ListViewExports& view, PreciseArgEstimator* precise) {
  QuickArgEstimator quick;
  ArgEstimator& estimator = precise != nullptr ? static_cast<ArgEstimator&>(*precise) : quick;
  RowKeeper keeper(estimator, view, SharedImageState());
  return ListExports(path, view, SharedImageState(), &keeper);
}

std::string DefinitionTextFor(const std::string& path, PreciseArgEstimator& precise) {
  const ModuleDefinition definition = DefineModule(path, precise);
  return definition.outcome.result == ListingOutcome::kListed ? definition.text : std::string();
}

}  // namespace kestrivo
