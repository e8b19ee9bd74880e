/*
 * Checks the reflect library from the caller's side. TypeOf gives a Type whose String() spells the
 * C++ type in Go-style notation, and Value::Of(Ref(x)) wraps an existing object so that its
 * fields, elements, map entries, pointer targets and interface contents can be read. The shop
 * types are described with REFLECT_RECORD, REFLECT_CLASS and REFLECT_NAMED, whose field lists set
 * what Field(i) returns. HasMethod and CallMethod find a non-const method only through an
 * addressable value, error wraps a typed value, and Equal compares type as well as value.
 */
#include "reflect/reflect.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace shop {

struct Item {
  std::string Name;
  int Count = 0;
};
// The last tuple lists the fields in the order that Fields() and Field(i) use; the empty tuple
// lists the bases.
REFLECT_RECORD(shop, Item, (), (Name, Count))

struct Node {
  int Value = 0;
  Node* Next = nullptr;
};
REFLECT_RECORD(shop, Node, (), (Value, Next))

class Account {
  // Public fields come first and private ones after them, so Field(1) reads balance_, but
  // CanInterface is false for it.
  REFLECT_CLASS(bank, Account, (), (Owner), (balance_))

 public:
  std::string Owner;
  explicit Account(long b) : balance_(b) {}

 private:
  long balance_ = 0;
};

struct Stringer {
  int n = 0;
  std::string String() const { return "S" + std::to_string(n); }
};
REFLECT_RECORD(shop, Stringer, (), (n))

struct RefStringer {
  int n = 0;
  // The method is non-const and counts up, so it is found only through a pointer. The first call
  // yields "R1" and leaves n at 1.
  std::string String() { return "R" + std::to_string(++n); }
};
REFLECT_RECORD(shop, RefStringer, (), (n))

struct Base {
  int B = 1;
};
REFLECT_RECORD(shop, Base, (), (B))
struct Derived : Base {
  int D = 2;
};
// Naming Base in the bases tuple makes it field 0, named after its type and placed ahead of D.
REFLECT_RECORD(shop, Derived, (Base), (D))

enum class Color : std::uint8_t { Red, Green };
REFLECT_NAMED(shop, Color)

struct Label : std::string {
  using reflect_underlying = std::string;
  std::string String() const { return "label:" + *this; }
};
// reflect_underlying gives Label the kind of std::string, while this macro gives it the name
// shop.Label; its own String method is still found.
REFLECT_NAMED(shop, Label)

}  // namespace shop

