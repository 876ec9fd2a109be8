// C++ names undecorated. Input: one name; when it starts with neither '?' nor
// "_Z", its first byte picks the grammar (even: MSVC, odd: Itanium) and the
// rest follows that prefix, so both grammars get every input.

#include <cstddef>
#include <cstdint>
#include <string>

#include "argcount/names/undecorate.h"
#include "fuzz_support.h"

using namespace kestrivo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string name(reinterpret_cast<const char*>(data), size);
  if (name.rfind('?', 0) != 0 && name.rfind("_Z", 0) != 0) {
    if (name.empty()) return 0;
    name = (static_cast<uint8_t>(name[0]) % 2 == 0 ? "?" : "_Z") + name.substr(1);
  }
  size_t estimate = 0;
  const std::optional<std::string> text = Undecorate(name, &estimate);
  if (!text) return 0;
  if (text->size() > kMaxUndecoratedPerByte * name.size() + kMaxUndecoratedBase)
    fuzz::Fail("more text than the bound", name);
  if (text->size() > estimate) fuzz::Fail("the estimate is below the text", name);
  if (name.size() > kMaxUndecoratedName) fuzz::Fail("a name over the longest read was read", name);
  return 0;
}
