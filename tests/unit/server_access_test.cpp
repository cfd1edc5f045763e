// The pieces of the access key guard that a request can bend: how the key is
// kept out of the log line, which target a first visit is sent on to, the
// key's form and its comparison.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "registry/access_key_store.hpp"
#include "server/access_control.hpp"
#include "support/process.hpp"

namespace tavik {
namespace {

TEST(AccessLog, EveryKeyParameterIsRedactedHoweverItIsSpelled) {
  struct Case {
    const char* line;
    const char* logged;
  };
  const Case cases[] = {
      {"GET /?key=SECRET HTTP/1.1", "GET /?key=*** HTTP/1.1"},
      {"GET /a?x=1&key=SECRET&y=2 HTTP/1.1", "GET /a?x=1&key=***&y=2 HTTP/1.1"},
      // The query decoder reads these names as "key" too.
      {"GET /?%6Bey=SECRET HTTP/1.1", "GET /?%6Bey=*** HTTP/1.1"},
      {"GET /?k%65y=SECRET&key=TWO HTTP/1.1", "GET /?k%65y=***&key=*** HTTP/1.1"},
      // After a fragment mark, or without a version: kept out all the same.
      {"GET /?a#&key=SECRET HTTP/1.1", "GET /?a#&key=*** HTTP/1.1"},
      {"GET /?key=SECRET", "GET /?key=***"},
      {"GET /?key= HTTP/1.1", "GET /?key= HTTP/1.1"},
      {"GET /?keys=1&monkey=2 HTTP/1.1", "GET /?keys=1&monkey=2 HTTP/1.1"},
      {"GET /index.html HTTP/1.1", "GET /index.html HTTP/1.1"},
  };
  for (const Case& c : cases) EXPECT_EQ(request_line_for_log(c.line), c.logged) << c.line;
}

TEST(AccessRedirect, TargetKeepsEverythingButTheKey) {
  EXPECT_EQ(target_without_key("/?key=K"), "/");
  EXPECT_EQ(target_without_key("/?a=1&key=K&b=2"), "/?a=1&b=2");
  EXPECT_EQ(target_without_key("/x/y.html?%6Bey=K"), "/x/y.html");
  EXPECT_EQ(target_without_key("/?key=K#top"), "/");
  // Never a redirect to another site.
  EXPECT_EQ(target_without_key("http://evil.example/?key=K"), "/");
  EXPECT_EQ(target_without_key("//evil.example/?key=K"), "/");
  EXPECT_EQ(target_without_key("/\\\\evil.example/?key=K"), "/");
}

TEST(AccessKeyForm, FreshKeysAreUrlSafeAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string key = new_access_key();
    EXPECT_TRUE(is_access_key(key)) << key;
    seen.insert(key);
  }
  EXPECT_EQ(seen.size(), 200u);
  const std::string key = new_access_key();
  EXPECT_TRUE(same_access_key(key, key));
  std::string other = key;
  other.back() = other.back() == 'A' ? 'B' : 'A';
  EXPECT_FALSE(same_access_key(other, key));
  EXPECT_FALSE(same_access_key(key.substr(0, 21), key));
  EXPECT_FALSE(same_access_key("", key));
  EXPECT_FALSE(is_access_key("AAAAAAAAAAAAAAAAAAAAA="));
}

TEST(AccessKeyStore, KeptAcrossStartsAndReplacedForGood) {
  testing::TempDir dir;
  std::string first;
  {
    AccessKeyStore store(dir.path());
    first = store.key();
    EXPECT_EQ(store.notice(), "");
  }
  EXPECT_EQ(AccessKeyStore(dir.path()).key(), first);
  AccessKeyStore store(dir.path());
  const std::string second = store.replace();
  EXPECT_NE(second, first);
  EXPECT_EQ(store.key(), second);
  EXPECT_EQ(AccessKeyStore(dir.path()).key(), second);
  EXPECT_NE(AccessKeyStore(dir.path(), /*renew=*/true).key(), second);
  // A file nobody can read gives a new key, and the banner says so.
  testing::write_file(dir.path() / "private/access_key.json", "{\"key\":\"short\"}");
  AccessKeyStore repaired(dir.path());
  EXPECT_TRUE(is_access_key(repaired.key()));
  EXPECT_NE(repaired.notice().find("private/access_key.json"), std::string::npos);
}

}  // namespace
}  // namespace tavik
