#pragma once
// Large byte buffers (an upload, the text decoded from it) whose memory is
// kept between requests. Fresh pages cost a fault each the first time they are
// written; on the machines this runs on that is most of the time a 20 MiB name
// list takes, so the last buffers given back are kept and handed out again.
#include <cstddef>
#include <string_view>

namespace tavik {

class PooledBuffer {
 public:
  PooledBuffer() = default;
  // Room for capacity bytes, of which none are written yet (size() is 0).
  // Throws std::bad_alloc when the system has no memory to give.
  explicit PooledBuffer(std::size_t capacity);
  ~PooledBuffer();
  PooledBuffer(PooledBuffer&& other) noexcept;
  PooledBuffer& operator=(PooledBuffer&& other) noexcept;
  PooledBuffer(const PooledBuffer&) = delete;
  PooledBuffer& operator=(const PooledBuffer&) = delete;

  char* data() { return data_; }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  // The first n bytes are the content; the caller has written them.
  void set_size(std::size_t n);
  std::string_view view() const { return {data_, size_}; }

 private:
  void give_back() noexcept;

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t mapped_ = 0;  // 0: plain heap memory
};

}  // namespace tavik
