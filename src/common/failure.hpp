#pragma once
// The three kinds of failure that operations throw. The request handler catches
// them once and turns the kind into an HTTP status; the message text is what the
// user sees, so it is always a complete sentence in the product's language.
#include <stdexcept>
#include <string>

namespace tavik {

enum class FailureKind { input, device, internal };

class Failure : public std::runtime_error {
 public:
  Failure(FailureKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  FailureKind kind() const noexcept { return kind_; }

 private:
  FailureKind kind_;
};

// Bad or missing request data, unknown device, malformed address, JSON or body size.
class InputFailure : public Failure {
 public:
  explicit InputFailure(const std::string& message) : Failure(FailureKind::input, message) {}
};

// The device cannot be reached, runs out of time, or reports an error.
class DeviceFailure : public Failure {
 public:
  explicit DeviceFailure(const std::string& message) : Failure(FailureKind::device, message) {}
};

// Everything else: file system, archive and XML readers, broken device replies.
class InternalFailure : public Failure {
 public:
  explicit InternalFailure(const std::string& message) : Failure(FailureKind::internal, message) {}
};

// Kind of any exception: ours carry it, everything else is internal.
inline FailureKind failure_kind_of(const std::exception& e) {
  if (auto* f = dynamic_cast<const Failure*>(&e)) return f->kind();
  return FailureKind::internal;
}

}  // namespace tavik
