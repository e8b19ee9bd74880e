// The client-context reader on arbitrary bytes: a context or an error, never
// a fault. A context that was read has valid UTF-8 texts and, written back as
// JSON, reads again as the same context.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <hosting/context.h>
#include <json/write.h>

#include "fuzz_util.h"

namespace {

using Map = std::map<std::string, std::string>;

// Writes the map as a JSON object, or as the literal null when it is absent, so an absent map and
// an empty one ({}) stay apart in the text. Pairs come out in std::map key order.
void AppendMap(std::string& out, const std::optional<Map>& m) {
  if (!m) {
    out += "null";
    return;
  }
  out += '{';
  bool first = true;
  for (const auto& [k, v] : *m) {
    // A comma goes before every pair except the first, so an empty map gives exactly {}.
    if (!first) out += ',';
    first = false;
    json::AppendString(out, k);
    out += ':';
    json::AppendString(out, v);
  }
  out += '}';
}

// Builds the JSON text by hand from the same field names the context is read with: the four client
// texts under "Client", then "env" and "custom". Every text goes through json::AppendString, so
// the round trip below depends on that escaping reading back unchanged.
std::string Write(const hosting::ClientInfo& info) {
  std::string out = "{\"Client\":{\"installation_id\":";
  json::AppendString(out, info.Client.InstallationID);
  out += ",\"app_title\":";
  json::AppendString(out, info.Client.AppTitle);
  out += ",\"app_version_code\":";
  json::AppendString(out, info.Client.AppVersionCode);
  out += ",\"app_package_name\":";
  json::AppendString(out, info.Client.AppPackageName);
  out += "},\"env\":";
  AppendMap(out, info.Env);
  out += ",\"custom\":";
  AppendMap(out, info.Custom);
  out += '}';
  return out;
}

void CheckTexts(const std::optional<Map>& m) {
  if (!m) return;
  for (const auto& [k, v] : *m) {
    fuzz::Check(fuzz::ValidUtf8(k), "map key not UTF-8");
    fuzz::Check(fuzz::ValidUtf8(v), "map value not UTF-8");
  }
}

// Compares every field that Write emits. The optional maps are equal when both are absent, or when
// both are present with the same pairs.
bool Same(const hosting::ClientInfo& a, const hosting::ClientInfo& b) {
  return a.Client.InstallationID == b.Client.InstallationID &&
         a.Client.AppTitle == b.Client.AppTitle &&
         a.Client.AppVersionCode == b.Client.AppVersionCode &&
         a.Client.AppPackageName == b.Client.AppPackageName && a.Env == b.Env &&
         a.Custom == b.Custom;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  hosting::ClientInfo info;
  // On a rejection only the error's kind and text are checked. Whatever was partly filled into
  // info is not looked at.
  if (reflect::error err = json::Unmarshal(text, info)) {
    const std::string_view kind = err.type()->Name();
    fuzz::Check(kind == "SyntaxError" || kind == "UnmarshalTypeError",
                "error of an unexpected type");
    fuzz::Check(!err.Error().empty(), "empty error text");
    return 0;
  }
  fuzz::Check(fuzz::ValidUtf8(info.Client.InstallationID), "installation_id not UTF-8");
  fuzz::Check(fuzz::ValidUtf8(info.Client.AppTitle), "app_title not UTF-8");
  fuzz::Check(fuzz::ValidUtf8(info.Client.AppVersionCode), "app_version_code not UTF-8");
  fuzz::Check(fuzz::ValidUtf8(info.Client.AppPackageName), "app_package_name not UTF-8");
  CheckTexts(info.Env);
  CheckTexts(info.Custom);

  // The written text is read into a fresh object, so nothing left over from the first reading can
  // make the two look the same.
  const std::string written = Write(info);
  hosting::ClientInfo again;
  fuzz::Check(!json::Unmarshal(written, again), "a written context does not read back");
  fuzz::Check(Same(info, again), "a written context reads back differently");
  return 0;
}
