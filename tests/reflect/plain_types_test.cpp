// Types reflected without a declaration: names the compiler spells out,
// fields by position, and sequences walked element by element.
#include <gtest/gtest.h>

#include <array>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "reflect/reflect.h"

struct GlobalPoint {
  int X = 0;
};

namespace outer::inner {
struct Point {
  int X = 0;
  std::string Label;
};
namespace {
struct Hidden {
  double D = 0;
};
}  // namespace
struct Box {
  struct Item {
    int N = 0;
  };
};
}  // namespace outer::inner

// Plain structs whose members take one initialiser each but not all from a
// braced one, or only from one: none has a C array.
namespace members {
struct Inner {
  int A = 0;
  int B = 0;
};
// Made from a value only, and not from {}.
struct OnlyFromInt {
  OnlyFromInt(int n) : N(n) {}  // NOLINT: implicit by design
  int N;
};
REFLECT_RECORD(members, OnlyFromInt, (), (N))
struct Owning {
  std::unique_ptr<int> Owned;
  std::array<int, 3> Fixed;
  int Count = 0;
};
struct Mixed {
  std::string Name;
  std::map<std::string, int> Index;
  Inner Nested;
  std::optional<Inner> Maybe;
  std::vector<Inner> List;
  OnlyFromInt Required = 5;
  double Last = 0;
};
}  // namespace members

namespace reflect {
namespace {

TEST(PlainTypesTest, NamesAreQualifiedByTheirInnermostScope) {
  struct Case {
    std::string name;
    const Type* type;
    std::string want;
  };
  const Case cases[] = {
      {"global namespace", TypeOf<GlobalPoint>(), "main.GlobalPoint"},
      {"nested namespaces", TypeOf<outer::inner::Point>(), "inner.Point"},
      {"anonymous namespace", TypeOf<outer::inner::Hidden>(), "inner.Hidden"},
      {"nested class", TypeOf<outer::inner::Box::Item>(), "Box.Item"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.type->String(), c.want);
    EXPECT_TRUE(c.type->Declared());
  }
}

TEST(PlainTypesTest, FieldsByPositionWithTheirNames) {
  outer::inner::Point p{7, "seven"};
  Value v = Value::Of(Ref(p));
  ASSERT_EQ(v.kind(), Kind::Struct);
  ASSERT_EQ(v.NumField(), 2u);
  EXPECT_EQ(v.type()->Fields()[0].name, "X");
  EXPECT_EQ(v.type()->Fields()[1].name, "Label");
  EXPECT_EQ(v.Field(0).Int(), 7);
  EXPECT_EQ(v.Field(1).Str(), "seven");
}

TEST(PlainTypesTest, StructsWithoutArraysAreReadMemberByMember) {
  struct Case {
    std::string name;
    const Type* type;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"owning and fixed", TypeOf<members::Owning>(), {"Owned", "Fixed", "Count"}},
      {"mixed",
       TypeOf<members::Mixed>(),
       {"Name", "Index", "Nested", "Maybe", "List", "Required", "Last"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> names;
    for (const Field& f : c.type->Fields())
      names.emplace_back(f.name);
    EXPECT_EQ(names, c.want);
  }
}

TEST(PlainTypesTest, NodeSequencesAreWalkedInOrder) {
  std::list<int> l{3, 1, 2};
  std::set<int> s{3, 1, 2};
  for (Value v : {Value::Of(Ref(l)), Value::Of(Ref(s))}) {
    SCOPED_TRACE(v.type()->String());
    EXPECT_FALSE(v.Contiguous());
    std::vector<std::int64_t> seen;
    v.ForEachElement([&](std::size_t i, const Value& e) {
      EXPECT_EQ(i, seen.size());
      seen.push_back(e.Int());
    });
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(v.Index(2).Int(), seen[2]) << "Index walks to the element";
  }
  std::vector<int> vec{1};
  EXPECT_TRUE(Value::Of(Ref(vec)).Contiguous());
}

}  // namespace
}  // namespace reflect
