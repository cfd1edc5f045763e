// Static files of the real executable, from a web folder built by the test.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/raw_http.hpp"
#include "support/server_instance.hpp"
#include "support/socket_io.hpp"

namespace tavik {
namespace {

namespace fs = std::filesystem;
using testing::header_names;
using testing::RawReply;
using testing::ServerInstance;
using testing::ServerOptions;

const std::string kIndex = "<!doctype html><p>index</p>\n";
const std::string kApp = "console.log('app');\n";
// The length is given because the data holds NUL bytes: 8 bytes of signature, 4 of length and 4 of
// type make 16. Without it the string would end at the first NUL, after 8 bytes.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

class StaticFiles : public ::testing::Test {
 protected:
  StaticFiles() : server_(options(), true) {
    const fs::path web = server_.web_dir();
    fs::create_directories(web / "assets");
    fs::create_directories(web / "sub");
    testing::write_file(web / "index.html", kIndex);
    testing::write_file(web / "app.js", kApp);
    testing::write_file(web / "logo.png", kPng);
    testing::write_file(web / "data.xyz", "xyz");
    testing::write_file(web / "UPPER.JS", kApp);
    testing::write_file(web / "assets" / "site.css", "body{}");
    testing::write_file(web / "名.png", kPng);
    // Outside the web folder: beside it, and in a sibling whose name starts
    // with the web folder's name.
    testing::write_file(server_.dir() / "secret.txt", "secret");
    fs::create_directories(server_.dir() / "web2");
    testing::write_file(server_.dir() / "web2" / "x.txt", "secret too");
    // Symbolic links made on Linux are no Windows links: Wine shows their targets as plain
    // files and folders, so the Windows program gets none.
    if (!testing::windows_program()) {
      fs::create_symlink("../secret.txt", web / "link-out.txt");
      fs::create_symlink("app.js", web / "link-in.txt");
      fs::create_symlink("..", web / "up");
    }
  }
  static ServerOptions options() {
    ServerOptions o;
    o.with_web = false;
    return o;
  }
  RawReply get(const std::string& target) {
    return testing::parse_reply(testing::raw_exchange(
        "127.0.0.1", server_.port(), "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  }

  ServerInstance server_;
};

struct FileCase {
  std::string target;
  int status;
  std::string type;         // Content-Type for 200
  std::string body;         // for 200
  bool linux_only = false;  // about links or case in names, which Windows has otherwise
};

TEST_F(StaticFiles, ServesFilesWithTypesAndFallsBackToTheIndex) {
  server_.start();
  const std::string html = "text/html; charset=utf-8";
  const std::string js = "application/javascript; charset=utf-8";
  const std::vector<FileCase> cases = {
      {"/", 200, html, kIndex},
      {"?x=1", 200, html, kIndex},  // an empty path
      {"/index.html", 200, html, kIndex},
      {"/assets/", 200, html, kIndex},  // a folder
      {"/assets", 200, html, kIndex},
      {"/missing.css", 200, html, kIndex},
      {"/assets/site.css", 200, "text/css; charset=utf-8", "body{}"},
      {"/app.js", 200, js, kApp},
      {"//app.js", 200, js, kApp},
      {"/app.js?v=3#top", 200, js, kApp},
      {"/sub/../app.js", 200, js, kApp},  // ".." that stays inside
      {"/logo.png", 200, "image/png", kPng},
      {"/data.xyz", 200, "application/octet-stream", "xyz"},
      {"/UPPER.JS", 200, js, kApp},
      {"/APP.JS", 200, html, kIndex, true},   // this file system heeds case
      {"/link-in.txt", 200, js, kApp, true},  // typed by the name the link leads to
      {"/%E5%90%8D.png", 200, html, kIndex},  // names are not percent-decoded
      {"/%2e%2e/secret.txt", 200, html, kIndex},
      {"/../secret.txt", 403, "", ""},
      {"/assets/../../secret.txt", 403, "", ""},
      {"/missing/../../secret.txt", 403, "", ""},
      {"/../web2/x.txt", 403, "", ""},  // a text prefix of the folder is not inside it
      {"/link-out.txt", 403, "", "", true},
      {"/up/secret.txt", 403, "", "", true},
      {"/up", 403, "", "", true},
  };
  for (const FileCase& c : cases) {
    if (c.linux_only && testing::windows_program()) continue;
    const RawReply reply = get(c.target);
    ASSERT_EQ(reply.status, c.status) << c.target << "\n" << reply.raw.substr(0, 300);
    EXPECT_EQ(reply.header("Content-Length"), std::to_string(reply.body.size())) << c.target;
    if (c.status == 200) {
      EXPECT_EQ(reply.status_line, "HTTP/1.0 200 OK");
      const std::vector<std::string> names = header_names(reply);
      ASSERT_GE(names.size(), 5u) << c.target;
      EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 5),
                (std::vector<std::string>{"Server", "Date", "Content-Type", "Cache-Control",
                                          "Content-Length"}))
          << c.target;
      EXPECT_EQ(reply.header("Content-Type"), c.type) << c.target;
      EXPECT_EQ(reply.header("Cache-Control"), "no-cache") << c.target;
      EXPECT_EQ(reply.body, c.body) << c.target;
    } else {
      EXPECT_EQ(reply.status_line, "HTTP/1.0 403 Forbidden");
      EXPECT_EQ(reply.header("Connection"), "close");
      EXPECT_EQ(reply.header("Content-Type"), "text/html; charset=utf-8");
      EXPECT_EQ(reply.body.find("secret"), std::string::npos) << c.target;
    }
  }
}

// Where the system separates folders with the backslash too (Windows), it does so in a file's
// name, and a name that carries a drive or a share is a path of its own: out of the folder. On
// Linux the backslash is an ordinary character and such names are simply missing files.
TEST_F(StaticFiles, BackslashesDrivesAndSharesFollowTheSystemsRules) {
  server_.start();
  const std::string html = "text/html; charset=utf-8";
  struct SystemCase {
    std::string target;
    int windows_status;
    std::string windows_body;  // for 200
  };
  const SystemCase cases[] = {
      {"/assets\\site.css", 200, "body{}"},     {"/..\\secret.txt", 403, ""},
      {"/assets\\..\\..\\secret.txt", 403, ""}, {"/C:/Windows/win.ini", 403, ""},
      {"/c:\\Windows\\win.ini", 403, ""},       {"/\\\\server\\share\\x.txt", 403, ""},
  };
  for (const SystemCase& c : cases) {
    const RawReply reply = get(c.target);
    if (testing::windows_program()) {
      EXPECT_EQ(reply.status, c.windows_status) << c.target;
      if (c.windows_status == 200) {
        EXPECT_EQ(reply.body, c.windows_body) << c.target;
      }
    } else {
      EXPECT_EQ(reply.status, 200) << c.target;
      EXPECT_EQ(reply.header("Content-Type"), html) << c.target;
      EXPECT_EQ(reply.body, kIndex) << c.target;
    }
    EXPECT_EQ(reply.body.find("secret"), std::string::npos) << c.target;
  }
}

TEST_F(StaticFiles, ChangedFilesAreServedAtOnce) {
  server_.start();
  EXPECT_EQ(get("/app.js").body, kApp);
  // Written after the file has been served once, so a server that kept the first content in memory
  // would fail the next check.
  testing::write_file(server_.web_dir() / "app.js", "changed");
  EXPECT_EQ(get("/app.js").body, "changed");
}

TEST_F(StaticFiles, WithoutIndexMissingFilesGet404) {
  // Takes away the file that missing paths fall back to, so even "/" and a folder have nothing to
  // answer with.
  fs::remove(server_.web_dir() / "index.html");
  server_.start();
  for (const std::string target : {"/", "/missing.css", "/assets/", "/index.html"}) {
    const RawReply reply = get(target);
    EXPECT_EQ(reply.status_line, "HTTP/1.0 404 Not Found") << target;
    EXPECT_EQ(header_names(reply), (std::vector<std::string>{"Server", "Date", "Connection",
                                                             "Content-Type", "Content-Length"}));
    EXPECT_EQ(reply.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_TRUE(reply.body.starts_with("<!DOCTYPE html>"));
  }
  // Losing the index affects the fallback alone; files that exist are still served.
  EXPECT_EQ(get("/app.js").body, kApp);
}

TEST_F(StaticFiles, WebFolderReachedThroughALinkStillContainsItsFiles) {
  TAVIK_LINUX_ONLY("symbolic links");
  // web is a link to the real folder: containment is judged after resolving both.
  const fs::path real = server_.dir() / "real-web";
  fs::rename(server_.web_dir(), real);
  fs::create_directory_symlink("real-web", server_.web_dir());
  server_.start();
  EXPECT_EQ(get("/app.js").body, kApp);
  EXPECT_EQ(get("/").body, kIndex);
  EXPECT_EQ(get("/../secret.txt").status, 403);
}

// Paths the file system refuses to resolve get the plain page with a generic
// sentence: the file system's own message would name folders of this computer.
TEST_F(StaticFiles, UnresolvablePathsGetAPlainPageWithoutMachinePaths) {
  TAVIK_LINUX_ONLY("a loop of symbolic links");
  fs::create_symlink("loop-b", server_.web_dir() / "loop-a");
  fs::create_symlink("loop-a", server_.web_dir() / "loop-b");
  server_.start();
  for (const std::string& target :
       std::vector<std::string>{"/loop-a", "/loop-a/x.js", "/" + std::string(300, 'n') + ".js",
                                "/assets/" + std::string(300, 'n') + "/x.css"}) {
    const RawReply reply = get(target);
    EXPECT_EQ(reply.status_line, "HTTP/1.0 500 Internal Server Error") << target;
    EXPECT_EQ(header_names(reply), (std::vector<std::string>{"Server", "Date", "Connection",
                                                             "Content-Type", "Content-Length"}));
    EXPECT_EQ(reply.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(reply.body.find("无法打开请求的路径。"), std::string::npos) << reply.body;
    EXPECT_EQ(reply.body.find(server_.dir().string()), std::string::npos) << reply.body;
    EXPECT_EQ(reply.body.find('/'), reply.body.find("/title>")) << reply.body;
  }
  EXPECT_EQ(get("/app.js").body, kApp);
}

// Pages cannot be framed by another site; no file is sniffed into another type.
TEST_F(StaticFiles, PagesCarryFramingAndContentGuards) {
  server_.start();
  const std::string policy =
      "default-src 'self'; img-src 'self' data: blob:; font-src 'self'; object-src 'none'; "
      "base-uri 'none'; form-action 'self'; frame-ancestors 'none'";
  for (const std::string target : {"/", "/index.html", "/missing"}) {
    const RawReply reply = get(target);
    EXPECT_EQ(header_names(reply),
              (std::vector<std::string>{"Server", "Date", "Content-Type", "Cache-Control",
                                        "Content-Length", "X-Content-Type-Options",
                                        "X-Frame-Options", "Content-Security-Policy"}))
        << target;
    EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(reply.header("X-Frame-Options"), "DENY");
    EXPECT_EQ(reply.header("Content-Security-Policy"), policy);
  }
  for (const std::string target : {"/app.js", "/logo.png", "/assets/site.css", "/data.xyz"}) {
    const RawReply reply = get(target);
    EXPECT_EQ(header_names(reply),
              (std::vector<std::string>{"Server", "Date", "Content-Type", "Cache-Control",
                                        "Content-Length", "X-Content-Type-Options"}))
        << target;
    EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff");
  }
  // The API's JSON replies keep exactly their headers.
  const RawReply api = get("/api/missing");
  EXPECT_EQ(header_names(api), (std::vector<std::string>{"Server", "Date", "Content-Type",
                                                         "Cache-Control", "Content-Length"}));
}

// GET routes never read a body. A client that sends one anyway and reads
// slowly must still get the whole file: closing with its body unread would
// make the kernel reset the connection and drop what is still queued.
TEST_F(StaticFiles, WholeFileReachesAClientThatSentAnUnreadBody) {
  const std::string big(512 * 1024, 'z');
  testing::write_file(server_.web_dir() / "big.bin", big);
  server_.start();

  // The socket is made by hand because the receive buffer has to be set before connect() to limit
  // the window from the handshake on.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int small = 4096;  // a small window keeps most of the reply queued at the server
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(server_.port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The body really has the announced 100000 bytes, so the request is complete and the unread part
  // is waiting at the server when it replies.
  const std::string request =
      "GET /big.bin HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" + std::string(100000, 'b');
  testing::send_all(fd, request);
  std::string raw;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // After 10 s without data the loop gives up instead of hanging. That, a reset and a normal
    // close all lead to the checks below, where a cut-off reply shows as a body shorter than
    // 524288 bytes.
    if (::poll(&p, 1, 10000) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const RawReply reply = testing::parse_reply(raw);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body.size(), big.size());
}

}  // namespace
}  // namespace tavik
