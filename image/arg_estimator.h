#pragma once
// What the export walk asks of an argument estimator. The walk only reads the
// export table; how many 4-byte arguments a function pops is told by whichever
// estimator its caller hands it (the quick window search, or the precise
// analysis), built above this layer.

#include <cstdint>
#include <memory>
#include <string_view>

#include "image/file_map.h"

namespace kestrivo {

class ArgEstimator {
 public:
  virtual ~ArgEstimator() = default;

  // Called once per listing, after the file at `path` (UTF-8) was opened and
  // its headers were read, before the first row. `file` stays mapped for as
  // long as the estimator keeps it.
  virtual void BeginListing(std::shared_ptr<const FileMap> file, std::string_view path) = 0;

  // The number of 4-byte arguments export `exportName` of the listed file pops
  // on return, 0 when it cannot be told. `fileName` is the listed file's name
  // without its folder; `nameIndex` the name-table entry the name was read from.
  virtual int32_t EstimateStackArgs(std::string_view fileName, std::string_view exportName, uint32_t nameIndex) = 0;
};

}  // namespace kestrivo
