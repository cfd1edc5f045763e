#pragma once
// A zip member inflated on a thread of its own, a few blocks ahead of its
// reader: inflating and reading the XML then share the two halves of the work.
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
  // destroyed) in blocks of block_bytes.
  InflatingReader(zip_file_t* file, std::size_t block_bytes);
  ~InflatingReader();  // stops inflating, even midway
  InflatingReader(const InflatingReader&) = delete;
  InflatingReader& operator=(const InflatingReader&) = delete;

  struct Block {
    const char* data;
    std::int64_t size;  // 0 at the end; negative: inflating failed (see zip_file_get_error)
  };
  // The next block, waiting for it; the block before is given back.
  Block next();

 private:
  static constexpr std::size_t SLOTS = 4;
  void inflate();

  zip_file_t* const file_;
  const std::size_t block_bytes_;
  std::unique_ptr<char[]> memory_;
  std::int64_t sizes_[SLOTS] = {};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t produced_ = 0;  // blocks inflated so far
  std::size_t consumed_ = 0;  // blocks handed out, the last one still in use
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace tavik::roster
