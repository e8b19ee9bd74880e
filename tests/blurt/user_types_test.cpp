// Values as other programs hold them: empty and recursive plain structs,
// optionals reached through pointers, pointers to no particular type and
// null C strings.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "blurt/blurt.h"
#include "check.h"

namespace user {

struct Empty {};

struct WithEmpty {
  Empty E;
  int N = 1;
};

// A recursive tree: the first member could be built from a Tree.
struct Tree {
  // A Tree holds a vector of Trees; the leaf's empty Kids prints as a bare brace block with no len
  // clause.
  std::vector<Tree> Kids;
  std::string Name;
};

// The first member takes any value.
struct Event {
  // Event{42, 7} initialises Payload from 42, so the dump shows "(int) 42" for it.
  reflect::Any Payload;
  int Id = 0;
};

struct Cfg {
  std::optional<int> Port;
  std::string Host;
};

struct Rec {
  // The test points Self at the record inside its own optional, so the cycle closes at this
  // pointer.
  std::optional<Rec*> Self;
  int N = 0;
};

struct Link {
  std::shared_ptr<Link> Next;
  int N = 0;
};

struct Text {
  const char* Note = nullptr;
};

}  // namespace user

namespace {

using blurttest::Case;
using blurttest::Check;

std::string Hex(const void* p) {
  char buf[32];
  // The expected address is whatever %p writes on this platform; the shared void case requires the
  // printer's output to match it.
  std::snprintf(buf, sizeof buf, "%p", p);
  return buf;
}

TEST(UserTypesTest, EmptyAndRecursivePlainStructsPrintTheirMembers) {
  user::Tree tree{{{{}, "leaf"}}, "root"};
  user::Event ev{42, 7};
  Check({
      {"empty alone", blurt::Sdump(user::Empty{}), "(user.Empty) {\n}\n"},
      {"empty member", blurt::Sdump(user::WithEmpty{}),
       "(user.WithEmpty) {\n E: (user.Empty) {\n },\n N: (int) 1\n}\n"},
      {"tree", blurt::Sdump(tree),
       "(user.Tree) {\n Kids: ([]user.Tree) (len=1 cap=1) {\n  (user.Tree) {\n   Kids: ([]user.Tree) "
       "{\n   },\n   Name: (string) (len=4) \"leaf\"\n  }\n },\n Name: (string) (len=4) \"root\"\n}\n"},
      {"any first", blurt::Sdump(ev), "(user.Event) {\n Payload: (int) 42,\n Id: (int) 7\n}\n"},
      {"inline tree", blurt::Sprintf("%v", tree), "{[{[] leaf}] root}"},
  });
}

TEST(UserTypesTest, OptionalsReachedThroughPointersShowTheirValue) {
  auto shared = std::make_shared<user::Cfg>(user::Cfg{8080, "h"});
  auto unique = std::make_unique<user::Cfg>(user::Cfg{8080, "h"});
  std::optional<user::Cfg> opt = user::Cfg{8080, "h"};
  std::optional<std::optional<int>> nested = std::optional<int>(5);
  // The copy of the default configuration has addresses disabled, so shared, unique and optional
  // Cfg all render to the same kCfg text, each as a pointer to the record.
  blurt::ConfigState cs = blurt::Config;
  cs.DisablePointerAddresses = true;
  // The set Port optional appears as a pointer to int, "(*int)(8080)".
  const std::string kCfg = "(*user.Cfg)({\n Port: (*int)(8080),\n Host: (string) (len=1) \"h\"\n})\n";
  Check({
      {"shared", cs.Sdump(shared), kCfg},
      {"unique", cs.Sdump(unique), kCfg},
      {"optional record", cs.Sdump(opt), kCfg},
      {"optional optional", cs.Sdump(nested), "(**int)(5)\n"},
      {"inline shared", cs.Sprintf("%v", shared), "<*>{<*>8080 h}"},
  });
}

TEST(UserTypesTest, RealCyclesStillShowAsAlreadyShown) {
  auto a = std::make_shared<user::Link>();
  a->N = 1;
  a->Next = a;
  std::optional<user::Rec> r = user::Rec{};
  // Self now points into r's own storage, so the second visit to the record prints "<already
  // shown>".
  r->Self = &*r;
  blurt::ConfigState cs = blurt::Config;
  cs.DisablePointerAddresses = true;
  Check({
      {"shared self", cs.Sdump(a),
       "(*user.Link)({\n Next: (*user.Link)(<already shown>),\n N: (int) 1\n})\n"},
      // The optional holds the record in its own storage: the cycle closes
      // at the pointer back to it.
      {"optional self", cs.Sdump(r),
       "(*user.Rec)({\n Self: (**user.Rec)({\n  Self: (**user.Rec)(<already shown>),\n  N: (int) "
       "0\n }),\n N: (int) 0\n})\n"},
      {"inline shared self", cs.Sprintf("%v", a), "<*>{<*><shown> 1}"},
  });
  // Clearing the self-reference lets the Link be freed when a goes out of scope.
  a->Next = nullptr;
}

TEST(UserTypesTest, VoidSmartPointersAndNullCStringsShowWhatTheyHold) {
  auto p = std::make_shared<int>(5);
  // v shares ownership of p's int, so the dump shows that int's address, compared through
  // Hex(p.get()).
  std::shared_ptr<void> v = p;
  std::shared_ptr<void> none;
  // A null C string prints as "(string) <nil>", while an empty one prints as quotes with no len
  // clause.
  const char* null_text = nullptr;
  Check({
      {"shared void", blurt::Sdump(v), "(unsafe.Pointer) " + Hex(p.get()) + "\n"},
      {"null shared void", blurt::Sdump(none), "(unsafe.Pointer) <nil>\n"},
      {"null C string", blurt::Sdump(null_text), "(string) <nil>\n"},
      {"empty C string", blurt::Sdump(static_cast<const char*>("")), "(string) \"\"\n"},
      {"null member", blurt::Sdump(user::Text{}), "(user.Text) {\n Note: (string) <nil>\n}\n"},
      {"inline null", blurt::Sprintf("%v", user::Text{}), "{<nil>}"},
  });
}

}  // namespace
