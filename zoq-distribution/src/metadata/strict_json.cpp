/*
 * Recursive-descent JSON parser that works on raw bytes, refuses repeated object keys and stores
 * members in key order. Parser reads one value from the cursor's offset and moves the offset past
 * it only on success; the document entry point adds a size limit and allows nothing but whitespace
 * afterwards. Each parse step returns false after recording an error, and callers pass that
 * straight up, so parsing ends at the first fault. Containers are collected in scratch buffers
 * indexed by nesting depth, which is why the depth check must come before any buffer is used.
 */
#include "zoq/distribution/metadata/strict_json.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <iterator>
#include <optional>
#include <tuple>
#include <unordered_set>

#include "zoq/base/utf8.hpp"

namespace zoq::distribution {

std::pair<std::size_t, std::size_t> json_position_of(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  const char* begin = text.data();
  const char* p = begin;
  const char* end = begin + offset;
  while (true) {
    const void* found = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    if (!found) break;
    p = static_cast<const char*>(found) + 1;
    ++line;
    line_start = static_cast<std::size_t>(p - begin);
  }
  return {line, offset - line_start};
}

namespace {

constexpr bool is_whitespace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes one code point in one to four bytes, six bits in each continuation byte: 0xE9 becomes C3
// A9. Does not check for surrogates; the escape code rejects or combines them before calling.
void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// Hashes a member's index by the key stored at that index, so the set holds no key copies. It
// points at the vector object, not its elements, so the vector may reallocate as members are
// added.
struct KeyHash {
  const JsonValue::Object* members;
  using is_transparent = void;
  std::size_t operator()(std::size_t index) const { return std::hash<std::string_view>{}((*members)[index].first); }
};
struct KeyEqual {
  const JsonValue::Object* members;
  bool operator()(std::size_t a, std::size_t b) const { return (*members)[a].first == (*members)[b].first; }
};

// Objects up to this many members are checked for repeats by a scan; larger
// ones through a hash set, so a document of millions of keys stays linear.
constexpr std::size_t small_object = 16;

constexpr std::uint64_t every_byte(unsigned char c) { return 0x0101010101010101ULL * c; }

// The length of the leading run of `text` that a string copies as it is: no
// quote, backslash, control character or non-ASCII byte. Eight bytes at a
// time: in each test the lowest flagged byte is exact (a borrow only flags
// bytes above a true match), so the lowest of all is the first stop.
std::size_t plain_run(const unsigned char* text, std::size_t size) {
  std::size_t i = 0;
  // The first byte in memory is the lowest byte of the word only on little-endian machines. Others
  // use the byte loop below for the whole run.
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t high = every_byte(0x80);
    for (; i + 8 <= size; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, text + i, sizeof word);
      const std::uint64_t quote = word ^ every_byte('"');
      const std::uint64_t backslash = word ^ every_byte('\\');
      const std::uint64_t stops = (word & high) | ((word - every_byte(0x20)) & ~word & high) |
                                  ((quote - every_byte(1)) & ~quote & high) |
                                  ((backslash - every_byte(1)) & ~backslash & high);
      // A flag is the top bit of its byte, so dividing by 8 gives the byte index: a quote in the
      // eighth byte sets bit 63, and 63 / 8 = 7.
      if (stops != 0) return i + static_cast<std::size_t>(std::countr_zero(stops)) / 8;
    }
  }
  while (i < size && text[i] >= 0x20 && text[i] < 0x80 && text[i] != '"' && text[i] != '\\') ++i;
  return i;
}

class Parser {
 public:
  // An offset beyond the text is clamped to its end. The buffers are sized once for depths 0 to
  // json_nesting_limit and never resized, so references to them hold during recursion.
  explicit Parser(JsonCursor& cursor)
      : cursor_(cursor),
        begin_(reinterpret_cast<const unsigned char*>(cursor.text.data())),
        end_(begin_ + cursor.text.size()),
        p_(begin_ + std::min(cursor.offset, cursor.text.size())),
        arrays_(json_nesting_limit + 1),
        objects_(json_nesting_limit + 1) {}

  std::expected<JsonValue, JsonError> run(std::size_t depth) {
    JsonValue value;
    // Every false return has passed through fail_at, so error_ is set here. The cursor keeps its
    // old offset on failure.
    if (!parse_value(value, depth)) return std::unexpected(std::move(*error_));
    cursor_.offset = static_cast<std::size_t>(p_ - begin_);
    return value;
  }

