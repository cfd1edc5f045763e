// Which Origin headers name the server's own origin, and the refusal text.
#include <gtest/gtest.h>

#include "server/origin.hpp"
#include "server/request_head.hpp"

namespace tavik {
namespace {

TEST(SameOrigin, OriginAgainstHost) {
  struct Case {
    const char* origin;
    const char* host;
    bool same;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8765", "127.0.0.1:8765", true},
      {"http://LocalHost:8765", "localhost:8765", true},
      {"HTTP://localhost:8765", "LOCALHOST:8765", true},
      {"http://192.168.1.5", "192.168.1.5:80", true},  // default port on either side
      {"http://192.168.1.5:80", "192.168.1.5", true},
      {"http://192.168.1.5:", "192.168.1.5", true},
      {"http://[::1]:8765", "[::1]:8765", true},
      {"http://192.168.1.5:8765", "127.0.0.1:8765", false},
      {"http://127.0.0.1:8766", "127.0.0.1:8765", false},
      {"http://127.0.0.1", "127.0.0.1:8765", false},
      {"https://127.0.0.1:8765", "127.0.0.1:8765", false},
      {"null", "127.0.0.1:8765", false},
      {"", "127.0.0.1:8765", false},
      {"http://", "", false},
      {"http://127.0.0.1:8765", "", false},
      {"http://127.0.0.1:8765/", "127.0.0.1:8765", false},
      {"http://user@127.0.0.1:8765", "127.0.0.1:8765", false},
      {"http://127.0.0.1:8765 ", "127.0.0.1:8765", false},
      {"http://127.0.0.1:99999", "127.0.0.1:99999", false},
      {"http://127.0.0.1:8765:1", "127.0.0.1:8765:1", false},
      {"http://[::1", "[::1", false},
      {"127.0.0.1:8765", "127.0.0.1:8765", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(same_origin(c.origin, c.host), c.same) << c.origin << " / " << c.host;
  }
}

// Only the headers vary between the cases; request_line and the version stay as RequestHead sets
// them, since the refusal text is built from the Host and Origin values.
RequestHead head_with(std::vector<HeaderField> headers) {
  RequestHead head;
  head.method = "POST";
  head.target = "/api/device/update";
  head.headers = std::move(headers);
  return head;
}

TEST(SameOrigin, RefusalOfARequest) {
  // A request without Origin passes, with or without a Host, so clients that send no such header
  // are not shut out.
  EXPECT_FALSE(cross_site_refusal(head_with({{"Host", "127.0.0.1:8765"}})));
  EXPECT_FALSE(cross_site_refusal(head_with({})));
  EXPECT_FALSE(cross_site_refusal(
      head_with({{"origin", "http://127.0.0.1:8765"}, {"HOST", "127.0.0.1:8765"}})));
  EXPECT_EQ(cross_site_refusal(head_with({{"Host", "127.0.0.1:8765"}, {"Origin", "null"}})),
            "拒绝跨站请求：请求来源 null 与本机地址 127.0.0.1:8765 不一致");
  // A second Origin header is judged as well.
  EXPECT_EQ(cross_site_refusal(head_with({{"Host", "127.0.0.1:8765"},
                                          {"Origin", "http://127.0.0.1:8765"},
                                          {"Origin", "http://evil.example"}})),
            "拒绝跨站请求：请求来源 http://evil.example 与本机地址 127.0.0.1:8765 不一致");
  // An Origin with no Host to compare it with is refused, and the text puts a placeholder where
  // the host would stand.
  EXPECT_EQ(cross_site_refusal(head_with({{"Origin", "http://127.0.0.1:8765"}})),
            "拒绝跨站请求：请求来源 http://127.0.0.1:8765 与本机地址 （未提供） 不一致");
}

}  // namespace
}  // namespace tavik
