#pragma once
// Why a saved document (meeting, template) was refused. The reason decides the
// HTTP status at the route; every refusal is an input failure underneath, so
// that a caller that knows nothing of the reasons still answers 400.
#include <string>

#include "common/failure.hpp"

namespace tavik {

enum class Refusal {
  invalid,    // malformed or mistyped content, a malformed ID
  not_found,  // no such meeting or template
  conflict,   // changed elsewhere since it was opened, or the list is full
  too_large,  // over one of the size limits
};

class DocumentRefusal : public InputFailure {
 public:
  DocumentRefusal(Refusal reason, const std::string& message)
      : InputFailure(message), reason_(reason) {}
  Refusal reason() const noexcept { return reason_; }

 private:
  Refusal reason_;
};

}  // namespace tavik
