/*
 * Serves file URLs as streams of chunks. fetch tests the scheme, turns the URL into a path, opens
 * the file and hands the descriptor to a FileStream, which reads one chunk per call. End of file
 * or an error closes the descriptor, and a closed descriptor marks the stream as finished.
 */
#include <cerrno>
#include <span>

#include "zoq/base/file_descriptor.hpp"
#include "zoq/base/io_error.hpp"
#include "zoq/distribution/tuf/file_transport.hpp"

namespace zoq::distribution::tuf {
namespace {

std::string error_text(const IoError& error) {
  return error.os_code() ? os_error_text(*error.os_code()) : error.message();
}

class FileStream final : public ChunkStream {
 public:
  FileStream(FileDescriptor file, std::string url, std::optional<std::uint64_t> size)
      : file_(std::move(file)), url_(std::move(url)), size_(size) {}
  std::expected<std::optional<std::string>, TransportError> next() override {
    // An error is therefore returned once, and calls after it report the end.
    if (!file_.is_open()) return std::nullopt;
    std::string chunk;
    std::expected<std::size_t, IoError> got = 0;
    // The buffer is read into as it is, not cleared first.
    chunk.resize_and_overwrite(FileTransport::chunk_size, [&](char* data, std::size_t size) {
      // The value returned here becomes the string's length. Errors and end of file both give 0,
      // so the result is kept outside the lambda to tell them apart.
      got = file_.read_some(std::span<char>(data, size));
      return got ? *got : 0;
    });
    if (!got) {
      file_ = FileDescriptor();
      return std::unexpected(TransportError(TransportErrorKind::Other, url_, error_text(got.error())));
    }
    if (*got == 0) {
      file_ = FileDescriptor();
      return std::nullopt;
    }
    // A read may come back short, so a chunk below chunk_size need not be the last.
    return chunk;
  }
  std::optional<std::uint64_t> size_hint() const override { return size_; }

 private:
  FileDescriptor file_;
  std::string url_;
  std::optional<std::uint64_t> size_;
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> file_url_path(std::string_view url) {
  constexpr std::string_view prefix = "file://";
  if (url.size() < prefix.size()) return std::nullopt;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return std::nullopt;
  }
  std::string_view rest = url.substr(prefix.size());
  if (rest.empty() || rest.front() != '/') return std::nullopt;  // a host is not a local file
  // Cut before decoding, so an encoded %3F stays in the file name as a question mark.
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path.push_back(rest[i]);
      continue;
    }
    // Two digits must follow the percent sign. In "/a%4" i is 2 and the size 4, so it is refused;
    // "/a%41" passes and gives "/aA".
    if (i + 2 >= rest.size()) return std::nullopt;
    int hi = hex_value(rest[i + 1]);
    int lo = hex_value(rest[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    path.push_back(static_cast<char>(hi << 4 | lo));
    i += 2;
  }
  // A decoded %00 would end the path early in system calls and open a different file.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

std::expected<std::unique_ptr<ChunkStream>, TransportError> FileTransport::fetch(const std::string& url) const {
  if (url.size() < 5 || (url.compare(0, 5, "file:") != 0 && url.compare(0, 5, "FILE:") != 0))
    return std::unexpected(TransportError(TransportErrorKind::UnsupportedScheme, url));
  // The test above looks at five characters only, so "file:/tmp/x" gets past it and fails here for
  // want of the two slashes.
  auto path = file_url_path(url);
  if (!path) return std::unexpected(TransportError(TransportErrorKind::Other, url, "not a local file URL"));
  auto file = open_regular_file_for_reading(*path, LinkRule::Follow);
  if (!file) {
    const auto code = file.error().os_code();
    // ENOTDIR arises when a middle part of the path is not a directory, so the file is just as
    // absent as with ENOENT.
    if (code == ENOENT || code == ENOTDIR) return std::unexpected(TransportError(TransportErrorKind::FileNotFound, url));
    return std::unexpected(TransportError(TransportErrorKind::Other, url, error_text(file.error())));
  }
  // Asked for before the descriptor is moved away. A failure only leaves the size hint empty.
  auto size = file->size();
  return std::make_unique<FileStream>(std::move(*file), url, size ? std::optional(*size) : std::nullopt);
}

}  // namespace zoq::distribution::tuf
