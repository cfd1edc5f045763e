#include <gtest/gtest.h>
#include <windows.h>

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
  explicit RedirectedStream(DWORD which) : which_(which) {
    path_ = std::filesystem::temp_directory_path() /
            ("tavik-console-" + std::to_string(::GetCurrentProcessId()) + "-" +
             std::to_string(which) + ".txt");
    file_ = ::CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    saved_ = ::GetStdHandle(which_);
    ::SetStdHandle(which_, file_);
  }
  ~RedirectedStream() {
    restore();
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  void restore() {
    if (file_ == INVALID_HANDLE_VALUE) return;
    ::SetStdHandle(which_, saved_);
    ::CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
  }
  std::string bytes() const {
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

 private:
  DWORD which_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  HANDLE saved_ = nullptr;
  std::filesystem::path path_;
};

// Redirected output is what the tests and log collectors read: the UTF-8 bytes as they are,
// a bare line feed (no CR added), whatever the console's code page.
TEST(Console, RedirectedLinesAreTheUtf8Bytes) {
  RedirectedStream out(STD_OUTPUT_HANDLE);
  RedirectedStream err(STD_ERROR_HANDLE);
  console_line("Tavik LAN Control v1.1.0\n电脑访问：http://127.0.0.1:8765");
  error_line("找不到网页资源：C:\\程序\\web");
  console_line("");
  out.restore();
  err.restore();
  EXPECT_EQ(out.bytes(), "Tavik LAN Control v1.1.0\n电脑访问：http://127.0.0.1:8765\n\n");
  EXPECT_EQ(err.bytes(), "找不到网页资源：C:\\程序\\web\n");
}

// Connection threads log at the same time with no lock: each line arrives in one piece.
TEST(Console, LinesFromManyThreadsArriveWhole) {
  constexpr int kThreads = 8;
  constexpr int kLines = 100;
  auto line_of = [](int thread, int n) {
    return "[09:05:00] 线程" + std::to_string(thread) + " \"GET /接口?n=" + std::to_string(n) +
           "\" 200 - " + std::string(static_cast<std::size_t>(n * 37 % 3000), 'x');
  };
  RedirectedStream out(STD_OUTPUT_HANDLE);
  testing::write_from_threads(kThreads, kLines, line_of,
                              [](const std::string& line) { console_line(line); });
  out.restore();
  const std::string bytes = out.bytes();
  ASSERT_TRUE(bytes.ends_with('\n'));
  EXPECT_EQ(testing::lines_in(bytes), testing::lines_written(kThreads, kLines, line_of));
}

}  // namespace
}  // namespace tavik
