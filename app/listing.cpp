#include "app/listing.h"

#include "app/app_state.h"
#include "argcount/stack_args.h"

namespace kestrivo {

void ListFile(const std::string& path, ExportsView& view, bool precise) {
  // The precise estimator is not in the engine yet: both modes list with the quick one.
  (void)precise;
  QuickArgEstimator estimator;
  ListExports(path, view, SharedImageState(), &estimator);
}

std::string DefinitionTextFor(const std::string& path, bool precise) {
  // Not written yet: argcount/def_file.h writes the text once the listing's
  // rows are turned into its exports.
  (void)path;
  (void)precise;
  return {};
}

}  // namespace kestrivo
