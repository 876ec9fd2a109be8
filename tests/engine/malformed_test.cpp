// Damaged and hostile files, one table row per damage: each case builds its
// file from the fixture DLL, says what it breaks and what the listing must
// show. None may crash, and each must finish well within a second.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "dll_folder.h"
#include "listing_helpers.h"
#include "pe_fixture.h"
#include "work_bounds.h"

namespace kestrivo::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Encodes push ebp, mov ebp,esp, pop ebp, then retn 0008h, so the intact estimate is 8 / 4 = 2.
// The two trailing nops give the retn a line after it, which the RetnNearImageEnd cases show the
// estimate depends on.
const Bytes kRet8 = {0x55, 0x89, 0xE5, 0x5D, 0xC2, 0x08, 0x00, 0x90, 0x90};
// Encodes xor eax,eax, then retn 000Ch, so 12 / 4 = 3. A nop follows so the retn is not the last
// byte.
const Bytes kRet12 = {0x31, 0xC0, 0xC2, 0x0C, 0x00, 0x90};

// Three exports at .text RVAs 0x1000, 0x1010 and 0x1020 (file offsets 0x200,
// 0x210, 0x220); the export data in .edata at RVA 0x2000, file offset 0x400;
// 0x600 bytes in all.
BuiltDll Intact() { return SimpleDll({{"Ret8", kRet8}, {"Ret", {0xC3}}, {"Twelve", kRet12}}); }

// The same exports in a 64-bit (PE32+) file of the same layout.
BuiltDll Intact64() {
  // Builds the spec by hand because SimpleDll has no PE32+ switch. Everything else matches Intact,
  // so offsets and RVAs line up with kIntactRows.
  FixtureDll spec;
  spec.pe32Plus = true;
  // Each name is pushed before its function, so its index is the functions' size at that moment:
  // Ret8 gets 0, Ret gets 1 and Twelve gets 2.
  for (const auto& [name, code] : {std::pair{"Ret8", kRet8}, {"Ret", Bytes{0xC3}}, {"Twelve", kRet12}}) {
    spec.names.push_back({name, static_cast<uint16_t>(spec.functions.size())});
    spec.functions.push_back({code});
  }
  // Only the header layout differs from Intact, so the sections still start at the same RVAs and
  // file offsets.
  return BuildDll(spec);
}

// The rows every case expects when the damage leaves the listing unchanged. The argument column is
// 2 for retn 0008h, 0 for the plain ret (0xC3) and 3 for retn 000Ch.
const std::string kIntactRows =
    "0001\tRet8\t2\t00001000\t00000200\n"
    "0002\tRet\t0\t00001010\t00000210\n"
    "0003\tTwelve\t3\t00001020\t00000220\n";

// Section header fields (offsets inside one 40-byte entry).
constexpr uint32_t kVirtualSize = 8, kVirtualAddress = 12, kSizeOfRawData = 16, kPointerToRawData = 20;
// .text is the first 40-byte entry of the section table.
uint32_t TextSection(const BuiltDll& d) { return d.sectionTable; }
// .edata is the second entry, one 40-byte entry after .text.
uint32_t EdataSection(const BuiltDll& d) { return d.sectionTable + 40; }

// The file offset of the name string of name-table entry i.
uint32_t NameOffset(const BuiltDll& d, uint32_t i) { return d.Get32(d.nameTable + 4 * i) - d.edataRva + d.edataRaw; }

// Filled by aggregate initialisation in the order rows, walked, rowCount, check, so a case can
// write just {rows} or {"", false}.
struct Outcome {
  std::string rows;            // the whole listing as tab-separated lines
  bool walked = true;          // the walk ran (the outcome is kNoNamedExports or kListed)
  // When `check` is also set, the first rows are not compared as text, so the check function must
  // do that itself.
  size_t rowCount = SIZE_MAX;  // when set, only the count and the first three rows are checked
  std::function<void(const RecordingView&)> check = nullptr;  // anything more
};

// The folder that forwarded exports are looked up in; cases fill it.
using Folder = DllFolder;

// `make` receives the folder so forwarder cases can place other DLLs in it before returning the
// bytes to list.
struct MalformedCase {
  const char* what;
  std::function<Bytes(Folder&)> make;
  Outcome expected;
};

