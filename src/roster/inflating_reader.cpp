#include "roster/inflating_reader.hpp"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace tavik::roster {

InflatingReader::InflatingReader(zip_file_t* file, std::size_t block_bytes, bool ahead)
    : file_(file), block_bytes_(block_bytes) {
  if (!ahead) return;
  memory_ = std::make_unique_for_overwrite<char[]>(SLOTS * block_bytes);
  try {
    thread_ = std::thread([this] { inflate(); });
  } catch (const std::system_error&) {
    memory_.reset();
  }
}

InflatingReader::~InflatingReader() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void InflatingReader::inflate() {
  for (;;) {
    std::size_t slot;
    {
      std::unique_lock lock(mutex_);
      // The slot read() is copying from is not free until it has taken it whole.
      changed_.wait(lock, [&] { return stop_ || produced_ < consumed_ + SLOTS; });
      if (stop_) return;
      slot = produced_ % SLOTS;
    }
    const zip_int64_t n = zip_fread(file_, memory_.get() + slot * block_bytes_, block_bytes_);
    {
      const std::lock_guard lock(mutex_);
      sizes_[slot] = n;
      ++produced_;
    }
    changed_.notify_all();
    if (n <= 0) return;
  }
}

std::int64_t InflatingReader::read(char* room, std::size_t n) {
  if (!thread_.joinable()) return zip_fread(file_, room, n);
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return produced_ > consumed_; });
  const std::size_t slot = consumed_ % SLOTS;
  lock.unlock();
  // The end and a failure stay where they are: every later read() sees them too.
  const std::int64_t size = sizes_[slot];
  if (size <= 0) return size;
  const std::size_t taken = std::min(n, static_cast<std::size_t>(size) - taken_);
  std::memcpy(room, memory_.get() + slot * block_bytes_ + taken_, taken);
  taken_ += taken;
  if (taken_ == static_cast<std::size_t>(size)) {
    taken_ = 0;
    lock.lock();
    ++consumed_;
    lock.unlock();
    changed_.notify_all();
  }
  return static_cast<std::int64_t>(taken);
}

}  // namespace tavik::roster
