#pragma once
// Test helpers: listings of in-memory files into a recording view, whole files
// as text, and where the MinGW runtime DLLs lie.

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "argcount/quick/quick_estimate.h"
#include "image/export_listing.h"
#include "recording_view.h"

namespace kestrivo::test {

// Lists in-memory file bytes as if they were the file at `path`.
// A null `estimator` leaves the argument column empty.
inline RecordingView ListBytes(const std::vector<uint8_t>& bytes, ArgEstimator* estimator,
                               const std::string& path = "C:\\test\\fixture.dll") {
  RecordingView view;
  ImageState state;
  ImageFile file = ImageFile::FromMap(FileMap::Borrow(bytes));
  view.outcome = ListExports(file, path, view, state, estimator);
  return view;
}

// The same with the quick estimate.
inline RecordingView ListBytes(const std::vector<uint8_t>& bytes) {
  QuickArgEstimator quick;
  return ListBytes(bytes, &quick);
}

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Where Debian's MinGW runtime DLLs lie, as this build's file system sees them.
inline std::string MingwRuntimeDll(const std::string& name) {
#ifdef _WIN32
  return "Z:\\usr\\lib\\gcc\\i686-w64-mingw32\\12-win32\\" + name;
#else
  return "/usr/lib/gcc/i686-w64-mingw32/12-win32/" + name;
#endif
}

}  // namespace kestrivo::test