// The estimator resolves forwarders through the folder's finder. The fixed path makes the listed
// file "fixture.dll", which a forwarder to fixture.* can name.
RecordingView ListWithFolder(const Bytes& bytes, const Folder& folder) {
  QuickArgEstimator quick(folder.Finder());
  return ListBytes(bytes, &quick, "C:\\test\\fixture.dll");
}

// Only these rows' texts, the rest of the listing is checked by count.
std::string FirstRows(const RecordingView& view, size_t n) {
  // A fresh view is used only to borrow Tsv. std::min keeps the copy inside the listing when it
  // has fewer than n rows.
  RecordingView head;
  head.rows.assign(view.rows.begin(), view.rows.begin() + std::min(n, view.rows.size()));
  return head.Tsv();
}

// 65,537 names, all of the first function (aliases), ascending or descending.
Bytes AliasesOfOneFunction(bool descending) {
  // There is one function, so each name is an alias of index 0 and estimates as kRet8's 2.
  FixtureDll spec;
  spec.functions = {{kRet8}};
  // 65,537 iterations (0 through 65,536) give one name more than a 16-bit index can count.
  for (uint32_t i = 0; i <= 65536; ++i) {
    char name[16];
    // Six zero-padded digits make string order match numeric order. Ascending i therefore gives a
    // sorted table, "n000000" up to "n065536", and descending reverses it. Each name needs 8 bytes
    // of the 16.
    std::snprintf(name, sizeof name, "n%06u", descending ? 65536 - i : i);
    spec.names.push_back({name, 0});
  }
  return BuildDll(spec).bytes;
}

// The first function moved to .edata's raw data after the strings (nop nop
// retn 0008h, then nops in the file), with the image ending `imageBytesAfterStart`
// bytes after the function's start.
Bytes RetnNearImageEnd(uint32_t imageBytesAfterStart) {
  // .edata has raw data at 0x400 and RVA 0x2000. Offset 0x1F0 puts the code at file offset 0x5F0
  // and RVA 0x21F0, which the expected rows show.
  BuiltDll d = Intact();
  const uint32_t at = 0x1F0;
  // Two nops, then retn 0008h in 3 bytes: the retn's last byte is the 5th byte of the function.
  const Bytes code = {0x90, 0x90, 0xC2, 0x08, 0x00, 0x90, 0x90, 0x90};
  d.Put(d.edataRaw + at, code.data(), code.size());
  // A virtual size of 0x200 stretches .edata over RVA 0x2000 to 0x21FF, so 0x21F0 lies inside a
  // section.
  d.Put32(EdataSection(d) + kVirtualSize, 0x200);
  // The first function-table entry now points at the moved code, so row 1's RVA becomes 0x21F0.
  d.Put32(d.functionTable, d.edataRva + at);
  // With 5 the image ends at RVA 0x21F5, right after the retn's last byte. With 6 it takes in one
  // nop after the retn.
  d.Put32(d.ntHeaders + kSizeOfImageAt, d.edataRva + at + imageBytesAfterStart);
  return d.bytes;
}

