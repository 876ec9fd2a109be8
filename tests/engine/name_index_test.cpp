// The flat name index behind lookups in unsorted name tables.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "argcount/loader/name_index.h"

namespace kestrivo {
namespace {

TEST(NameIndex, FirstEntryOfEachNameThroughGrowth) {
  // Added without reserving, so the table grows many times; every third name
  // comes again later under another entry, which must not replace the first.
  std::vector<std::string> names;
  for (int i = 0; i < 100000; ++i) names.push_back("Name" + std::to_string(i));
  NameIndex index;
  for (uint32_t i = 0; i < names.size(); ++i) index.Add(names[i], i);
  for (uint32_t i = 0; i < names.size(); i += 3) index.Add(names[i], 1000000 + i);
  index.Add("", 7);
  index.Add("", 8);

  for (uint32_t i = 0; i < names.size(); ++i) ASSERT_EQ(index.Find(names[i]), i) << names[i];
  EXPECT_EQ(index.Find(""), 7u);
  for (const char* absent : {"Name", "Name100000", "name1", "Name1 ", "Name\x01"}) {
    EXPECT_FALSE(index.Find(absent).has_value()) << absent;
  }
  // Names with an embedded zero are distinct names, not cut at the zero.
  EXPECT_FALSE(index.Find(std::string_view("Name1\0x", 7)).has_value());
}

TEST(NameIndex, EmptyIndexFindsNothing) {
  NameIndex index;
  EXPECT_FALSE(index.Find("").has_value());
  index.Reserve(10);
  EXPECT_FALSE(index.Find("a").has_value());
}

}  // namespace
}  // namespace kestrivo