namespace reflect {
namespace {

TEST(TypeNamesTest, FollowTheNotation) {
  struct Case {
    const Type* type;
    std::string_view want;
  };
  // long prints as int64 and std::uintptr_t as uint64, while the Uintptr type prints as uintptr;
  // an optional vector prints as a plain slice.
  const Case cases[] = {
      {TypeOf<bool>(), "bool"},
      {TypeOf<int>(), "int"},
      {TypeOf<long>(), "int64"},
      {TypeOf<unsigned char>(), "uint8"},
      {TypeOf<char>(), "char"},
      {TypeOf<double>(), "float64"},
      {TypeOf<std::complex<float>>(), "complex64"},
      {TypeOf<std::string>(), "string"},
      {TypeOf<std::vector<std::uint8_t>>(), "[]uint8"},
      {TypeOf<std::optional<std::vector<shop::Item>>>(), "[]shop.Item"},
      {TypeOf<std::array<std::uint16_t, 6>>(), "[6]uint16"},
      {TypeOf<std::map<std::string, std::vector<std::string>>>(), "map[string][]string"},
      {TypeOf<int**>(), "**int"},
      {TypeOf<std::shared_ptr<shop::Item>>(), "*shop.Item"},
      {TypeOf<Any>(), "interface {}"},
      {TypeOf<error>(), "error"},
      {TypeOf<Chan<error>>(), "chan error"},
      {TypeOf<Uintptr>(), "uintptr"},
      {TypeOf<UnsafePointer>(), "unsafe.Pointer"},
      {TypeOf<std::function<int(std::string, double)>>(), "func(string, float64) int"},
      {TypeOf<void (*)()>(), "func()"},
      {TypeOf<shop::Node>(), "shop.Node"},
      {TypeOf<shop::Color>(), "shop.Color"},
      {TypeOf<std::map<std::uintptr_t, int>>(), "map[uint64]int"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.type->String(), c.want);
  }
  // PtrTo returns the very Type that TypeOf<int*> returns, so Types can be compared by address.
  EXPECT_EQ(TypeOf<int*>(), PtrTo(TypeOf<int>()));
  EXPECT_EQ(TypeOf<shop::Item>()->Name(), "Item");
  EXPECT_EQ(TypeOf<TextError>()->Name(), "TextError");
}

TEST(ValueTest, WalksRecordsAndMarksNonPublicFieldsReadOnly) {
  shop::Account acct(42);
  acct.Owner = "ann";
  Value v = Value::Of(Ref(acct));
  ASSERT_EQ(v.kind(), Kind::Struct);
  ASSERT_EQ(v.NumField(), 2u);
  EXPECT_TRUE(v.Field(0).CanInterface());
  EXPECT_EQ(v.Field(0).Str(), "ann");
  EXPECT_FALSE(v.Field(1).CanInterface());
  EXPECT_EQ(v.Field(1).Int(), 42);
  // The root value is not addressable; elements reached by Index into a vector, and targets
  // reached by Elem, are.
  EXPECT_FALSE(v.CanAddr());
  EXPECT_EQ(v.type()->Fields()[1].name, "balance_");
}

TEST(ValueTest, EmbedsBasesAsFieldsNamedAfterTheirType) {
  shop::Derived d;
  Value v = Value::Of(Ref(d));
  ASSERT_EQ(v.NumField(), 2u);
  EXPECT_EQ(v.type()->Fields()[0].name, "Base");
  EXPECT_EQ(v.Field(0).Field(0).Int(), 1);
  EXPECT_EQ(v.Field(1).Int(), 2);
}

TEST(ValueTest, SlicesKeepLengthCapacityAndNil) {
  std::vector<int> vec;
  vec.reserve(8);
  vec.push_back(7);
  Value v = Value::Of(Ref(vec));
  EXPECT_EQ(v.Len(), 1u);
  // Cap reports the 8 reserved, not the length of 1.
  EXPECT_EQ(v.Cap(), 8u);
  EXPECT_TRUE(v.Index(0).CanAddr());
  EXPECT_EQ(v.Index(0).Int(), 7);
  std::optional<std::vector<int>> absent;
  // An absent optional is the nil slice, while a present but empty vector is not nil.
  EXPECT_TRUE(Value::Of(Ref(absent)).IsNil());
  std::optional<std::vector<int>> empty = std::vector<int>{};
  EXPECT_FALSE(Value::Of(Ref(empty)).IsNil());
}

TEST(ValueTest, PointersDereferenceToAddressableTargets) {
  int five = 5;
  int* p = &five;
  Value v = Value::Of(Ref(p));
  EXPECT_EQ(v.kind(), Kind::Ptr);
  EXPECT_EQ(v.flag() & Value::kFlagIndir, 0u) << "plain pointers are held directly";
  EXPECT_EQ(v.Pointer(), reinterpret_cast<std::uintptr_t>(&five));
  Value e = v.Elem();
  EXPECT_TRUE(e.CanAddr());
  EXPECT_EQ(e.Int(), 5);
  int* null = nullptr;
  EXPECT_TRUE(Value::Of(Ref(null)).IsNil());
}

TEST(ValueTest, InterfacesHoldDynamicValues) {
  std::vector<Any> xs = {Any(1), Any()};
  Value v = Value::Of(Ref(xs));
  Value first = v.Index(0);
  EXPECT_EQ(first.kind(), Kind::Interface);
  EXPECT_FALSE(first.IsNil());
  // Elem of a non-nil interface gives the held value, whose type here is int; a default Any is
  // nil.
  EXPECT_EQ(first.Elem().type()->String(), "int");
  EXPECT_TRUE(v.Index(1).IsNil());
}

TEST(ValueTest, MapsLookUpByKey) {
  std::map<std::string, int> m = {{"a", 1}, {"b", 2}};
  Value v = Value::Of(Ref(m));
  auto keys = v.MapKeys();
  ASSERT_EQ(keys.size(), 2u);
  // Keys come in the map's order, so keys[1] is "b".
  EXPECT_EQ(v.MapIndex(keys[1]).Int(), 2);
  std::map<double, int> nan = {{std::nan(""), 1}};
  Value n = Value::Of(Ref(nan));
  // A NaN key never equals itself, so looking it up again finds nothing and gives an invalid
  // Value.
  EXPECT_FALSE(n.MapIndex(n.MapKeys()[0]).IsValid());
}

TEST(MethodsTest, ValueAndReferenceMethodSets) {
  shop::Stringer s{3};
  shop::RefStringer r{0};
  EXPECT_TRUE(HasMethod(Ref(s), Method::String));
  EXPECT_EQ(CallMethod(Ref(s), Method::String), "S3");
  EXPECT_FALSE(HasMethod(Ref(r), Method::String)) << "needs an addressable value";
  shop::RefStringer* rp = &r;
  // Through the pointer its target is addressable, so the non-const String is found, and the call
  // changes r itself.
  EXPECT_TRUE(HasMethod(Ref(rp), Method::String));
  EXPECT_EQ(CallMethod(Ref(rp), Method::String), "R1");
  EXPECT_EQ(r.n, 1);
  shop::Stringer* sp = &s;
  shop::Stringer** spp = &sp;
  EXPECT_FALSE(HasMethod(Ref(spp), Method::String)) << "a reference to a reference has none";
  shop::Label l;
  l.assign("x");
  // Label's kind comes from reflect_underlying, yet its own String method is the one called.
  EXPECT_EQ(TypeOf<shop::Label>()->kind(), Kind::String);
  EXPECT_EQ(CallMethod(Ref(l), Method::String), "label:x");
}

TEST(MethodsTest, PointersInStorageGiveTheirValueAsDynamicValue) {
  shop::Stringer s{4};
  std::vector<shop::Stringer*> ptrs = {&s, nullptr};
  Value seq = Value::Of(Ref(ptrs));
  // Interface() on a stored pointer gives the pointer itself as word, not the object it points to.
  AnyRef first = seq.Index(0).Interface();
  EXPECT_EQ(first.word, &s);
  EXPECT_EQ(CallMethod(first, Method::String), "S4");
  AnyRef second = seq.Index(1).Interface();
  // A null Stringer* still has the method in its set; only calling it fails, by throwing.
  EXPECT_TRUE(HasMethod(second, Method::String));
  EXPECT_THROW(CallMethod(second, Method::String), std::runtime_error) << "through a null pointer";
}

TEST(ErrorTest, HoldsTypedErrorValues) {
  error none;
  EXPECT_FALSE(none);
  // An error is false only while it holds nothing. Assigning a TextError fills it, and type()
  // reports the type held.
  error e = TextError{"boom"};
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Error(), "boom");
  EXPECT_EQ(e.type()->Name(), "TextError");
}

TEST(EqualTest, ComparesTypeAndValue) {
  int a = 1, b = 1, c = 2;
  long d = 1;
  EXPECT_TRUE(Equal(Ref(a), Ref(b)));
  EXPECT_FALSE(Equal(Ref(a), Ref(c)));
  // int and long both hold 1 here, so the false result comes only from their types differing.
  EXPECT_FALSE(Equal(Ref(a), Ref(d)));
}

}  // namespace
}  // namespace reflect
