/*
 * Builds an ImageFile over a FileMap and copies bytes from its position, never past the file's
 * end.
 */
#include "image/image_file.h"

#include <algorithm>
#include <cstring>

namespace kestrivo {

ImageFile ImageFile::Open(const std::string& path) { return FromMap(FileMap::Open(path)); }

ImageFile ImageFile::FromMap(std::shared_ptr<const FileMap> map) {
  ImageFile file;
  if (map == nullptr) return file;
  // Bytes are taken before the move, which leaves `map` null.
  file.bytes_ = map->Bytes();
  file.map_ = std::move(map);
  return file;
}

size_t ImageFile::ReadBytes(void* out, size_t n) {
  // Seek may leave the position past the end.
  if (position_ >= bytes_.size()) return 0;
  size_t count = static_cast<size_t>(std::min<uint64_t>(n, bytes_.size() - position_));
  if (count > 0) std::memcpy(out, bytes_.data() + position_, count);
  position_ += count;
  return count;
}

}  // namespace kestrivo
