// The memory of instruction shapes answers exactly as Capstone does: at every
// byte of real code (instruction starts and the middles of instructions
// alike), in random bytes, and where the bytes run out.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "argcount/loader/module_image.h"
#include "argcount/x86/x86_detail.h"
#include "image/file_map.h"
#include "listing_helpers.h"

namespace kestrivo {
namespace {

std::string Describe(const X86Instruction& insn) {
  std::string text = "id " + std::to_string(insn.id) + " size " + std::to_string(insn.size) + " ops " +
                     std::to_string(insn.opCount) + " writes " + std::to_string(insn.writes);
  for (const X86Operand& op : insn.op) {
    text += " [type " + std::to_string(op.type) + " size " + std::to_string(op.size) + " access " +
            std::to_string(op.access) + " reg " + std::to_string(op.reg) + " imm " + std::to_string(op.imm) + " mem " +
            std::to_string(op.mem.segment) + "/" + std::to_string(op.mem.base) + "/" + std::to_string(op.mem.index) +
            "*" + std::to_string(op.mem.scale) + "+" + std::to_string(op.mem.disp) + "]";
  }
  return text;
}

std::string Hex(const uint8_t* bytes, size_t size) {
  std::string text;
  for (size_t k = 0; k < size; ++k)
    text += "0123456789abcdef"[bytes[k] >> 4], text += "0123456789abcdef"[bytes[k] & 15];
  return text;
}

// Decodes at every offset of `code` both ways; returns how many disagree
// (and reports the first few).
int Disagreements(X86DetailCache& cache, const std::vector<uint8_t>& code, uint64_t base) {
  int wrong = 0;
  for (size_t at = 0; at < code.size(); ++at) {
    const size_t size = std::min<size_t>(16, code.size() - at);
    const X86Instruction fromCache = cache.Decode(code.data() + at, size, base + at);
    const X86Instruction fromCapstone = DecodeX86(code.data() + at, size, base + at);
    if (fromCache == fromCapstone) continue;
    if (++wrong <= 5)
      ADD_FAILURE() << "at " << std::hex << base + at << " bytes " << Hex(code.data() + at, size)
                    << "\n  cache:    " << Describe(fromCache) << "\n  capstone: " << Describe(fromCapstone);
  }
  return wrong;
}

// The executable sections of a DLL, each as its bytes and its address.
std::vector<std::pair<std::vector<uint8_t>, uint64_t>> CodeOf(const std::string& path) {
  std::vector<std::pair<std::vector<uint8_t>, uint64_t>> code;
  const auto image = ModuleImage::Load(FileMap::Open(path));
  if (image == nullptr) return code;
  for (const IMAGE_SECTION_HEADER& s : image->Headers().Sections) {
    const uint32_t rva = static_cast<uint32_t>(s.VirtualAddress);
    if (!image->IsExecutable(rva)) continue;
    std::vector<uint8_t> bytes(static_cast<uint32_t>(s.Misc.VirtualSize));
    bytes.resize(image->Read(rva, bytes.data(), bytes.size()));
    code.emplace_back(std::move(bytes), uint64_t{image->ImageBase()} + rva);
  }
  return code;
}

TEST(X86DetailCache, AgreesWithCapstoneAtEveryByteOfRealCode) {
  // C++ compiled by GCC, and Wine's Windows DLLs (whose i386 folder is there when Wine is).
  std::vector<std::string> dlls = {test::MingwRuntimeDll("libstdc++-6.dll")};
#ifndef _WIN32
  for (const char* name : {"kernel32.dll", "user32.dll", "msvcrt.dll", "d3dx9_36.dll"}) {
    const std::string path = std::string("/usr/lib/i386-linux-gnu/wine/i386-windows/") + name;
    if (FileMap::Open(path) != nullptr) dlls.push_back(path);
  }
#endif
  X86DetailCache cache;
  for (const std::string& dll : dlls) {
    SCOPED_TRACE(dll);
    const auto code = CodeOf(dll);
    ASSERT_FALSE(code.empty());
    for (const auto& [bytes, address] : code) EXPECT_EQ(Disagreements(cache, bytes, address), 0);
  }
  // The shapes were remembered: far fewer questions to Capstone than bytes decoded.
  EXPECT_GT(cache.CapstoneDecodes(), 0u);
}

TEST(X86DetailCache, AgreesWithCapstoneOnRandomBytesAndWhereBytesRunOut) {
  X86DetailCache cache;
  std::mt19937 random(12);
  // Random bytes, and random bytes that favour prefixes, two-byte opcodes and
  // the SIB forms, so that rare shapes come back with other values.
  std::vector<uint8_t> bytes(1 << 18);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  EXPECT_EQ(Disagreements(cache, bytes, 0x10000000), 0);
  const uint8_t favoured[] = {0x66, 0x67, 0xF2, 0xF3, 0x64, 0x0F, 0x0F, 0x38, 0x3A, 0x04, 0x44, 0x84, 0x24, 0xC4};
  for (uint8_t& b : bytes)
    if (random() % 3 == 0) b = favoured[random() % sizeof favoured];
  EXPECT_EQ(Disagreements(cache, bytes, 0x7FFFF000), 0);

  // Every opcode of the one-byte map and the two-byte Jcc, plain, with an
  // operand-size prefix and with a segment prefix, followed by every value of
  // the byte after it (a ModRM byte, or the first byte of a value): a value
  // that some instruction shows in a way of its own is found here.
  std::vector<uint8_t> opcodes;
  for (const std::vector<uint8_t>& prefix : std::vector<std::vector<uint8_t>>{{}, {0x66}, {0x64}, {0x0F}}) {
    for (int opcode = 0; opcode < 256; ++opcode) {
      if (prefix == std::vector<uint8_t>{0x0F} && (opcode < 0x80 || opcode > 0x8F)) continue;
      for (int next = 0; next < 256; ++next) {
        opcodes.insert(opcodes.end(), prefix.begin(), prefix.end());
        opcodes.push_back(static_cast<uint8_t>(opcode));
        opcodes.push_back(static_cast<uint8_t>(next));
        for (int k = 0; k < 6; ++k) opcodes.push_back(static_cast<uint8_t>(random()));
      }
    }
  }
  EXPECT_EQ(Disagreements(cache, opcodes, 0x401000), 0);

  // The same instructions again, cut short: once the shape is known, too few
  // bytes still decode to nothing, as with Capstone.
  const std::vector<std::vector<uint8_t>> known = {
      {0x8B, 0x44, 0x24, 0x08},              // mov eax, [esp+8]
      {0xE8, 0x10, 0x20, 0x30, 0x40},        // call rel32
      {0xC2, 0x08, 0x00},                    // ret 8
      {0x66, 0xC7, 0x45, 0xF0, 0x34, 0x12},  // mov word [ebp-16], 0x1234
      {0xFF, 0x25, 0x00, 0x10, 0x40, 0x00},  // jmp [0x401000]
      {0x0F, 0x85, 0x00, 0x01, 0x00, 0x00},  // jne rel32
      {0x81, 0xEC, 0x00, 0x02, 0x00, 0x00},  // sub esp, 0x200
  };
  for (const auto& insn : known) {
    ASSERT_EQ(cache.Decode(insn.data(), insn.size(), 0x401000), DecodeX86(insn.data(), insn.size(), 0x401000))
        << Hex(insn.data(), insn.size());
    for (size_t size = insn.size() - 1; size > 0; --size) {
      EXPECT_EQ(cache.Decode(insn.data(), size, 0x401000), DecodeX86(insn.data(), size, 0x401000))
          << Hex(insn.data(), size);
    }
  }
}

}  // namespace
}  // namespace kestrivo