// Each case builds a fresh Intact (or Intact64) file, so the damages never add up.
std::vector<MalformedCase> Cases() {
  return {
      // --- DOS header ---------------------------------------------------------
      {"e_lfanew 0x80000000 (negative): the seeks to it and to the section table fail, so both are read "
       "where the position stands, right after the DOS and NT headers: exactly where this file has them, "
       "so the rows are listed; the loader refuses a negative e_lfanew, so every estimate is 0",
       [](Folder&) {
         BuiltDll d = Intact();
         // e_lfanew sits at DOS header offset 60. 0x80000000 is negative when read as a signed
         // 32-bit value.
         d.Put32(60, 0x80000000);
         return d.bytes;
       },
       {"0001\tRet8\t0\t00001000\t00000200\n"
        "0002\tRet\t0\t00001010\t00000210\n"
        "0003\tTwelve\t0\t00001020\t00000220\n"}},
      {"e_lfanew past the end: the NT headers read comes back short, nothing is listed",
       [](Folder&) {
         BuiltDll d = Intact();
         // 0x10000 lies far beyond the 0x600-byte file.
         d.Put32(60, 0x10000);
         return d.bytes;
       },
       {"", false}},
      {"e_lfanew into the middle of the section table: no \"PE\" signature there, nothing is listed",
       [](Folder&) {
         BuiltDll d = Intact();
         // Offset 20 into the first section entry, where no "PE" signature is found.
         d.Put32(60, d.sectionTable + 20);
         return d.bytes;
       },
       {"", false}},

      // --- Section table ------------------------------------------------------
      {"0 sections: every RVA is its own file position; the directory RVA 0x2000 lies past the 0x600-byte file",
       [](Folder&) {
         BuiltDll d = Intact();
         // Sets the file header's section count to zero.
         d.Put16(d.ntHeaders + kNumberOfSectionsAt, 0);
         return d.bytes;
       },
       {"", false}},
      {"0xFFFF sections in a file too short for 2,621,400 bytes of table: the header step fails",
       [](Folder&) {
         BuiltDll d = Intact();
         // 0xFFFF entries of 40 bytes need 2,621,400 bytes, and the file has 0x600.
         d.Put16(d.ntHeaders + kNumberOfSectionsAt, 0xFFFF);
         return d.bytes;
       },
       {"", false}},
      {"0xFFFF sections, all present: the two real ones first, 65,533 empty ones after (the headers moved to "
       "the end of the file to make room); rows as intact",
       [](Folder&) {
         BuiltDll d = Intact();
         // The headers are moved to the old end, 0x600, where there is room to grow the section
         // table.
         const uint32_t moved = static_cast<uint32_t>(d.bytes.size());
         // Copies the NT headers together with both real 40-byte section entries, so .text and
         // .edata stay first in the moved table.
         Bytes headers(d.bytes.begin() + d.ntHeaders, d.bytes.begin() + d.sectionTable + 80);
         d.Put(moved, headers.data(), headers.size());
         // Makes room for 248 bytes of NT headers and then 0xFFFF entries. The zero fill makes the
         // 65,533 entries after the real ones empty.
         d.bytes.resize(moved + 248 + 0xFFFF * 40, 0);
         // e_lfanew now points at the moved copy. The sections' raw data stays where it was, so
         // the rows are unchanged.
         d.Put32(60, moved);
         d.Put16(moved + kNumberOfSectionsAt, 0xFFFF);
         return d.bytes;
       },
       {kIntactRows}},
      {"sections that touch: .text's virtual size stretched to 0x1000 ends where .edata starts; RVA 0x2000 "
       "is the byte just past .text, which the bound counts as .text's only when no section holds it: "
       ".edata does, so the directory is read from .edata and the rows are intact",
       [](Folder&) {
         BuiltDll d = Intact();
         // .text starts at RVA 0x1000, so 0x1000 bytes end exactly at 0x2000, where .edata begins.
         d.Put32(TextSection(d) + kVirtualSize, 0x1000);
         return d.bytes;
       },
       {kIntactRows}},
      {"overlapping sections: .text stretched to 0x1100 holds .edata's first 0x100 bytes and, first in the "
       "table, maps the directory to file position 0x1200, past the end: nothing is listed",
       [](Folder&) {
         BuiltDll d = Intact();
         // .text now covers 0x1000 to 0x20FF. Its raw data starts at 0x200, so RVA 0x2000 maps to
         // 0x200 + 0x1000 = 0x1200.
         d.Put32(TextSection(d) + kVirtualSize, 0x1100);
         return d.bytes;
       },
       {"", false}},
      {"Misc.VirtualSize 0 on .edata: only RVA 0x2000 itself maps, so the directory is read but its tables "
       "(RVA 0x2028 on) fall outside every section and past the end; every read fails, the walk variables "
       "keep 0, and name RVA 0 reads \"MZ\" at file position 0",
       [](Folder&) {
         BuiltDll d = Intact();
         // Zeroes .edata's Misc.VirtualSize while its raw size stays.
         d.Put32(EdataSection(d) + kVirtualSize, 0);
         return d.bytes;
       },
       {"0001\tMZ\t0\t00000000\t00000000\n"
        "0001\tMZ\t0\t00000000\t00000000\n"
        "0001\tMZ\t0\t00000000\t00000000\n"}},
      {"raw data of .text past the end (PointerToRawData 0x100000): offsets follow the header; the image "
       "holds zeros there, no return, so every estimate is 0",
       [](Folder&) {
         BuiltDll d = Intact();
         // Offsets are derived from the header alone, so each row shows 0x100000 plus (RVA -
         // 0x1000).
         d.Put32(TextSection(d) + kPointerToRawData, 0x100000);
         return d.bytes;
       },
       {"0001\tRet8\t0\t00001000\t00100000\n"
        "0002\tRet\t0\t00001010\t00100010\n"
        "0003\tTwelve\t0\t00001020\t00100020\n"}},
      {"raw data of .edata past the end: the directory cannot be read, nothing is listed",
       [](Folder&) {
         BuiltDll d = Intact();
         // A raw pointer near the top of the positive 32-bit range.
         d.Put32(EdataSection(d) + kPointerToRawData, 0x7FFFFE00);
         return d.bytes;
       },
       {"", false}},

      // --- SizeOfImage --------------------------------------------------------
      {"SizeOfImage 0: the listing does not use it, but the image has no readable byte, so no export is "
       "found and every estimate is 0",
       [](Folder&) {
         BuiltDll d = Intact();
         // SizeOfImage 0 leaves the image with no readable byte, while the listing itself reads
         // through the section table.
         d.Put32(d.ntHeaders + kSizeOfImageAt, 0);
         return d.bytes;
       },
       {"0001\tRet8\t0\t00001000\t00000200\n"
        "0002\tRet\t0\t00001010\t00000210\n"
        "0003\tTwelve\t0\t00001020\t00000220\n"}},
      {"SizeOfImage 0xFFFFFFFF: the image is read on demand, nothing is allocated for it; rows as intact",
       [](Folder&) {
         BuiltDll d = Intact();
         // The largest SizeOfImage. The case passes only if nothing is sized from this value.
         d.Put32(d.ntHeaders + kSizeOfImageAt, 0xFFFFFFFF);
         return d.bytes;
       },
       {kIntactRows}},

      // --- Export directory ---------------------------------------------------
      {"export directory outside the file (RVA 0x7FFF0000, in no section)",
       [](Folder&) {
         BuiltDll d = Intact();
         // Points the export data-directory entry at an RVA that no section holds.
         d.Put32(d.ntHeaders + kExportDirAt, 0x7FFF0000);
         return d.bytes;
       },
       {"", false}},
      {"export directory straddling the end: 20 of its 40 bytes in the file",
       [](Folder&) {
         BuiltDll d = Intact();
         // With no section holding it, the RVA is also the file position, so 0x600 - 20 leaves 20
         // of the directory's 40 bytes in the file.
         d.Put32(d.ntHeaders + kExportDirAt, static_cast<uint32_t>(d.bytes.size()) - 20);
         return d.bytes;
       },
       {"", false}},
      {"export directory inside the headers (a copy at offset 0x1A0, in no section, so RVA = position); "
       "its tables still point into .edata: rows as intact",
       [](Folder&) {
         BuiltDll d = Intact();
         // Copies the real 40-byte directory, so its table RVAs still point into .edata.
         Bytes directory(d.bytes.begin() + d.exportDirectory, d.bytes.begin() + d.exportDirectory + 40);
         d.Put(0x1A0, directory.data(), directory.size());
         // 0x1A0 lies in the headers, outside every section, so RVA and file position coincide
         // there.
         d.Put32(d.ntHeaders + kExportDirAt, 0x1A0);
         return d.bytes;
       },
       // The estimator finds the directory through its own image, where the headers lie at RVA 0 too.
       {kIntactRows}},

      // --- NumberOfNames ------------------------------------------------------
      {"NumberOfNames 0: the walk runs, no rows, the count 0 is written",
       [](Folder&) {
         BuiltDll d = Intact();
         // Leaves the tables intact and changes only the count the walk trusts.
         d.Put32(d.exportDirectory + kExpNumberOfNames, 0);
         return d.bytes;
       },
       {""}},
      {"NumberOfNames 1: only the first name",
       [](Folder&) {
         BuiltDll d = Intact();
         // The other two names stay in the table but are not walked.
         d.Put32(d.exportDirectory + kExpNumberOfNames, 1);
         return d.bytes;
       },
       {"0001\tRet8\t2\t00001000\t00000200\n"}},
      {"NumberOfNames 0x7FFFFFFF: bounded by what the file can hold, size / 4 = 384 rows; the first three "
       "are the real ones",
       [](Folder&) {
         BuiltDll d = Intact();
         // 0x600 / 4 = 384: a 4-byte name-table entry per row is all the file can hold, so the
         // walk stops there.
         d.Put32(d.exportDirectory + kExpNumberOfNames, 0x7FFFFFFF);
         return d.bytes;
       },
       {kIntactRows, true, 0x600 / 4}},
      {"NumberOfNames 0x7FFFFFFF and the names overwritten with 'A' to the end of the file: each name "
       "runs to the end (430, 425, 421 bytes); the table's later entries point past the end, so row 4 "
       "keeps the name before it, cut to the 260 bytes left of the file's size (1,536) for all names "
       "together, and every later row shows an empty name",
       [](Folder&) {
         BuiltDll d = Intact();
         d.Put32(d.exportDirectory + kExpNumberOfNames, 0x7FFFFFFF);
         // Overwrites everything from the first name string, at 0x452, to the end of the file. The
         // name table lies before the strings and survives.
         std::fill(d.bytes.begin() + NameOffset(d, 0), d.bytes.end(), 'A');
         return d.bytes;
       },
       {"", true, 0x600 / 4,
        [](const RecordingView& view) {
          // 0x600 - 0x452 = 430. Skipping "Ret8" and its zero gives 425, and skipping "Ret" and
          // its zero gives 421. Then 1,536 - (430 + 425 + 421) = 260 are left for row 4.
          const size_t lengths[] = {430, 425, 421, 260, 0, 0};
          size_t total = 0;
          for (size_t i = 0; i < view.rows.size(); ++i) {
            if (i < std::size(lengths)) EXPECT_EQ(view.rows[i].name, std::string(lengths[i], 'A')) << i;
            total += view.rows[i].name.size();
          }
          // The names together use exactly the file's size, which is the bound the listing keeps.
          EXPECT_EQ(total, 0x600u);
        }}},
      {"NumberOfNames 0x80000000 (negative): no rows, the count 0 is written",
       [](Folder&) {
         BuiltDll d = Intact();
         // Negative as a signed value, so the walk takes no rows but still runs.
         d.Put32(d.exportDirectory + kExpNumberOfNames, 0x80000000);
         return d.bytes;
       },
       {""}},

      // --- Ordinal indexes ----------------------------------------------------
      {"ordinal index 0xFFFF on the second name: shown as 10000; its address-table entry lies past the end, "
       "so the RVA read fails and keeps the first row's; the loader finds no address (index >= "
       "NumberOfFunctions): 0",
       [](Folder&) {
         BuiltDll d = Intact();
         // Each ordinal entry is 2 bytes, so +2 is the second name's. Every row shows index + 1,
         // so 0xFFFF appears as 10000.
         d.Put16(d.ordinalTable + 2, 0xFFFF);
         return d.bytes;
       },
       {"0001\tRet8\t2\t00001000\t00000200\n"
        "10000\tRet\t0\t00001000\t00000200\n"
        "0003\tTwelve\t3\t00001020\t00000220\n"}},
      {"ordinal index 3 = NumberOfFunctions: read from just past the address table, which is the first "
       "name-table entry (the RVA of \"Ret8\", 0x2052, at file offset 0x452); the loader finds no address: 0",
       [](Folder&) {
         BuiltDll d = Intact();
         // Index 3 reads the 4 bytes just past the three address-table entries. The row shows 0004
         // and the RVA 0x2052 found there.
         d.Put16(d.ordinalTable + 2, 3);
         return d.bytes;
       },
       {"0001\tRet8\t2\t00001000\t00000200\n"
        "0004\tRet\t0\t00002052\t00000452\n"
        "0003\tTwelve\t3\t00001020\t00000220\n"}},

      // --- Names --------------------------------------------------------------
      {"a name RVA at the last byte of the file (0x5FF, in no section, so also its position), which holds "
       "'Z': the name is \"Z\", cut by the end of the file; the image has no such name there: 0",
       [](Folder&) {
         BuiltDll d = Intact();
         // The last byte of the 0x600-byte file, at 0x5FF, becomes the only character of the name.
         d.bytes.back() = 'Z';
         // Only the second name-table entry changes. Its RVA 0x5FF lies in no section and doubles
         // as the file position.
         d.Put32(d.nameTable + 4, static_cast<uint32_t>(d.bytes.size()) - 1);
         return d.bytes;
       },
       {"0001\tRet8\t2\t00001000\t00000200\n"
        "0002\tZ\t0\t00001010\t00000210\n"
        "0003\tTwelve\t3\t00001020\t00000220\n"}},
      {"a name RVA just past the end of the file: the text read fails and the name of the row before is "
       "kept; its estimate is that name's",
       [](Folder&) {
         BuiltDll d = Intact();
         // RVA 0x600 is one past the last byte, so not even one character can be read.
         d.Put32(d.nameTable + 4, static_cast<uint32_t>(d.bytes.size()));
         return d.bytes;
       },
       {"0001\tRet8\t2\t00001000\t00000200\n"
        "0002\tRet8\t2\t00001010\t00000210\n"
        "0003\tTwelve\t3\t00001020\t00000220\n"}},
      {"the last name without a terminating zero: the file is 'A' from there to its end, so the name runs "
       "to the end of the file (0x600 - 0x45B bytes); in the image .edata ends at its virtual size, so "
       "the loader sees another name: 0",
       [](Folder&) {
         BuiltDll d = Intact();
         // Fills from "Twelve"'s string at 0x45B, which leaves 0x600 - 0x45B = 421 'A's and no
         // terminating zero.
         std::fill(d.bytes.begin() + NameOffset(d, 2), d.bytes.end(), 'A');
         return d.bytes;
       },
       {"0001\tRet8\t2\t00001000\t00000200\n"
        "0002\tRet\t0\t00001010\t00000210\n"
        "0003\t" +
        std::string(0x600 - 0x45B, 'A') + "\t0\t00001020\t00000220\n"}},

      {"a name of 70,000 bytes: shown cut to 64 KiB; the loader's view cuts it at the same length, so it "
       "is still found and estimated",
       [](Folder&) {
         // 70,000 is larger than 64 KiB (65,536), so the shown name is cut.
         return SimpleDll({{std::string(70000, 'N'), kRet8}}).bytes;
       },
       {"0001\t" + std::string(64 * 1024, 'N') + "\t2\t00001000\t00000200\n"}},
      {"65,537 names in a sorted table, all of the first function (aliases: more names than 16-bit "
       "ordinals give functions): every row is listed and estimated",
       [](Folder&) { return AliasesOfOneFunction(false); },
       {"", true, 65537,
        [](const RecordingView& view) {
          // Rows 0 and 65535 are the ends of what 16 bits can index, and row 65536 is the one past
          // it.
          EXPECT_EQ(view.rows[0].args, "2");
          EXPECT_EQ(view.rows[65535].args, "2");
          // The ascending table ends on the highest number.
          EXPECT_EQ(view.rows[65536].name, "n065536");
          EXPECT_EQ(view.rows[65536].args, "2");
        }}},
      {"the same 65,537 names in descending order, a table no linker writes: only the first 65,536 "
       "entries are indexed for lookups, so the last row's estimate is 0",
       [](Folder&) { return AliasesOfOneFunction(true); },
       {"", true, 65537,
        [](const RecordingView& view) {
          // In descending order the first 65,536 entries run from n065536 down to n000001, so they
          // still all reach function 0.
          EXPECT_EQ(view.rows[0].args, "2");
          EXPECT_EQ(view.rows[65535].args, "2");
          // The last row holds the lowest name, which falls outside the indexed entries.
          EXPECT_EQ(view.rows[65536].name, "n000000");
          EXPECT_EQ(view.rows[65536].args, "0");
        }}},

      // --- Code at the end of the image ---------------------------------------
      {"a function whose retn ends at the image's last byte (SizeOfImage cut just after it, the file "
       "going on with nops): the window ends there, the retn is its last line and has no CR LF: 0",
       [](Folder&) { return RetnNearImageEnd(5); },
       {"0001\tRet8\t0\t000021F0\t000005F0\n"
        "0002\tRet\t0\t00001010\t00000210\n"
        "0003\tTwelve\t3\t00001020\t00000220\n"}},
      {"the same function with one more byte of image: a nop line follows the retn: 2",
       [](Folder&) { return RetnNearImageEnd(6); },
       {"0001\tRet8\t2\t000021F0\t000005F0\n"
        "0002\tRet\t0\t00001010\t00000210\n"
        "0003\tTwelve\t3\t00001020\t00000220\n"}},

      // --- Forwarders ---------------------------------------------------------
      {"forwarders to a missing DLL, to the file itself (fixture.Own: estimated there), to themselves "
       "(a cycle of one), and a cycle of two DLLs (a.Loop -> b.Loop -> a.Loop): 0 except the one that "
       "reaches code",
       [](Folder& folder) {
         // Forwarder strings follow "fixture.dll" in .edata, each followed by its zero.
         // "nowhere.Func" is 13 bytes from 0x2070, giving 0x207D, then 12, 13 and 7 bytes give
         // 0x2089, 0x2096 and 0x209D.
         const Bytes listed = ForwardingDll({{"Own", ""},
                                             {"Missing", "nowhere.Func"},
                                             {"ToOwn", "fixture.Own"},
                                             {"Self", "fixture.Self"},
                                             {"Cycle", "a.Loop"},
                                             {"ToA", "A.Func"}},
                                            kRet12)
                                  .bytes;
         // Stored under the listed path's name, so fixture.Own resolves to this same file.
         folder.files["fixture.dll"] = listed;
         // "A.Func" reaches a.dll here although the case differs, since the expected row estimates
         // it as 3.
         folder.files["a.dll"] = ForwardingDll({{"Func", ""}, {"Loop", "b.Loop"}}, kRet12).bytes;
         // Forwards back to a.Loop, closing the two-DLL cycle.
         folder.files["b.dll"] = ForwardingDll({{"Loop", "a.Loop"}}, kRet12).bytes;
         return listed;
       },
       // A forwarder's RVA is that of its text in .edata, after the 100 bytes of tables and "fixture.dll".
       {"0001\tOwn\t3\t00001000\t00000200\n"
        "0002\tMissing\t0\t00002070\t00000470\n"
        "0003\tToOwn\t3\t0000207D\t0000047D\n"
        "0004\tSelf\t0\t00002089\t00000489\n"
        "0005\tCycle\t0\t00002096\t00000496\n"
        "0006\tToA\t3\t0000209D\t0000049D\n"}},

      // --- Other machines -----------------------------------------------------
      {"a PE32 layout with machine AMD64: listed as usual, but the loader would refuse the module, so "
       "every estimate is 0",
       [](Folder&) {
         BuiltDll d = Intact();
         // Changes only the machine field and keeps the PE32 layout, so the rows still list.
         d.Put16(d.ntHeaders + kMachineAt, 0x8664);
         return d.bytes;
       },
       {"0001\tRet8\t0\t00001000\t00000200\n"
        "0002\tRet\t0\t00001010\t00000210\n"
        "0003\tTwelve\t0\t00001020\t00000220\n"}},
      // --- 64-bit (PE32+) files ------------------------------------------------
      {"a PE32+ file: its export entry sits 16 bytes further on and its section table after its 240-byte "
       "optional header; the rows are listed, and every estimate is 0 (no 64-bit convention pops arguments)",
       [](Folder&) { return Intact64().bytes; },
       {"0001\tRet8\t0\t00001000\t00000200\n"
        "0002\tRet\t0\t00001010\t00000210\n"
        "0003\tTwelve\t0\t00001020\t00000220\n"}},
      {"a PE32+ optional header cut short: the file ends 8 bytes into its last 16, nothing is listed",
       [](Folder&) {
         // Starts from the intact PE32+ file, whose NT headers begin at 0x40.
         Bytes bytes = Intact64().bytes;
         // 4 + 20 + 240 = 264 bytes of NT headers are needed, and 256 leave the last 8 missing.
         bytes.resize(0x40 + 256);
         return bytes;
       },
       {"", false}},
      {"PE32+ with SizeOfOptionalHeader 0: the section table is read over the optional header, whose "
       "bytes make no section that holds the export directory, so nothing is listed",
       [](Folder&) {
         BuiltDll d = Intact64();
         // Offset 20 from the NT headers is SizeOfOptionalHeader: 4 bytes of signature plus 16
         // into the file header.
         d.Put16(d.ntHeaders + 20, 0);
         return d.bytes;
       },
       {"", false}},
      {"PE32+ with SizeOfOptionalHeader 0xFFFF: the section table lies past the end, the header step fails",
       [](Folder&) {
         BuiltDll d = Intact64();
         // The largest optional-header size puts the section table at roughly 64 KiB past the
         // headers.
         d.Put16(d.ntHeaders + 20, 0xFFFF);
         return d.bytes;
       },
       {"", false}},
      {"PE32+ with 0xFFFF sections in a file too short for them: the header step fails",
       [](Folder&) {
         BuiltDll d = Intact64();
         // Same as the PE32 case, but with the 240-byte optional header in front of the section
         // table.
         d.Put16(d.ntHeaders + kNumberOfSectionsAt, 0xFFFF);
         return d.bytes;
       },
       {"", false}},
      {"PE32+ with NumberOfNames 0x7FFFFFFF: bounded by size / 4 = 384 rows, as in PE32",
       [](Folder&) {
         BuiltDll d = Intact64();
         // The PE32+ layout gives the same 384-entry bound, and its estimates stay 0.
         d.Put32(d.exportDirectory + kExpNumberOfNames, 0x7FFFFFFF);
         return d.bytes;
       },
       {"0001\tRet8\t0\t00001000\t00000200\n"
        "0002\tRet\t0\t00001010\t00000210\n"
        "0003\tTwelve\t0\t00001020\t00000220\n",
        true, 0x600 / 4}},
  };
}

