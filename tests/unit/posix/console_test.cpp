#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/console.hpp"
#include "support/lines_from_threads.hpp"

namespace tavik {
namespace {

// Points standard output (or the error stream) at a fresh file for the life of the object.
class RedirectedStream {
 public:
  explicit RedirectedStream(int fd) : fd_(fd) {
    path_ = (std::filesystem::temp_directory_path() / "tavik-console-XXXXXX").string();
    file_ = ::mkstemp(path_.data());
    saved_ = ::dup(fd_);
    ::dup2(file_, fd_);
  }
  ~RedirectedStream() {
    restore();
    ::close(file_);
    std::remove(path_.c_str());
  }
  void restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, fd_);
    ::close(saved_);
    saved_ = -1;
  }
  std::string bytes() const {
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

 private:
  int fd_;
  int file_ = -1;
  int saved_ = -1;
  std::string path_;
};

// Connection threads log at the same time with no lock: a line (Chinese text and its line
// feed, several kilobytes long in the worst case) must reach the stream in one piece, bytes
// unchanged.
TEST(Console, LinesFromManyThreadsArriveWholeAndUnchanged) {
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  auto line_of = [](int thread, int n) {
    return "[09:05:00] 线程" + std::to_string(thread) + " \"GET /接口?n=" + std::to_string(n) +
           "\" 200 - " + std::string(static_cast<std::size_t>(n * 37 % 3000), 'x') + "电脑访问";
  };
  RedirectedStream out(STDOUT_FILENO);
  testing::write_from_threads(kThreads, kLines, line_of,
                              [](const std::string& line) { console_line(line); });
  out.restore();
  const std::string bytes = out.bytes();
  ASSERT_TRUE(bytes.ends_with('\n'));
  EXPECT_EQ(testing::lines_in(bytes), testing::lines_written(kThreads, kLines, line_of));
}

TEST(Console, ErrorLinesGoToTheErrorStream) {
  RedirectedStream err(STDERR_FILENO);
  RedirectedStream out(STDOUT_FILENO);
  error_line("找不到网页资源：/某处/web");
  console_line("");
  err.restore();
  out.restore();
  EXPECT_EQ(err.bytes(), "找不到网页资源：/某处/web\n");
  EXPECT_EQ(out.bytes(), "\n");
}

}  // namespace
}  // namespace tavik
