#pragma once
// Why a saved document (meeting, template) was refused: invalid, not_found,
// conflict or too_large, each with a status of its own on GET as on POST.
// Every refusal is an input failure underneath, so that a caller that catches
// input failures by type catches these too.
#include <string>

#include "common/failure.hpp"

namespace tavik {

class DocumentRefusal : public InputFailure {
 public:
  DocumentRefusal(FailureKind kind, const std::string& message) : InputFailure(kind, message) {}
};

}  // namespace tavik