// The listing runs from memory, with the folder for forwarders. Each case is checked for its rows,
// its work and its outcome.
TEST(MalformedFiles, EachDamageGivesItsRowsWithLinearWorkAndSafely) {
  for (const MalformedCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    // A new folder per case, so forwarder files from one case never leak into the next.
    Folder folder;
    const Bytes bytes = c.make(folder);
    // Snapshots the shared work counters so WorkSince measures this listing alone.
    const WorkCounts before = workCounts;
    const RecordingView view = ListWithFolder(bytes, folder);

    // Whatever the damage claims, the work stays within what the file's size allows.
    ExpectLinearWork(WorkSince(before), view.rows.size(), bytes.size(), view.rows.size());
    // The bytes come from memory, so opening can never be the failure here.
    EXPECT_NE(view.outcome.result, ListingOutcome::kCannotOpen);
    if (c.expected.check) c.expected.check(view);
    // A row count limits the text comparison to the first three rows. A check function replaces
    // that comparison altogether.
    if (c.expected.rowCount != SIZE_MAX) {
      EXPECT_EQ(view.rows.size(), c.expected.rowCount);
      if (!c.expected.check) EXPECT_EQ(FirstRows(view, 3), c.expected.rows);
    } else {
      EXPECT_EQ(view.Tsv(), c.expected.rows);
    }
    // A walk tells how many rows it took; before it, the file holds no export table to walk.
    EXPECT_EQ(view.outcome.rows, static_cast<int>(view.rows.size()));
    // Results ordered at or after kNoNamedExports are the ones for which the walk ran.
    EXPECT_EQ(view.outcome.result >= ListingOutcome::kNoNamedExports, c.expected.walked);
  }
}

