#include <blurt/blurt.h>

#include <map>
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
}  // namespace consumer

int main() {
  blurt::Dump(consumer::Point{});
  return 0;
}
