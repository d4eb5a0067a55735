// Failures are values: an operation returns its result or an error text, a plain English
// sentence meant for the activity log or the page.
#pragma once

#include <expected>
#include <string>

namespace lk {

template <class T>
using Result = std::expected<T, std::string>;


inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// Keeps only whether `r` succeeded (GCC 12's std::expected has no transform()).
template <class T>
Result<void> without_value(const Result<T>& r) {
  if (!r) return fail(r.error());
  return {};
}

}  // namespace lk
