// blurt-demo: dumps a sample value, to show what the printer writes.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "blurt/blurt.h"

namespace demo {

// Every field is named in the REFLECT_RECORD below, which is what lets blurt::Dump print it.
struct Sensor {
  std::string Name;
  double Reading = 0;
  std::vector<std::uint8_t> Raw;
  std::map<std::string, int> Counts;
  Sensor* Peer = nullptr;
  reflect::error LastError;
};
REFLECT_RECORD(demo, Sensor, (), (Name, Reading, Raw, Counts, Peer, LastError))

}  // namespace demo

int main() {
  demo::Sensor a;
  a.Name = "north";
  a.Reading = 21.5;
  // Printable bytes mixed with 0x01 and 0xff.
  a.Raw = {'t', 'e', 'm', 'p', 0x01, 0xff};
  a.Counts = {{"ok", 41}, {"bad", 1}};
  demo::Sensor b;
  b.Name = "south";
  b.Reading = -3.25;
  b.LastError = reflect::TextError{"sensor offline"};
  // a and b point at each other, so the dump meets a cycle of pointers.
  a.Peer = &b;
  b.Peer = &a;
  blurt::Dump(a);
  return 0;
}