 private:
  // Fails at the current position: the bytes consumed so far.
  bool fail(std::string message) { return fail_at(p_, std::move(message)); }
  // Fails with the byte at the current position counted as read.
  bool fail_including(std::string message) { return fail_at(p_ < end_ ? p_ + 1 : p_, std::move(message)); }
  bool fail_at(const unsigned char* at, std::string message) {
    // Lines are counted only when an error occurs, so the parse itself keeps no line state. As the
    // offset is a count of bytes read, the column is the 1-based place of the last byte read.
    auto [line, column] = json_position_of(cursor_.text, static_cast<std::size_t>(at - begin_));
    error_.emplace(std::move(message), line, column);
    return false;
  }

  void skip_whitespace() {
    while (p_ < end_ && is_whitespace(*p_)) ++p_;
  }

  // Expects `out` to be a fresh null value, because the null case leaves it untouched.
  bool parse_value(JsonValue& out, std::size_t depth) {
    // Runs before parse_array and parse_object index their buffers by depth. Scalars count too: an
    // empty container at the limit passes, but one with any element fails.
    if (depth > json_nesting_limit) return fail("JSON nesting limit exceeded");
    skip_whitespace();
    if (p_ == end_) return fail("EOF while parsing a value");
    switch (*p_) {
      case '"': {
        ++p_;
        std::string text;
        if (!parse_string_body(text)) return false;
        out = JsonValue::string(std::move(text));
        return true;
      }
      case '[': return parse_array(out, depth);
      case '{': return parse_object(out, depth);
      case 't':
        if (!parse_literal("true")) return false;
        out = JsonValue::boolean(true);
        return true;
      case 'f':
        if (!parse_literal("false")) return false;
        out = JsonValue::boolean(false);
        return true;
      case 'n': return parse_literal("null");  // `out` is already null
      default:
        if (*p_ == '-' || is_digit(*p_)) return parse_number(out);
        return fail_including("expected value");
    }
  }

  // The caller has matched the first letter, so comparison starts at the second. What follows the
  // word is not examined: in "truex" the x is left for the enclosing container or the document
  // check to refuse.
  bool parse_literal(std::string_view word) {
    ++p_;
    for (std::size_t i = 1; i < word.size(); ++i) {
      if (p_ == end_) return fail("EOF while parsing a value");
      if (*p_ != static_cast<unsigned char>(word[i])) return fail_including("expected ident");
      ++p_;
    }
    return true;
  }

