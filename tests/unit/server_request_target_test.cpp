#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "server/request_target.hpp"

namespace tavik {
namespace {

using Entries = std::vector<std::pair<std::string, std::vector<std::string>>>;

struct SplitCase {
  std::string target;
  std::string path;
  Entries query;
};

class SplitRequestTarget : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitRequestTarget, SplitsPathAndDecodesQuery) {
  const SplitCase& c = GetParam();
  const RequestTarget split = split_request_target(c.target);
  EXPECT_EQ(split.path, c.path);
  EXPECT_EQ(split.query.entries(), c.query);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitRequestTarget,
    ::testing::Values(
        // The path is kept exactly: no decoding, case, dot segments or slashes touched.
        SplitCase{"/api/%68ealth", "/api/%68ealth", {}},
        SplitCase{"/API/Health", "/API/Health", {}},
        SplitCase{"//a/./b/../c//", "//a/./b/../c//", {}}, SplitCase{"", "", {}},
        SplitCase{"?x=1", "", {{"x", {"1"}}}},
        // The fragment goes first, then the query is cut at the first "?".
        SplitCase{"/p#frag?x=1", "/p", {}}, SplitCase{"/p?x=1#y=2", "/p", {{"x", {"1"}}}},
        SplitCase{"/p?a=1?b=2", "/p", {{"a", {"1?b=2"}}}},
        // Empty values count as absent; repeated names keep every value in order.
        SplitCase{"/p?device_id=&ip=192.168.1.5", "/p", {{"ip", {"192.168.1.5"}}}},
        SplitCase{"/p?slot=2&slot=5", "/p", {{"slot", {"2", "5"}}}},
        SplitCase{"/p?&&a&=v&b==&c=1=2", "/p", {{"", {"v"}}, {"b", {"="}}, {"c", {"1=2"}}}},
        // "+" is a blank, then escapes are decoded; "%2B" stays a plus sign.
        SplitCase{"/p?filename=a+b.csv", "/p", {{"filename", {"a b.csv"}}}},
        SplitCase{"/p?x=%2B1&y=+", "/p", {{"x", {"+1"}}, {"y", {" "}}}},
        SplitCase{"/p?name=%E5%BC%A0%E4%B8%89", "/p", {{"name", {"张三"}}}},
        SplitCase{"/p?%6Eame=v", "/p", {{"name", {"v"}}}},
        // Broken escapes stay as they are; invalid UTF-8 becomes U+FFFD.
        SplitCase{"/p?a=%&b=%4&c=%zz&d=100%",
                  "/p",
                  {{"a", {"%"}}, {"b", {"%4"}}, {"c", {"%zz"}}, {"d", {"100%"}}}},
        SplitCase{"/p?x=%FF%E5%BC", "/p", {{"x", {"\xEF\xBF\xBD\xEF\xBF\xBD"}}}},
        // Names are compared exactly.
        SplitCase{"/p?Slot=1&slot=2", "/p", {{"Slot", {"1"}}, {"slot", {"2"}}}}));

TEST(QueryMap, FirstAndFirstOfSkipAbsentNames) {
  const RequestTarget split =
      split_request_target("/api/device/upload?device_id=&ip=10.0.0.7&slot=2&slot=5");
  EXPECT_EQ(split.query.first("slot"), "2");
  EXPECT_EQ(split.query.first("device_id"), std::nullopt);
  EXPECT_EQ(split.query.first_of({"device_id", "ip"}), "10.0.0.7");
  EXPECT_EQ(split.query.first_of({"missing", "other"}), std::nullopt);
}

}  // namespace
}  // namespace tavik
