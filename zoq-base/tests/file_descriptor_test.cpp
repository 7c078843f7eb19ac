/*
 * Drives FileDescriptor against real kernel objects, namely pipes, regular files, a link, a FIFO
 * and a device, and checks both the bytes that arrive and the errors that come back. Each case
 * makes its own pipe or temporary directory, so the cases share no state. Contents are read back
 * by path after the descriptor that wrote them is closed.
 */
#include "zoq/base/file_descriptor.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "zoq/base/bounded_read.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(FileDescriptor, WritesEveryByteThroughPartialWrites) {
  // A pipe takes at most its buffer per write: the loop must send the rest.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  FileDescriptor reader(ends[0]);
  // One mebibyte is far more than a Linux pipe's usual 64 KiB, so a single write cannot take it
  // all.
  std::string payload(1 << 20, '\0');
  // As 7 is odd, i * 7 passes through all 256 byte values before it repeats (0, 7, ... 252, 3), so
  // zero and high bytes are sent too.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
  std::string received;
  // Reads in a second thread, because the writer blocks once the pipe is full. The limit is one
  // byte above the payload, so a surplus byte would show in the comparison.
  std::thread drain([&] { received = *read_prefix(reader, payload.size() + 1); });
  {
    FileDescriptor writer(ends[1]);
    ASSERT_TRUE(writer.write_all(payload));
    // The reader still wants one more byte and ends only at end of file, which a pipe reports once
    // its write end is closed.
    ASSERT_TRUE(writer.close());
    EXPECT_FALSE(writer.is_open());
  }
  drain.join();
  EXPECT_EQ(received, payload);
}

TEST(FileDescriptor, StartsWriteBackOfAFileAndReportsWhatCannotBeWrittenBack) {
  TempDir dir;
  FileDescriptor file(::open((dir / "f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(file.is_open());
  const std::string bytes(3 << 20, 'w');
  ASSERT_TRUE(file.write_all(bytes));
  // The two calls split the 3 MiB file: the first covers bytes 0 to 1 MiB, the second the
  // remaining 2 MiB.
  EXPECT_TRUE(file.start_write_back(0, 1 << 20));
  EXPECT_TRUE(file.start_write_back(1 << 20, 0)) << "a length of 0 runs to the end of the file";
  ASSERT_TRUE(file.sync());
  ASSERT_TRUE(file.close());
  EXPECT_EQ(read_file(dir / "f"), bytes);

  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  FileDescriptor reader(ends[0]);
  FileDescriptor writer(ends[1]);
  // A pipe has no file offsets, so the kernel answers ESPIPE, which is 29 on Linux.
  const auto piped = writer.start_write_back(0, 0);
  ASSERT_FALSE(piped);
  EXPECT_EQ(piped.error().display(), "Illegal seek (os error 29)");
}

TEST(FileDescriptor, SizeIsTheFilesSizeAtTheTimeOfAsking) {
  TempDir dir;
  auto file = open_regular_file_for_appending(dir / "log", 0600);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size(), 0u);
  ASSERT_TRUE(file->write_all("one\n"));
  // The same descriptor first reported 0 and now the 4 bytes of "one\n", so the size is not one
  // remembered from the open.
  EXPECT_EQ(file->size(), 4u);
  EXPECT_EQ(FileDescriptor().size().error().os_code(), EBADF);
}

TEST(FileDescriptor, AppendingOpensOnlyRegularFilesAndNeverALink) {
  TempDir dir;
  {
    auto file = open_regular_file_for_appending(dir / "log", 0600);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write_all("one\n"));
  }
  {
    auto file = open_regular_file_for_appending(dir / "log", 0600);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write_all("two\n"));
    ASSERT_TRUE(file->sync());
  }
  EXPECT_EQ(read_file(dir / "log"), "one\ntwo\n");
  struct stat info {};
  ASSERT_EQ(::stat((dir / "log").c_str(), &info), 0);
  // The mask 0077 selects the group and other bits, none of which may be set.
  EXPECT_EQ(info.st_mode & 0077, 0u);

  std::filesystem::create_symlink(dir / "log", dir / "link");
  EXPECT_EQ(open_regular_file_for_appending(dir / "link", 0600).error().os_code(), ELOOP);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // No reader: the open fails at once instead of waiting for one.
  EXPECT_EQ(open_regular_file_for_appending(dir / "fifo", 0600).error().display(), "not a regular file");
  {
    // With a reader the open succeeds and the type check refuses it.
    FileDescriptor fifo_reader(::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(fifo_reader.is_open());
    EXPECT_EQ(open_regular_file_for_appending(dir / "fifo", 0600).error().display(), "not a regular file");
  }
  EXPECT_EQ(open_regular_file_for_appending("/dev/null", 0600).error().display(), "not a regular file");
  // The link pointed at this file, so its refused open must have left both lines as they were.
  EXPECT_EQ(read_file(dir / "log"), "one\ntwo\n");
}

}  // namespace
}  // namespace zoq
