// What a call on the C++ face throws, for tests: the message or the code of the
// JsonError it raises, and nothing when it raises none (so an expected error that
// never comes fails the comparison).
#pragma once

#include <optional>
#include <string>

#include "trellis/Json.h"

namespace trellis::testing_support {

// The message of the JsonError that `action` throws; empty when it throws none.
template <class Action>
std::string ErrorOf(Action action) {
  try {
    action();
  } catch (const JsonError& error) {
    return error.what();
  }
  return {};
}

// The code of the JsonError that `action` throws; nothing when it throws none.
template <class Action>
std::optional<JsonErrorCode> CodeOf(Action action) {
  try {
    action();
  } catch (const JsonError& error) {
    return error.Code();
  }
  return std::nullopt;
}

}  // namespace trellis::testing_support
