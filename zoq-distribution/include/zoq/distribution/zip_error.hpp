// ZipError: an error of the ZIP archive reader, with its own text.
#pragma once

#include <string>

#include "zoq/base/error_source.hpp"

namespace zoq::distribution {

class ZipError final : public ErrorSource {
 public:
  explicit ZipError(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }
  std::string display() const override { return text_; }
  std::string debug() const override { return "ZipError(" + debug_quote(text_) + ")"; }

 private:
  std::string text_;
};

}  // namespace zoq::distribution
