#pragma once
// The module-definition (.def) file of a listed DLL, from which `dlltool -k`
// or `lib` makes an import library: every named export in name-table order
// with its ordinal and what the precise analysis says it pops, data exports
// marked DATA, forwarders as `Name = MODULE.Target`.

#include <string>

#include "argcount/precise/precise_args.h"
#include "image/export_listing.h"

namespace kestrivo {

struct ModuleDefinition {
  ListingOutcome outcome;  // kListed when `text` holds the file's exports
  std::string text;
};

// Reads the file at `path` (UTF-8) and writes its .def text; `estimator` is
// the precise analysis, kept by the caller across files.
ModuleDefinition DefineModule(const std::string& path, PreciseArgEstimator& estimator);

}  // namespace kestrivo
