#pragma once
// API set names (api-ms-win-*, ext-ms-*): contract names that the loader maps
// to the DLL that implements them, through the schema that the system keeps
// in the `.apiset` section of apisetschema.dll (schema version 6, as Windows 10
// and Wine write it).

#include <string>
#include <string_view>
#include <vector>

#include "argcount/loader/module_image.h"

namespace kestrivo {

// True for a module name the loader resolves through the API set schema.
bool IsApiSetName(std::string_view moduleName);

class ApiSetSchema {
 public:
  // Reads the schema from `schemaDll`'s `.apiset` section; empty when there is
  // none or it is not of version 6. At most kMaxEntries contracts are read.
  explicit ApiSetSchema(const ModuleImage* schemaDll);

  // The host DLL file name for a contract name (with or without ".dll"; the
  // version after its last '-' does not matter), or "" when none is listed.
  std::string HostOf(std::string_view moduleName) const;

  static constexpr uint32_t kMaxEntries = 65536;

 private:
  struct Entry {
    std::string contract;  // lower case, up to the hashed length (no trailing version)
    std::string host;      // the default host
  };
  std::vector<Entry> entries_;
};

}  // namespace kestrivo
