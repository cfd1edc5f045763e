#pragma once
// The kinds of failure the program answers, and the exceptions that carry
// them. The request handler turns a kind into an HTTP status in one table
// (server/failure_status.hpp); the message text is what the user sees, so it
// is always a complete sentence in the product's language.
#include <stdexcept>
#include <string>

namespace tavik {

enum class FailureKind {
  // What operations throw.
  input,     // bad or missing request data, unknown device, malformed address, JSON or body size
  device,    // the device cannot be reached, runs out of time, or reports an error
  internal,  // everything else: file system, archive and XML readers, broken device replies
  // Refusals whose status does not depend on the method.
  invalid,       // a saved document that is malformed or mistyped, a malformed document ID
  not_found,     // no such document, API path or file
  conflict,      // changed elsewhere since it was opened, or the list is full
  too_large,     // over one of a document's size limits
  forbidden,     // a cross-site write, a path leading out of the web folder
  unauthorized,  // a client of another computer without the access key
  foreign_host,  // a Host header that names neither this computer nor an allowed name
  // The HTTP layer's refusals, before any route is chosen.
  malformed_request,
  request_line_too_long,
  header_too_large,
  version_not_supported,
  method_not_implemented,
};

class Failure : public std::runtime_error {
 public:
  Failure(FailureKind kind, const std::string& message)
      : std::runtime_error(message), kind_(kind) {}
  FailureKind kind() const noexcept { return kind_; }

 private:
  FailureKind kind_;
};

class InputFailure : public Failure {
 public:
  explicit InputFailure(const std::string& message) : Failure(FailureKind::input, message) {}

 protected:
  // For the refusals that are input failures underneath, with a kind of their own.
  InputFailure(FailureKind kind, const std::string& message) : Failure(kind, message) {}
};

class DeviceFailure : public Failure {
 public:
  explicit DeviceFailure(const std::string& message) : Failure(FailureKind::device, message) {}
};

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
