#pragma once
// Finding the DLLs that forwarded exports lead to.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "image/file_map.h"

namespace kestrivo {

// Opens the DLL named `fileName` (such as "KERNEL32.dll"); null when there is none.
using ModuleFinder = std::function<std::shared_ptr<const FileMap>(const std::string& fileName)>;

// Looks in each folder in turn, comparing file names without case as Windows does.
ModuleFinder FolderModuleFinder(std::vector<std::string> folders);

// The finder a listing of the file at `path` uses by default: the listed
// file's folder, then the system's 32-bit DLL folder.
ModuleFinder DefaultModuleFinder(const std::string& path);

}  // namespace kestrivo
