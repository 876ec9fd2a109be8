// Export names read for the bytes their functions pop, and the .def lines
// written for them. Input: export names separated by zero bytes; the first
// byte of each picks the kind of export and its stack bytes for the .def.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "argcount/def/def_file.h"
#include "argcount/names/mangled_names.h"
#include "fuzz_support.h"

using namespace kestrivo;

namespace {

bool ValidBytes(int32_t bytes) { return bytes >= 0 && bytes <= 65532 && bytes % 4 == 0; }

void CheckReading(const std::string& name) {
  const std::optional<NameStackBytes> read = ReadNameStackBytes(name);
  if (StackBytesFromName(name) != (read ? std::optional<int32_t>(read->bytes) : std::nullopt))
    fuzz::Fail("StackBytesFromName differs from ReadNameStackBytes", name);
  if (!read) return;
  if (!ValidBytes(read->bytes)) fuzz::Fail("bytes out of range", name);
  for (size_t i = 0; i < read->alternatives.size(); ++i) {
    const int32_t other = read->alternatives[i];
    if (!ValidBytes(other) || other == read->bytes || (i > 0 && other <= read->alternatives[i - 1]))
      fuzz::Fail("alternatives not rising, distinct counts", name);
  }
  if (read->alternatives.size() > 3) fuzz::Fail("more alternatives than any name fits", name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string all(reinterpret_cast<const char*>(data), size);
  std::vector<DefExport> exports;
  size_t from = 0;
  while (from <= all.size() && exports.size() < 64) {
    size_t zero = all.find('\0', from);
    if (zero == std::string::npos) zero = all.size();
    std::string name = all.substr(from, zero - from);
    from = zero + 1;
    CheckReading(name);
    if (name.empty()) continue;
    const auto pick = static_cast<uint8_t>(name[0]);
    DefExport entry;
    entry.kind = static_cast<DefExport::Kind>(pick % 4);
    entry.stackBytes = (pick >> 2) % 8 * 4;
    entry.ordinal = static_cast<uint32_t>(exports.size()) * 997u;
    entry.name = name.substr(1);
    entry.forwarder = "OTHER." + entry.name;
    exports.push_back(std::move(entry));
  }

  for (bool pe32Plus : {false, true}) {
    const std::string def = WriteDefFile("fuzz.dll", exports, pe32Plus);
    if (def.rfind("LIBRARY \"fuzz.dll\"\nEXPORTS\n", 0) != 0) fuzz::Fail("the .def does not start with its header");
    if (def.back() != '\n') fuzz::Fail("the .def does not end with a line end");
    // One line per export, and one more for each Name@0 alias.
    size_t lines = 0;
    for (char c : def) {
      if (c == '\n')
        ++lines;
      else if (static_cast<unsigned char>(c) < 0x20)
        fuzz::Fail("a control character in the .def");
    }
    if (lines < exports.size() + 2 || lines > 2 * exports.size() + 2) {
      fuzz::Fail("the .def has the wrong number of lines");
    }
  }
  return 0;
}
