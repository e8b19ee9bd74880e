#include <blurt/blurt.h>

#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace consumer {
struct Point {
  int X = 1;
  int Y = 2;
  std::vector<std::string> Tags = {"a"};
  std::map<std::string, double> Weights = {{"w", 0.5}};
};
REFLECT_RECORD(consumer, Point, (), (X, Y, Tags, Weights))

enum class Mode { Fast, Safe };
REFLECT_ENUM(consumer, Mode, Fast, Safe)

// A plain struct: no declaration.
struct Plain {
  std::set<int> Ids = {2, 1};
  Mode M = Mode::Safe;
};
}  // namespace consumer

int main() {
  blurt::Dump(consumer::Point{});
  blurt::Fdump(std::cout, consumer::Plain{});
  std::cout << blurt::NewFormatter(consumer::Plain{}) << "\n";
  // The plain struct is read field by field, with its standard types.
  const bool ok = blurt::Sprintf("%#v", consumer::Plain{}) ==
                  "(consumer.Plain){Ids:(set[int])[1 2] M:(consumer.Mode)Safe}";
  return ok ? 0 : 1;
}
