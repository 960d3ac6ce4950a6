#include "error/kavrin_error.h"

#include <utility>

namespace kavrin {

KavrinError::KavrinError(std::string msg, int code, std::exception_ptr orig_exc)
    : std::runtime_error(msg), msg_(std::move(msg)), code_(code), orig_exc_(std::move(orig_exc)) {}

}  // namespace kavrin
