// Which Host header values name this computer, and the refusal of the others.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/host_check.hpp"
#include "server/request_head.hpp"

namespace tavik {
namespace {

TEST(HostCheck, OwnNamesAndAddressLiteralsOnly) {
  const std::vector<std::string> allowed = {"Tafel.Example", "signs.lan."};
  struct Case {
    const char* host;
    bool own;
  };
  const Case cases[] = {
      // Address literals: any IPv4, any bracketed IPv6, with or without port.
      {"127.0.0.1", true},
      {"127.0.0.1:8765", true},
      {"192.168.1.20:8765", true},
      {"8.8.8.8", true},
      {"[::1]", true},
      {"[::1]:8765", true},
      {"[fe80::1%25eth0]:8765", true},
      {"[2001:db8::7]", true},
      {"", true},  // no name at all, as an HTTP/1.0 client sends none
      // localhost in any case; this computer's name and its mDNS form.
      {"localhost", true},
      {"LocalHost:8765", true},
      {"office-pc", true},
      {"OFFICE-PC:8765", true},
      {"office-pc.local", true},
      {"office-pc.local.:8765", true},
      {"office-pc.corp.example", true},
      {"office-pc.corp.example.local", true},
      // Names allowed with --allow-host, in any case, trailing dot or not.
      {"tafel.example:8765", true},
      {"signs.lan", true},
      // Everything else, however close.
      {"evil.example", false},
      {"evil.example:8765", false},
      {"office-pc.evil.example", false},
      {"localhost.evil.example", false},
      {"127.0.0.1.evil.example", false},
      {"tafel.example.evil", false},
      {"1.2.3", false},
      {"256.1.1.1", false},
      {"::1", false},  // IPv6 only in brackets
      {"[::1", false},
      {"[evil.example]", false},
      {"127.0.0.1:80x", false},
      {"127.0.0.1:", true},  // an empty port is allowed by the URL syntax
      {":8765", false},
      {".local", false},
      {"local", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_own_host(c.host, "office-pc.corp.example", allowed), c.own) << c.host;
  }
  // Without a name from the system only literals, localhost and allowed names pass.
  EXPECT_FALSE(is_own_host(".local", "", allowed));
  EXPECT_FALSE(is_own_host("office-pc", "", {}));
  EXPECT_TRUE(is_own_host("localhost", "", {}));
}

TEST(HostCheck, RefusalNamesTheHostAndTheOption) {
  RequestHead head;
  EXPECT_FALSE(foreign_host_refusal(head));  // no Host header
  head.headers.push_back({"Host", "127.0.0.1:8765"});
  EXPECT_FALSE(foreign_host_refusal(head));
  // A second Host header cannot smuggle a foreign name past the first.
  head.headers.push_back({"host", "evil.example:8765"});
  auto refusal = foreign_host_refusal(head);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->message,
            "拒绝访问：主机名 evil.example 不是本机的名称或地址；如需通过该名称访问，请用 "
            "--allow-host evil.example 启动本程序");
  EXPECT_EQ(refusal->page, refusal->message + "。");

  // Characters that have no place in a name never reach the log or the page.
  head.headers = {{"Host",
                   "<b>\xE2\x80\xAE"
                   "x"}};
  refusal = foreign_host_refusal(head);
  ASSERT_TRUE(refusal);
  EXPECT_NE(refusal->message.find("主机名 ?b????x 不是"), std::string::npos) << refusal->message;

  allow_host_names({"evil.example"});
  head.headers = {{"Host", "EVIL.example:8765"}};
  EXPECT_FALSE(foreign_host_refusal(head));
  allow_host_names({});
  EXPECT_TRUE(foreign_host_refusal(head));
}

}  // namespace
}  // namespace tavik
