#include "app/listing.h"

#include "app/app_state.h"

namespace kestrivo {

void ListFile(const std::string& path, ExportsView& view, bool precise) {
  // The precise estimator is not in the engine yet: both modes list with the quick one.
  (void)precise;
  ListExports(path, view, SharedImageState());
}

std::string DefinitionTextFor(const std::string& path, bool precise) {
  // The engine has no .def writer yet.
  (void)path;
  (void)precise;
  return {};
}

}  // namespace kestrivo
