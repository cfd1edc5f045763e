#pragma once
// A zip member inflated block by block, either in place, on each read(), or
// on a thread of its own a few blocks ahead of read(): inflating and parsing
// then share the two halves of the work.
#include <zip.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace tavik::roster {

class InflatingReader {
 public:
  // Inflates file (which must stay open, and unused by others, until this is
  // destroyed); ahead: on a second thread in blocks of block_bytes, unless no
  // thread can be started, when it is inflated in place.
  InflatingReader(zip_file_t* file, std::size_t block_bytes, bool ahead);
  ~InflatingReader();  // stops inflating, even midway
  InflatingReader(const InflatingReader&) = delete;
  InflatingReader& operator=(const InflatingReader&) = delete;

  // Up to n inflated bytes into room, waiting for them: how many, 0 at the
  // end, negative when inflating failed (see zip_file_get_error).
  std::int64_t read(char* room, std::size_t n);

 private:
  static constexpr std::size_t SLOTS = 4;
  void inflate();

  zip_file_t* const file_;
  const std::size_t block_bytes_;
  // Ahead of read(): the blocks, and how much of the oldest read() has taken.
  std::unique_ptr<char[]> memory_;
  std::int64_t sizes_[SLOTS] = {};
  std::size_t taken_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t produced_ = 0;  // blocks inflated so far
  std::size_t consumed_ = 0;  // blocks read() has taken whole
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace tavik::roster
