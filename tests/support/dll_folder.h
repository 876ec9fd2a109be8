#pragma once
// An in-memory folder of DLLs that forwarded exports are looked up in.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "argcount/loader/module_finder.h"
#include "image/file_map.h"
#include "image/file_name.h"

namespace kestrivo::test {

struct DllFolder {
  std::map<std::string, std::vector<uint8_t>> files;  // lower-case file name -> bytes

  // Finds a file by its name in any case, as Windows does. The finder borrows
  // the folder, which must outlive it and the listings it serves.
  ModuleFinder Finder() const {
    return [this](const std::string& name) -> std::shared_ptr<const FileMap> {
      auto it = files.find(LowerAscii(name));
      return it == files.end() ? nullptr : FileMap::Borrow(it->second);
    };
  }
};

}  // namespace kestrivo::test
