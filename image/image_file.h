#pragma once
// The one bounded reader through which every byte of an inspected file is read.
// Reads never go past the end of the file; a failed word or dword read leaves
// its target and the position as they were.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "image/file_map.h"
#include "image/le_bytes.h"
#include "image/work_counts.h"

namespace kestrivo {

class ImageFile {
 public:
  // Opens the file at `path` (UTF-8) read-only. An ImageFile that is not open
  // (IsOpen() false) stands for "no file".
  static ImageFile Open(const std::string& path);
  static ImageFile FromMap(std::shared_ptr<const FileMap> map);

  bool IsOpen() const { return map_ != nullptr; }
  void Close() {
    map_.reset();
    bytes_ = {};
    position_ = 0;
  }

  // The seek and the reads a listing makes for every row are inline, below.

  // Accepts any position from 0 up, also past the end; a negative one fails
  // and leaves the position where it was.
  bool Seek(int32_t position);
  // Copies up to `n` bytes at the position into `out` and advances by the count
  // copied, which is smaller at the end of the file.
  size_t ReadBytes(void* out, size_t n);
  bool ReadWord(uint16_t& target);
  bool ReadDword(int32_t& target);
  // Reads a zero-terminated string, in place in the file (valid while it is
  // open); the end of the file also ends it, and so does `maxLength` (0 gives
  // the empty text). Fails, keeping `target` and the position, when the
  // position is at or past the end of the file.
  bool ReadText(std::string_view& target, size_t maxLength = SIZE_MAX);
  // A hint that the bytes at `position` are read soon; nothing at all outside
  // the file. A text read looks at 32 bytes at once, which may reach into the
  // next cache line, so that line is asked for too (16.9 million scattered
  // names: 1.9 s with the first line alone, 1.4 s with both).
  void Prefetch(int32_t position) const {
#if defined(__GNUC__) || defined(__clang__)
    if (position < 0 || static_cast<uint64_t>(position) >= bytes_.size()) return;
    __builtin_prefetch(bytes_.data() + position);
    if (static_cast<uint64_t>(position) + 31 < bytes_.size()) __builtin_prefetch(bytes_.data() + position + 31);
#else
    (void)position;
#endif
  }

  uint64_t Position() const { return position_; }
  uint64_t Size() const { return bytes_.size(); }
  std::span<const uint8_t> Bytes() const { return bytes_; }
  const std::shared_ptr<const FileMap>& Map() const { return map_; }

 private:
  std::shared_ptr<const FileMap> map_;
  std::span<const uint8_t> bytes_;
  uint64_t position_ = 0;
};

inline bool ImageFile::Seek(int32_t position) {
  if (position < 0) return false;
  position_ = static_cast<uint64_t>(position);
  return true;
}

inline bool ImageFile::ReadWord(uint16_t& target) {
  if (position_ >= bytes_.size() || bytes_.size() - position_ < 2) return false;
  target = LoadLe16(bytes_.data() + position_);
  position_ += 2;
  return true;
}

inline bool ImageFile::ReadDword(int32_t& target) {
  if (position_ >= bytes_.size() || bytes_.size() - position_ < 4) return false;
  target = static_cast<int32_t>(LoadLe32(bytes_.data() + position_));
  position_ += 4;
  return true;
}

inline bool ImageFile::ReadText(std::string_view& target, size_t maxLength) {
  if (position_ >= bytes_.size()) return false;
  const size_t available = static_cast<size_t>(std::min<uint64_t>(bytes_.size() - position_, maxLength));
  bool terminated = false;
  target = CStringIn(bytes_.subspan(static_cast<size_t>(position_), available), &terminated);
  const size_t passed = terminated ? target.size() + 1 : target.size();
  position_ += passed;
  ++workCounts.textsRead;
  workCounts.textBytesRead += passed;
  return true;
}

}  // namespace kestrivo