  // Checks the JSON grammar by hand first, since from_chars accepts spellings that JSON does not.
  // Then picks the narrowest fit: unsigned for non-negative integers, signed for negative ones,
  // and a double for everything else.
  bool parse_number(JsonValue& out) {
    const unsigned char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_) return fail("invalid number");
    const unsigned char* int_begin = p_;
    if (*p_ == '0') {
      ++p_;
      // A leading zero must stand alone, so 01 is refused while 0, 0.5 and 0e1 go on.
      if (p_ < end_ && is_digit(*p_)) return fail_including("invalid number");
    } else if (is_digit(*p_)) {
      while (p_ < end_ && is_digit(*p_)) ++p_;
    } else {
      return fail_including("invalid number");
    }
    const unsigned char* int_end = p_;
    bool is_float = false;
    // Both ends start equal, so a number without a fraction has an empty range when its zeros are
    // counted below.
    const unsigned char* frac_begin = p_;
    const unsigned char* frac_end = p_;
    long long exponent = 0;
    if (p_ < end_ && *p_ == '.') {
      is_float = true;
      ++p_;
      frac_begin = p_;
      if (p_ == end_) return fail("invalid number");
      if (!is_digit(*p_)) return fail_including("invalid number");
      while (p_ < end_ && is_digit(*p_)) ++p_;
      frac_end = p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      is_float = true;
      ++p_;
      bool exponent_negative = false;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) {
        exponent_negative = *p_ == '-';
        ++p_;
      }
      if (p_ == end_) return fail("invalid number");
      if (!is_digit(*p_)) return fail_including("invalid number");
      while (p_ < end_ && is_digit(*p_)) {
        // Saturate: only the order of magnitude matters past this.
        if (exponent < 1'000'000'000) exponent = exponent * 10 + (*p_ - '0');
        ++p_;
      }
      if (exponent_negative) exponent = -exponent;
    }
    const char* text_begin = reinterpret_cast<const char*>(start);
    const char* text_end = reinterpret_cast<const char*>(p_);
    if (!is_float) {
      if (!negative) {
        std::uint64_t value = 0;
        auto [ptr, ec] = std::from_chars(text_begin, text_end, value);
        // Too large for 64 bits is not an error: 18446744073709551616 fails here and is read as a
        // double below.
        if (ec == std::errc() && ptr == text_end) {
          out = JsonValue::unsigned_integer(value);
          return true;
        }
      } else {
        std::int64_t value = 0;
        auto [ptr, ec] = std::from_chars(text_begin, text_end, value);
        // "-0" has no negative integer: it is the float minus zero.
        if (ec == std::errc() && ptr == text_end && value != 0) {
          out = JsonValue::negative_integer(value);
          return true;
        }
      }
    }
    double value = 0;
    auto [ptr, ec] = std::from_chars(text_begin, text_end, value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
      // from_chars reports underflow the same way: decide by magnitude. The
      // literal is about 10^(digits before the point of its first non-zero
      // digit + exponent).
      long long first_nonzero = -1;
      std::size_t index = 0;
      for (const unsigned char* q = int_begin; q < int_end; ++q, ++index) {
        if (*q != '0') {
          first_nonzero = static_cast<long long>(index);
          break;
        }
      }
      long long magnitude;
      const long long int_digits = int_end - int_begin;
      if (first_nonzero >= 0) {
        // For 1e400 this is 1 - 0 + 400 = 401, an overflow. For 1e-400 it is -399, an underflow.
        magnitude = int_digits - first_nonzero + exponent;
      } else {
        long long zeros = 0;
        // Zeros after the point push the first significant digit down: 0.0001e-400 has three,
        // giving -403.
        for (const unsigned char* q = frac_begin; q < frac_end && *q == '0'; ++q) ++zeros;
        magnitude = -zeros + exponent;
      }
      if (magnitude > 0) return fail("number out of range");
      // Underflow is accepted as zero and keeps its sign, so -1e-400 becomes minus zero.
      value = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || ptr != text_end) {
      return fail("invalid number");
    }
    if (!std::isfinite(value)) return fail("invalid number");
    out = JsonValue::floating(value);
    return true;
  }

  // Four bytes are taken before any is judged: a short text ends the
  // string, a bad digit is reported after the fourth byte.
  bool parse_hex4(std::uint32_t& code) {
    if (end_ - p_ < 4) {
      // Moves to the end so that the error is placed at the end of the text, not at the start of
      // the cut-off escape.
      p_ = end_;
      return fail("EOF while parsing a string");
    }
    code = 0;
    bool valid = true;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_digit(p_[i]);
      // A bad digit counts as 0 so that the loop still covers all four bytes; the code is not used
      // once valid is false.
      if (digit < 0) valid = false;
      code = code * 16 + static_cast<std::uint32_t>(digit < 0 ? 0 : digit);
    }
    p_ += 4;
    if (!valid) return fail("invalid escape");
    return true;
  }

  // After the opening quote; leaves p_ past the closing quote. Invalid UTF-8
  // is judged once the string has ended, so it is reported just after the
  // closing quote; faults met while scanning (a control character, an escape,
  // the end of the text) come first.
  bool parse_string_body(std::string& out) {
    // Remembered rather than reported at once, so a scanning fault later in the same string takes
    // precedence.
    bool invalid_utf8 = false;
    while (true) {
      // Runs of plain bytes are copied in one step.
      const unsigned char* run = p_;
      p_ += plain_run(p_, static_cast<std::size_t>(end_ - p_));
      out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
      if (p_ == end_) return fail("EOF while parsing a string");
      const unsigned char c = *p_;
      if (c == '"') {
        ++p_;
        if (invalid_utf8) return fail("invalid unicode code point");
        return true;
      }
      if (c < 0x20) return fail_including("control character (\\u0000-\\u001F) found while parsing a string");
      if (c >= 0x80) {
        // Only non-ASCII bytes reach the decoder, and a whole sequence is copied unchanged when it
        // decodes.
        const auto scalar =
            decode_utf8_at(std::string_view(reinterpret_cast<const char*>(p_), static_cast<std::size_t>(end_ - p_)), 0);
        if (!scalar) {
          // Skips a single byte and resumes there. The byte is missing from `out`, which does no
          // harm because the string is refused at its closing quote.
          invalid_utf8 = true;
          ++p_;
          continue;
        }
        out.append(reinterpret_cast<const char*>(p_), scalar->length);
        p_ += scalar->length;
        continue;
      }
      // A backslash.
      ++p_;
      // A text ending in a lone backslash must stop here, before the escape letter is read.
      if (p_ == end_) return fail("EOF while parsing a string");
      const unsigned char escape = *p_++;
      switch (escape) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::uint32_t code = 0;
          if (!parse_hex4(code)) return false;
          // A low surrogate is valid only as the second half of a pair, which the next branch
          // consumes, so meeting one here is an error.
          if (code >= 0xDC00 && code <= 0xDFFF) return fail("lone leading surrogate in hex escape");
          if (code >= 0xD800 && code <= 0xDBFF) {
            if (p_ == end_) return fail("EOF while parsing a string");
            if (*p_ != '\\' || p_ + 1 >= end_ || p_[1] != 'u') {
              return fail_including("unexpected end of hex escape");
            }
            p_ += 2;
            std::uint32_t low = 0;
            if (!parse_hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, code);
          break;
        }
        default: return fail("invalid escape");
      }
    }
  }

  // Elements and members are gathered in one buffer per depth, which keeps
  // its capacity, and the value gets a vector of exactly their count: one
  // allocation per container instead of one per growth step, and no slack.
  template <class Vector>
  static Vector take(Vector& scratch) {
    Vector exact;
    exact.reserve(scratch.size());
    // Moves the elements out, leaving empty shells that clear() then destroys while the buffer
    // keeps its capacity.
    std::move(scratch.begin(), scratch.end(), std::back_inserter(exact));
    scratch.clear();
    return exact;
  }

  // The members in key order: the order is found over indexes and each
  // member moved once, into its place in the exact vector, rather than
  // shuffled by the sort.
  JsonValue::Object take_sorted(JsonValue::Object& scratch) {
    // One order_ serves all depths, because nested objects are complete before their parent is
    // sorted and nothing here recurses.
    order_.resize(scratch.size());
    for (std::uint32_t i = 0; i < order_.size(); ++i) order_[i] = i;
    const auto key_less = [&](std::uint32_t a, std::uint32_t b) { return scratch[a].first < scratch[b].first; };
    // Insertion sort for short lists. Keys b, c, a start as indexes 0, 1, 2 and end as 2, 0, 1.
    // Neither this nor std::sort has ties to order, since repeated keys have been refused.
    if (order_.size() <= small_object) {
      for (std::size_t i = 1; i < order_.size(); ++i) {
        const std::uint32_t moving = order_[i];
        std::size_t j = i;
        for (; j > 0 && key_less(moving, order_[j - 1]); --j) order_[j] = order_[j - 1];
        order_[j] = moving;
      }
    } else {
      std::sort(order_.begin(), order_.end(), key_less);
    }
    JsonValue::Object exact;
    exact.reserve(scratch.size());
    for (const std::uint32_t i : order_) exact.push_back(std::move(scratch[i]));
    scratch.clear();
    return exact;
  }

  // Called with p_ on the opening bracket. Nested values use the buffers of deeper levels, so
  // `elements` does not change while one of its own elements is being parsed.
  bool parse_array(JsonValue& out, std::size_t depth) {
    ++p_;
    JsonValue::Array& elements = arrays_[depth];
    elements.clear();
    skip_whitespace();
    if (p_ == end_) return fail("EOF while parsing a list");
    if (*p_ == ']') {
      ++p_;
      out = JsonValue::array({});
      return true;
    }
    while (true) {
      // Adds a null element first and parses into it. The reference from back() stays valid, since
      // the vector grows again only on the next round.
      elements.emplace_back();
      if (!parse_value(elements.back(), depth + 1)) return false;
      skip_whitespace();
      if (p_ == end_) return fail("EOF while parsing a list");
      if (*p_ == ']') {
        ++p_;
        break;
      }
      if (*p_ != ',') return fail_including("expected `,` or `]`");
      ++p_;
      skip_whitespace();
      if (p_ == end_) return fail("EOF while parsing a value");
      // Caught here so that [1,] is reported as a trailing comma; parse_value would call the
      // bracket an unexpected value.
      if (*p_ == ']') return fail_including("trailing comma");
    }
    out = JsonValue::array(take(elements));
    return true;
  }

  bool parse_object(JsonValue& out, std::size_t depth) {
    ++p_;
    JsonValue::Object& members = objects_[depth];
    members.clear();
    std::optional<std::unordered_set<std::size_t, KeyHash, KeyEqual>> index;
    skip_whitespace();
    if (p_ == end_) return fail("EOF while parsing an object");
    if (*p_ == '}') {
      ++p_;
      out = JsonValue::object({});
      return true;
    }
    bool sorted = true;
    while (true) {
      if (*p_ != '"') return fail_including("key must be a string");
      ++p_;
      std::string key;
      if (!parse_string_body(key)) return false;
      // The member goes in with a null value before the repeat check, because the hash set can
      // look up a key only through its index in `members`.
      members.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::move(key)), std::forward_as_tuple());
      const std::size_t at = members.size() - 1;
      if (at < small_object) {
        for (std::size_t i = 0; i < at; ++i) {
          if (members[i].first == members[at].first) return fail("duplicate JSON key: " + members[at].first);
        }
        // The 16th member (at = 15) passes the scan and then builds the set from indexes 0 to 15.
        // From the 17th on, the set alone decides, so it must already hold all earlier members.
        if (at + 1 == small_object) {
          index.emplace(0, KeyHash{&members}, KeyEqual{&members});
          for (std::size_t i = 0; i <= at; ++i) index->insert(i);
        }
      } else if (!index->insert(at).second) {
        return fail("duplicate JSON key: " + members[at].first);
      }
      // Comparing neighbours is enough: if no key is smaller than the one before it, the whole
      // list is in byte order.
      if (at > 0 && sorted && members[at - 1].first > members[at].first) sorted = false;
      skip_whitespace();
      if (p_ == end_) return fail("EOF while parsing an object");
      if (*p_ != ':') return fail_including("expected `:`");
      ++p_;
      // The nested parse fills deeper buffers only, so this reference into `members` holds until
      // it returns.
      if (!parse_value(members[at].second, depth + 1)) return false;
      skip_whitespace();
      if (p_ == end_) return fail("EOF while parsing an object");
      if (*p_ == '}') {
        ++p_;
        break;
      }
      if (*p_ != ',') return fail_including("expected `,` or `}`");
      ++p_;
      skip_whitespace();
      if (p_ == end_) return fail("EOF while parsing a value");
      if (*p_ == '}') return fail_including("trailing comma");
      // Checked again here since the loop reads *p_ at its top without a bounds test; only a quote
      // may start another round.
      if (*p_ != '"') return fail_including("key must be a string");
    }
    // The hash set refers to the members by index: drop it before they move.
    index.reset();
    // Members that arrived in key order are moved as they are and skip the sort.
    out = JsonValue::object(sorted ? take(members) : take_sorted(members));
    return true;
  }

  JsonCursor& cursor_;
  const unsigned char* begin_;
  const unsigned char* end_;
  // Next byte to read, kept between begin_ and end_. It must be compared with end_ before it is
  // dereferenced, as the text need not end in a null byte.
  const unsigned char* p_;
  std::vector<JsonValue::Array> arrays_;    // by depth
  std::vector<JsonValue::Object> objects_;  // by depth
  std::vector<std::uint32_t> order_;        // take_sorted's scratch
  // Set before any parse step returns false; run() relies on that.
  std::optional<JsonError> error_;
};

}  // namespace

// Parses one value and leaves the bytes after it to the caller. `depth` is the nesting already in
// use, so an embedded value counts against the same limit.
std::expected<JsonValue, JsonError> parse_strict_json_value(JsonCursor& cursor, std::size_t depth) {
  return Parser(cursor).run(depth);
}

std::expected<JsonValue, DistributionError> parse_strict_json_document(std::string_view text, std::size_t limit) {
  // Refuses oversized text before any parsing work is done.
  if (text.size() > limit) return std::unexpected(DistributionError::invalid(metadata_size_limit_message));
  JsonCursor cursor{text, 0};
  auto value = parse_strict_json_value(cursor, 0);
  if (!value) return std::unexpected(DistributionError(std::move(value).error()));
  std::size_t at = cursor.offset;
  while (at < text.size() && is_whitespace(static_cast<unsigned char>(text[at]))) ++at;
  if (at < text.size()) {
    // Counts the offending byte as read, as fail_including does: in "1 x" the x at offset 2 gives
    // column 3.
    auto [line, column] = json_position_of(text, at + 1);
    return std::unexpected(DistributionError(JsonError("trailing characters", line, column)));
  }
  return std::move(*value);
}

}  // namespace zoq::distribution
