#pragma once
// What the window asks of the engine: a file's rows with the quick or the
// precise argument counts, and the text of its module-definition (.def) file.
// The two functions choose and build the estimator for the mode.

#include <string>

#include "app/exports_view_win32.h"

namespace kestrivo {

// Lists the file at `path` (UTF-8) into `view`, refilling the process's image
// headers, with column 2 from the precise analysis when `precise`; the view
// keeps the listed file to make its rows' texts.
void ListFile(const std::string& path, ListViewExports& view, bool precise);

// The .def text for the file at `path` (UTF-8), as kestrivo-dump --def writes
// it, with the precise argument counts when `precise`; "" when there is none.
std::string DefinitionTextFor(const std::string& path, bool precise);

}  // namespace kestrivo
