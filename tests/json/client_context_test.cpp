// The client context records: maps of text to text, as mobile SDKs send
// them with an invocation.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "hosting/context.h"
#include "json/json.h"

namespace {

using hosting::ClientInfo;
using Map = std::map<std::string, std::string>;

TEST(JsonMapTest, ClientContextReadsRecordAndMaps) {
  ClientInfo info;
  ASSERT_FALSE(json::Unmarshal(R"({
      "client": {"installation_id": "i-1", "APP_TITLE": "Demo", "app_version_code": "7",
                 "app_package_name": "com.example.demo", "extra": 1},
      "env": {"platform": "Android", "locale": "de_DE", "Locale": "x"},
      "custom": {"k\u00e9y": "v\nw", "empty": ""},
      "unknown": {"a": [1, 2]}})",
                               info));
  EXPECT_EQ(info.Client.InstallationID, "i-1");
  EXPECT_EQ(info.Client.AppTitle, "Demo");
  EXPECT_EQ(info.Client.AppVersionCode, "7");
  EXPECT_EQ(info.Client.AppPackageName, "com.example.demo");
  // Map keys are taken as they are, without case folding.
  EXPECT_EQ(info.Env, (Map{{"platform", "Android"}, {"locale", "de_DE"}, {"Locale", "x"}}));
  EXPECT_EQ(info.Custom, (Map{{"k\xC3\xA9y", "v\nw"}, {"empty", ""}}));
}

TEST(JsonMapTest, NullMakesAMapAbsentAndEmptyObjectsArePresent) {
  ClientInfo info;
  // The second "env" is null, which discards the map read from the first; the empty "custom"
  // object gives a present, empty map.
  ASSERT_FALSE(json::Unmarshal(R"({"env": {"a": "b"}, "env": null, "custom": {}})", info));
  EXPECT_FALSE(info.Env.has_value());
  ASSERT_TRUE(info.Custom.has_value());
  EXPECT_TRUE(info.Custom->empty());
}

TEST(JsonMapTest, RepeatedObjectsAddToTheMap) {
  ClientInfo info;
  ASSERT_FALSE(
      json::Unmarshal(R"({"env": {"a": "1", "b": "2"}, "env": {"b": "3", "c": "4"}})", info));
  // A repeated object adds its entries to the existing map, and a repeated key overwrites the old
  // value, so b becomes 3.
  EXPECT_EQ(info.Env, (Map{{"a", "1"}, {"b", "3"}, {"c", "4"}}));
}

TEST(JsonMapTest, ValuesOfTheWrongKindAreStoredEmptyAndReported) {
  ClientInfo info;
  // Only the first mismatch, the number under a, is reported. The null under c also becomes an
  // empty text, and the array given for "custom" leaves that map absent.
  reflect::error err =
      json::Unmarshal(R"({"env": {"a": 5, "b": "x", "c": null}, "custom": []})", info);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Error(),
            "json: cannot unmarshal number into hosting.ClientInfo.env of type string");
  EXPECT_EQ(info.Env, (Map{{"a", ""}, {"b", "x"}, {"c", ""}}));
  EXPECT_FALSE(info.Custom.has_value());
}

}  // namespace
