#include "common/pooled_buffer.hpp"

#include <algorithm>
#include <cassert>
#include <mutex>
#include <utility>

#include "platform/memory_pages.hpp"

namespace tavik {

namespace {

// Below this a buffer is ordinary heap memory, which the allocator reuses anyway.
constexpr std::size_t kPooledFrom = 1024 * 1024;
// Mappings are made in steps of this size, so that a kept one fits the next
// upload of about the same size.
constexpr std::size_t kMappingStep = 8 * 1024 * 1024;
// At most this many mappings are kept once given back: an upload and the
// text decoded from it. Their resident size is what those requests used.
constexpr std::size_t kKeptMappings = 2;

struct Mapping {
  char* address;
  std::size_t length;
};

class MappingPool {
 public:
  Mapping take(std::size_t length) {
    {
      const std::lock_guard lock(mutex_);
      // The smallest kept mapping that is large enough.
      Mapping* best = nullptr;
      for (std::size_t i = 0; i < count_; ++i) {
        if (kept_[i].length >= length && (best == nullptr || kept_[i].length < best->length))
          best = &kept_[i];
      }
      if (best != nullptr) {
        const Mapping found = *best;
        *best = kept_[--count_];
        return found;
      }
    }
    return {platform::allocate_pages(length), length};
  }

  void give(Mapping mapping) noexcept {
    {
      const std::lock_guard lock(mutex_);
      if (count_ < kKeptMappings) {
        kept_[count_++] = mapping;
        return;
      }
      // Full: the smallest one goes, so that the kept ones serve the largest uploads.
      auto smallest =
          std::min_element(kept_, kept_ + count_,
                           [](const Mapping& a, const Mapping& b) { return a.length < b.length; });
      if (smallest->length < mapping.length) std::swap(*smallest, mapping);
    }
    platform::release_pages(mapping.address, mapping.length);
  }

 private:
  std::mutex mutex_;
  Mapping kept_[kKeptMappings] = {};
  std::size_t count_ = 0;
};

MappingPool& mapping_pool() {
  // Never destroyed: a connection thread may give a buffer back during exit.
  static auto* pool = new MappingPool;
  return *pool;
}

}  // namespace

PooledBuffer::PooledBuffer(std::size_t capacity) : capacity_(capacity) {
  if (capacity < kPooledFrom) {
    data_ = new char[std::max<std::size_t>(capacity, 1)];
    return;
  }
  const std::size_t length = (capacity + kMappingStep - 1) / kMappingStep * kMappingStep;
  const Mapping mapping = mapping_pool().take(length);
  data_ = mapping.address;
  mapped_ = mapping.length;
}

PooledBuffer::~PooledBuffer() {
  give_back();
}

PooledBuffer::PooledBuffer(PooledBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

PooledBuffer& PooledBuffer::operator=(PooledBuffer&& other) noexcept {
  if (this != &other) {
    give_back();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

void PooledBuffer::set_size(std::size_t n) {
  assert(n <= capacity_);
  size_ = std::min(n, capacity_);
}

void PooledBuffer::give_back() noexcept {
  if (data_ == nullptr) return;
  if (mapped_ != 0) {
    mapping_pool().give({data_, mapped_});
  } else {
    delete[] data_;
  }
  data_ = nullptr;
  size_ = capacity_ = mapped_ = 0;
}

}  // namespace tavik
