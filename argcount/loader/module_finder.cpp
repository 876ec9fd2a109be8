/*
 * Builds ModuleFinder callbacks that look up a DLL by file name in a list of folders, in order. In
 * each folder the exact path is tried first, then every entry is compared after lower-casing, and
 * the first file that FileMap::Open accepts is returned. Paths pass through std::u8string so UTF-8
 * names keep their bytes.
 */
#include "argcount/loader/module_finder.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "image/file_name.h"

namespace kestrivo {

namespace {

std::filesystem::path PathFromUtf8(const std::string& s) {
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

std::string Utf8FromPath(const std::filesystem::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

}  // namespace

ModuleFinder FolderModuleFinder(std::vector<std::string> folders) {
  return [folders = std::move(folders)](const std::string& fileName) -> std::shared_ptr<const FileMap> {
    // A name with a slash or backslash, or an empty name, finds nothing, so a lookup stays inside
    // the listed folders.
    if (fileName.empty() || fileName.find_first_of("\\/") != std::string::npos) return nullptr;
    const std::string wanted = LowerAscii(fileName);
    for (const std::string& folder : folders) {
      if (folder.empty()) continue;
      std::error_code ec;
      // The exact name first; then a scan that ignores case, as Windows file names do.
      const std::filesystem::path direct = PathFromUtf8(folder) / PathFromUtf8(fileName);
      if (std::filesystem::is_regular_file(direct, ec))
        if (auto map = FileMap::Open(Utf8FromPath(direct))) return map;
      // Iterator errors land in ec and end this folder's scan without throwing; an unreadable
      // folder is passed over.
      for (std::filesystem::directory_iterator it(PathFromUtf8(folder), ec), end; !ec && it != end; it.increment(ec)) {
        if (LowerAscii(Utf8FromPath(it->path().filename())) != wanted) continue;
        // A match that fails to open does not stop the search; later entries and folders are still
        // tried.
        if (auto map = FileMap::Open(Utf8FromPath(it->path()))) return map;
      }
    }
    return nullptr;
  };
}

ModuleFinder DefaultModuleFinder(const std::string& path) {
  // The listed file's own folder comes first, so a DLL beside it wins over the system folder's
  // copy.
  return FolderModuleFinder({FolderOf(path), SystemModuleFolder()});
}

}  // namespace kestrivo
