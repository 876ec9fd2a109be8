/*
 * Lists a file's exports into the view with either estimator, and gives a file's .def text only
 * when its listing succeeded.
 */
#include "app/listing.h"

#include "argcount/def/module_definition.h"
#include "argcount/quick/quick_estimate.h"

namespace kestrivo {
ListingOutcome ListFile(const std::string& path, ListViewExports& view, PreciseArgEstimator* precise) {
  view.Clear();
  ImageState state;
  // Built only when no precise estimator is given; it must outlive ListExports, since `estimator`
  // may point into it.
  std::optional<QuickArgEstimator> quick;
  if (precise == nullptr) quick.emplace();
  ArgEstimator* const estimator = precise != nullptr ? static_cast<ArgEstimator*>(precise) : &*quick;
  const ListingOutcome outcome = ListExports(path, view, state, estimator);
  view.ShowRows();
  return outcome;
}

std::string DefinitionTextFor(const std::string& path, PreciseArgEstimator& precise) {
  const ModuleDefinition definition = DefineModule(path, precise);
  return definition.outcome.result == ListingOutcome::kListed ? definition.text : std::string();
}

}  // namespace kestrivo
