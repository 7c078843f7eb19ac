#include "tuf/canonical_json.hpp"

#include <charconv>

namespace zoq::distribution::tuf {
namespace {

void write_string(std::string& out, const std::string& text) {
  out.push_back('"');
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

template <class Int>
void write_integer(std::string& out, Int value) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

bool write(std::string& out, const nlohmann::json& value) {
  using t = nlohmann::json::value_t;
  switch (value.type()) {
    case t::null: out += "null"; return true;
    case t::boolean: out += value.get<bool>() ? "true" : "false"; return true;
    case t::number_integer: write_integer(out, value.get<std::int64_t>()); return true;
    case t::number_unsigned: write_integer(out, value.get<std::uint64_t>()); return true;
    case t::string: write_string(out, value.get_ref<const std::string&>()); return true;
    case t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : value) {
        if (!first) out.push_back(',');
        first = false;
        if (!write(out, item)) return false;
      }
      out.push_back(']');
      return true;
    }
    case t::object: {
      // nlohmann's object is a std::map<std::string>: iteration is already in
      // unsigned byte order, the order canonical JSON asks for.
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        write_string(out, key);
        out.push_back(':');
        if (!write(out, item)) return false;
      }
      out.push_back('}');
      return true;
    }
    default: return false;  // floats, binary, discarded
  }
}

}  // namespace

std::expected<std::string, std::string> canonical_json(const nlohmann::json& value) {
  std::string out;
  if (!write(out, value)) return std::unexpected(std::string("canonical JSON allows only integer numbers"));
  return out;
}

}  // namespace zoq::distribution::tuf
