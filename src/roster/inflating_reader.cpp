#include "roster/inflating_reader.hpp"

namespace tavik::roster {

InflatingReader::InflatingReader(zip_file_t* file, std::size_t block_bytes)
    : file_(file),
      block_bytes_(block_bytes),
      memory_(std::make_unique_for_overwrite<char[]>(SLOTS * block_bytes)),
      thread_([this] { inflate(); }) {}

InflatingReader::~InflatingReader() {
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
      // The slot of the block the reader still holds is not free.
      changed_.wait(lock, [&] { return stop_ || produced_ < consumed_ + SLOTS - 1; });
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

InflatingReader::Block InflatingReader::next() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return produced_ > consumed_; });
  const std::size_t slot = consumed_ % SLOTS;
  ++consumed_;
  lock.unlock();
  changed_.notify_all();
  return {memory_.get() + slot * block_bytes_, sizes_[slot]};
}

}  // namespace tavik::roster
