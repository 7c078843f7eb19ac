/*
 * Parses stored JSON text and hands it on as a nlohmann value, a Target or a list of strings. All
 * three entry points go through parse_stored_json, where nlohmann's SAX parser drives a handler
 * that builds the tree on a stack of open containers. A predicate from the caller decides whether
 * a repeated key ends the parse or lets the later value replace the earlier one. A callback that
 * returns false stops the parser, and the first error recorded is the one reported.
 */
#include "zoq/distribution/metadata/stored_json.hpp"

#include <optional>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "zoq/distribution/metadata/json_decode.hpp"
#include "zoq/distribution/metadata/json_value_conversion.hpp"

namespace zoq::distribution {
namespace {

using nlohmann::json;

// Builds the value like nlohmann's own DOM reader, but sees every key of an
// object before a repeat would overwrite it.
class StoredJsonReader {
 public:
  // Keeps only a reference, so the predicate must outlive the parse. The lambdas passed further
  // down live until the end of the full call expression, which is long enough.
  explicit StoredJsonReader(const RepeatRefused& refused) : refused_(refused) {}

  bool null() { return add(json(nullptr)); }
  bool boolean(bool value) { return add(json(value)); }
  bool number_integer(json::number_integer_t value) { return add(json(value)); }
  bool number_unsigned(json::number_unsigned_t value) { return add(json(value)); }
  bool number_float(json::number_float_t value, const json::string_t&) { return add(json(value)); }
  bool string(json::string_t& value) { return add(json(std::move(value))); }
  bool binary(json::binary_t& value) { return add(json(json::binary_t(std::move(value)))); }

  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(json::string_t& name) {
    Frame& frame = frames_.back();
    if (!frame.keys.insert(name).second) {
      std::vector<StoredJsonStep> path;
      // Starts at 1 because frame 0 is the root container, which sits in no parent and has an
      // empty step. For a repeat inside {"a":[{...}]} the path is key a, then index 0.
      for (std::size_t i = 1; i < frames_.size(); ++i) path.push_back(frames_[i].step);
      if (refused_(path, name)) return fail(JsonError(fmt::format("duplicate field `{}`", name)));
    }
    // Held until the member's value arrives, when place() uses it. The name may be moved from here
    // because the set took its own copy.
    frame.pending_key = std::move(name);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    // nlohmann's text is "[json.exception.parse_error.N] parse error at line L, column C: reason".
    std::string text = error.what();
    std::size_t line = 0, column = 0;
    // Texts without a position, such as a number overflow, leave line and column at 0.
    if (auto at = text.find(" at line "); at != std::string::npos) {
      std::sscanf(text.c_str() + at, " at line %zu, column %zu", &line, &column);
    }
    if (auto at = text.find(": "); at != std::string::npos) text = text.substr(at + 2);
    return fail(JsonError(std::move(text), line, column));
  }

  std::optional<JsonError>& error() { return error_; }
  json take() { return std::move(root_); }

 private:
  struct Frame {
    // Points into the tree under root_. It stays valid while the frame is open, because a parent
    // array gains no element, and so cannot reallocate, until its open child is closed.
    json* value;
    StoredJsonStep step;  // where this container sits in its parent
    std::set<std::string, std::less<>> keys;
    std::string pending_key;
  };

  bool fail(JsonError error) {
    // The first error wins, so a later report cannot hide the cause that stopped the parse.
    if (!error_) error_ = std::move(error);
    return false;
  }

  // Places `value` in the open container (or as the root); returns where it went.
  json* place(json value, StoredJsonStep& step) {
    if (frames_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Frame& top = frames_.back();
    if (top.value->is_array()) {
      // The size before push_back is the index the new element will get.
      step = StoredJsonStep{{}, top.value->size(), true};
      top.value->push_back(std::move(value));
      return &top.value->back();
    }
    step = StoredJsonStep{top.pending_key, 0, false};
    // operator[] creates the member or finds the earlier one, so an accepted repeat overwrites its
    // value here.
    json& slot = (*top.value)[top.pending_key];
    slot = std::move(value);
    return &slot;
  }

  bool add(json value) {
    StoredJsonStep ignored;
    place(std::move(value), ignored);
    return true;
  }

  bool open(json container) {
    // Checked before the container is placed: with a limit of N, N containers may be open at once
    // and the next one is refused.
    if (frames_.size() >= stored_json_nesting_limit) return fail(JsonError(std::string(kJsonNestingRefused)));
    StoredJsonStep step;
    json* at = place(std::move(container), step);
    frames_.push_back(Frame{at, std::move(step), {}, {}});
    return true;
  }

  bool close() {
    frames_.pop_back();
    return true;
  }

  const RepeatRefused& refused_;
  json root_;
  std::vector<Frame> frames_;
  std::optional<JsonError> error_;
};

}  // namespace

std::expected<json, JsonError> parse_stored_json(std::string_view text, const RepeatRefused& refused) {
  StoredJsonReader reader(refused);
  // Strict mode makes anything but whitespace after the value a syntax error.
  const bool parsed = json::sax_parse(text, &reader, json::input_format_t::json, true);
  if (!parsed || reader.error()) {
    if (reader.error()) return std::unexpected(std::move(*reader.error()));
    return std::unexpected(JsonError("invalid JSON text"));
  }
  return reader.take();
}

std::expected<Target, JsonError> target_from_json(std::string_view text) {
  // Refuses a repeated key at any depth, so no member of the target can be silently replaced.
  auto value = parse_stored_json(text, [](std::span<const StoredJsonStep>, std::string_view) { return true; });
  if (!value) return std::unexpected(std::move(value).error());
  auto converted = json_value_from_nlohmann(*value);
  if (!converted) return std::unexpected(std::move(converted).error());
  return decode_json<Target>(*converted);
}

std::expected<std::vector<std::string>, JsonError> string_list_from_json(std::string_view text) {
  // Lets repeats through, since an object cannot be part of a valid result: at the top it fails
  // the list check, as an element the string check.
  auto value = parse_stored_json(text, [](std::span<const StoredJsonStep>, std::string_view) { return false; });
  if (!value) return std::unexpected(std::move(value).error());
  if (!value->is_array()) return std::unexpected(JsonError("stored components are not a list"));
  std::vector<std::string> items;
  for (const auto& item : *value) {
    if (!item.is_string()) return std::unexpected(JsonError("stored component is not a string"));
    items.push_back(item.get<std::string>());
  }
  return items;
}

}  // namespace zoq::distribution
