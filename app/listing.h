#pragma once
// What the window asks of the engine: a file's rows with the quick or the
// precise argument counts, and the text of its module-definition (.def) file.
// The two functions choose and build the estimator for the mode.

#include <string>

#include "app/exports_view_win32.h"
#include "argcount/precise/precise_args.h"
#include "image/export_listing.h"

namespace kestrivo {

// Lists the file at `path` (UTF-8) into `view`, emptied first, with column 2
// from the precise analysis when `precise` is given, else from the quick
// estimate; the view keeps the listed file to make its rows again. The rows
// read before a failure stay listed.
ListingOutcome ListFile(const std::string& path, ListViewExports& view, PreciseArgEstimator* precise);

// The .def text for the file at `path` (UTF-8), as kestrivo-dump --def writes
// it (always with the precise counts); "" when the file has no named exports.
std::string DefinitionTextFor(const std::string& path, PreciseArgEstimator& precise);

}  // namespace kestrivo