// Inputs that are not a PE file at all, from disk as the program meets them.
TEST(MalformedFiles, NonPeInputsFromDisk) {
  // Every test run writes its inputs to the same temp folder and removes it at the end.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "kestrivo-malformed-test";
  std::filesystem::create_directories(folder);
  // Writes the bytes and returns the full path, so a case can use the result directly as its path.
  auto write = [&folder](const std::string& name, const Bytes& bytes) {
    std::ofstream(folder / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return (folder / name).string();
  };
  // Only "MZ" is set and the rest is zero, including the e_lfanew field at offset 60.
  Bytes mz(64, 0);
  mz[0] = 'M';
  mz[1] = 'Z';
  // Text that begins nothing like a DOS header.
  const std::string text = "LIBRARY fixture\r\nEXPORTS\r\n  Ret8\r\n";
  struct Case {
    std::string what, path;
    bool opens;  // false: it cannot be opened; true: it opens and lists nothing
  } cases[] = {
      {"a missing file", (folder / "missing.dll").string(), false},
      {"a folder", folder.string(), false},
      {"an empty path", "", false},
      {"a text file", write("exports.def", Bytes(text.begin(), text.end())), true},
      {"an empty file", write("empty.dll", {}), true},
      {"a 64-byte \"MZ\" file: the NT headers read comes back short", write("mz64.dll", mz), true},
  };
  // Each case lists from disk with a fresh view, state and estimator.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const WorkCounts before = workCounts;
    RecordingView view;
    ImageState state;
    QuickArgEstimator quick;
    const ListingOutcome outcome = ListExports(c.path, view, state, &quick);
    // 64 bytes is the largest input written here (the text is 34 bytes), and no row is expected.
    ExpectLinearWork(WorkSince(before), 0, 64, 0);  // no input here is longer than 64 bytes
    EXPECT_TRUE(view.rows.empty());
    EXPECT_EQ(outcome.rows, 0);
    // A missing file, a folder and an empty path must fail to open. Files that exist must open and
    // list nothing.
    EXPECT_EQ(outcome.result != ListingOutcome::kCannotOpen, c.opens);
  }
  // Removes the folder and everything written into it.
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace kestrivo::test
