#include "tuf/json_reader.hpp"

#include <vector>

#include <fmt/format.h>

namespace zoq::distribution::tuf {
namespace {

// Builds the value itself so that a repeated key is seen (nlohmann's own DOM
// parser lets the last one win) and nesting is bounded before it grows.
class StrictBuilder {
 public:
  using json = nlohmann::json;
  explicit StrictBuilder(json& root) : root_(root) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(json::number_integer_t v) { return put(v); }
  bool number_unsigned(json::number_unsigned_t v) { return put(v); }
  bool number_float(json::number_float_t v, const json::string_t&) { return put(v); }
  bool string(json::string_t& v) { return put(std::move(v)); }
  bool binary(json::binary_t&) { return fail("binary values are not JSON"); }
  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_object() { stack_.pop_back(); return true; }
  bool end_array() { stack_.pop_back(); return true; }
  bool key(json::string_t& k) {
    json& object = *stack_.back();
    if (object.contains(k)) return fail(fmt::format("duplicate key \"{}\"", k));
    key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
    if (error_.empty()) error_ = fmt::format("invalid JSON at byte {}: {}", position, e.what());
    return false;
  }
  const std::string& error() const { return error_; }

 private:
  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }
  json* place(json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    return &(parent[key_] = std::move(value));
  }
  bool put(json value) {
    place(std::move(value));
    return true;
  }
  bool open(json value) {
    if (stack_.size() >= metadata_max_depth) return fail("JSON nesting is too deep");
    stack_.push_back(place(std::move(value)));
    return true;
  }

  json& root_;
  std::vector<json*> stack_;
  std::string key_;
  std::string error_;
};

}  // namespace

std::expected<nlohmann::json, std::string> read_metadata_json(std::string_view bytes) {
  nlohmann::json value;
  StrictBuilder builder(value);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &builder);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("invalid JSON: ") + e.what());
  }
  if (!ok) return std::unexpected(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  return value;
}

}  // namespace zoq::distribution::tuf
