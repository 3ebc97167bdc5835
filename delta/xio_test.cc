// Tests of the file layer: buffered reads and writes at every ring size that
// matters, truncation on open, and asynchronous and immediate writes and
// their failures.
#include <fcntl.h>

#include <cerrno>
#include <optional>
#include <string>

#include "common/testing/sandbox.h"
#include "delta/xio_file.h"
#include "delta/xio_request.h"
#include "delta/xio_stream.h"
#include "fsutil/fs_fault.h"
#include "gtest/gtest.h"

namespace delta {
namespace {

using testing_util::RandomBytes;
using testing_util::ReadFile;
using testing_util::SandboxRoot;
using testing_util::WriteFile;

// Ring capacities around a nominal block of 64 bytes, tiny ones, and the
// library's 1 MiB (whose read ring is sized after the smaller file).
const uint32_t kCapacities[] = {1, 2, 3, 7, 63, 64, 65, 1048576};

// Capacity 0 gives a read ring of 64 bytes for this 3-byte file. The one refill delivers 3 bytes,
// and the direct read of the fourth gets 0, end of file.
TEST(XioStreamTest, ReadOfMoreThanTheFileHoldsFails) {
  SandboxRoot root;
  WriteFile(root.Path("f"), "abc");
  XioFile file;
  ASSERT_EQ(0, file.fd_open_read(root.Path("f").c_str()));
  XioStream stream;
  ASSERT_EQ(0, stream.attach(&file, 0));
  char buf[4];
  EXPECT_EQ(-1, stream.fd_bio_read(buf, 4));
}

TEST(XioStreamTest, ReadsDeliverTheFileInOrderAtEveryCapacity) {
  SandboxRoot root;
  const std::string content = RandomBytes(5000, 7);
  WriteFile(root.Path("f"), content);
  // Sizes around 64 and the odd capacities make reads end inside the ring, at its end, and past
  // it.
  const size_t sizes[] = {1, 5, 64, 3, 200, 2, 65, 1000, 7, 63};
  for (uint32_t capacity : kCapacities) {
    SCOPED_TRACE(capacity);
    XioFile file;
    ASSERT_EQ(0, file.fd_open_read(root.Path("f").c_str()));
    XioStream stream;
    ASSERT_EQ(0, stream.attach(&file, capacity));
    std::string got;
    for (size_t i = 0; got.size() < content.size(); ++i) {
      size_t n = std::min(sizes[i % std::size(sizes)], content.size() - got.size());
      std::string piece(n, '\0');
      ASSERT_EQ(0, stream.fd_bio_read(piece.data(), n));
      got += piece;
    }
    EXPECT_EQ(content, got);
    char extra;
    // Once every byte has been delivered, even a 1-byte read meets end of file.
    EXPECT_EQ(-1, stream.fd_bio_read(&extra, 1));
  }
}

TEST(XioStreamTest, WritesLargerThanTheFreeSpaceKeepTheOrder) {
  SandboxRoot root;
  const std::string content = RandomBytes(3000, 9);
  const size_t sizes[] = {5, 1, 70, 2, 64, 3, 300, 7};
  for (uint32_t capacity : kCapacities) {
    SCOPED_TRACE(capacity);
    XioFile file;
    ASSERT_EQ(0, file.fd_open_write(root.Path("out").c_str()));
    XioStream stream;
    ASSERT_EQ(0, stream.attach(&file, capacity));
    for (size_t i = 0, at = 0; at < content.size(); ++i) {
      size_t n = std::min(sizes[i % std::size(sizes)], content.size() - at);
      // A piece larger than the free space makes the stream flush, then write it directly; the
      // content must still come out in call order.
      ASSERT_EQ(0, stream.fd_bio_write(content.data() + at, n));
      at += n;
    }
    ASSERT_EQ(0, stream.flush());
    stream.release();
    // Closing before the read-back guarantees every write call has finished.
    ASSERT_EQ(0, file.close());
    EXPECT_EQ(content, ReadFile(root.Path("out")));
  }
}

TEST(XioStreamTest, FailedFlushReportsTheForcedErrno) {
  SandboxRoot root;
  XioFile file;
  ASSERT_EQ(0, file.fd_open_write(root.Path("out").c_str()));
  XioStream stream;
  ASSERT_EQ(0, stream.attach(&file, 16));
  ASSERT_EQ(0, stream.fd_bio_write("abc", 3));
  // The fault is armed only after the buffered write, so the write call made by flush meets it.
  ScopedFsFault fault(FsCall::kWrite, 1, ENOSPC);
  EXPECT_EQ(-1, stream.flush());
  // fd_write_all hands the failing call's errno through flush unchanged.
  EXPECT_EQ(ENOSPC, errno);
  EXPECT_TRUE(fault.fired());
}

TEST(XioFileTest, OpeningForWritingEmptiesTheFile) {
  SandboxRoot root;
  WriteFile(root.Path("f"), "old content");
  XioFile file;
  // The file already holds bytes, so it is emptied by an explicit truncate, not O_TRUNC.
  ASSERT_EQ(0, file.fd_open_write(root.Path("f").c_str()));
  uint64_t size = 99;
  ASSERT_EQ(0, file.fd_stat(&size));
  EXPECT_EQ(0u, size);
}

TEST(XioFileTest, FailuresAreReportedWithTheCall) {
  SandboxRoot root;
  XioFile file;
  testing::internal::CaptureStderr();
  EXPECT_EQ(-1, file.fd_open_read(root.Path("missing").c_str()));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("): open: No such file or directory (2)")) << err;
  // fsync on a descriptor that was never opened fails; closing it returns 0.
  EXPECT_EQ(-1, file.fsync());
  EXPECT_EQ(0, file.close());
}

TEST(XioRequestTest, AsynchronousWritesAppendInOrder) {
  SandboxRoot root;
  XioFile file;
  ASSERT_EQ(0, file.fd_open_write(root.Path("out").c_str()));
  // These two bytes are written synchronously first. The asynchronous writes, all at offset 0,
  // must land after them because the file is in append mode.
  ASSERT_EQ(2, file.fd_write("ab", 2));
  XioRequest request;
  const std::string a = RandomBytes(100000, 1), b = RandomBytes(5, 2);
  ASSERT_EQ(0, request.submit(&file, a.data(), a.size()));
  EXPECT_EQ(static_cast<ssize_t>(a.size()), request.wait());
  // A request can be submitted again once wait has returned.
  ASSERT_EQ(0, request.submit(&file, b.data(), b.size()));
  EXPECT_EQ(0, request.wait_complete());
  EXPECT_EQ("ab" + a + b, ReadFile(root.Path("out")));
}

TEST(XioRequestTest, SmallWritesGoOutAtOnceLargeOnesAsynchronously) {
  SandboxRoot root;
  struct Case {
    size_t size;
    bool in_flight;
  };
  // Exactly kSmallWriteBytes is still written immediately; one byte more goes asynchronously.
  const Case cases[] = {{1, false}, {kSmallWriteBytes, false}, {kSmallWriteBytes + 1, true}};
  XioFile file;
  ASSERT_EQ(0, file.fd_open_write(root.Path("out").c_str()));
  XioRequest request;
  std::string written;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string bytes = RandomBytes(c.size, static_cast<uint32_t>(c.size));
    ASSERT_EQ(0, request.submit_or_write(&file, bytes.data(), bytes.size()));
    EXPECT_EQ(c.in_flight, request.in_flight());
    // An immediate write is already whole in the file when the call returns.
    if (!c.in_flight) EXPECT_EQ(written + bytes, ReadFile(root.Path("out")));  // whole before it returns
    if (request.in_flight()) ASSERT_EQ(0, request.wait_complete());
    written += bytes;
  }
  EXPECT_EQ(written, ReadFile(root.Path("out")));

  ScopedFsFault fault(FsCall::kWrite, 1, ENOSPC);
  testing::internal::CaptureStderr();
  errno = 0;
  // Four bytes take the immediate path, so fd_write_all meets the fault and the failure is logged
  // as "write" with ENOSPC.
  EXPECT_EQ(-1, request.submit_or_write(&file, "data", 4));
  EXPECT_EQ(ENOSPC, errno);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("): write: ")) << err;
  EXPECT_FALSE(request.in_flight());
}

TEST(XioRequestTest, WaitOnAFailedWriteSetsTheRequestsError) {
  SandboxRoot root;
  WriteFile(root.Path("ro"), "x");
  struct Case {
    const char* name;
    bool forced;
    int want_errno;
  };
  // A write submitted on a read-only descriptor is accepted at submission, and its error shows up
  // only at completion. A forced fault is held back until wait as well.
  const Case cases[] = {{"write to a read-only descriptor", false, EBADF}, {"forced no space", true, ENOSPC}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XioFile file;
    // The fault is armed only for the forced case and disarmed at the end of each iteration.
    std::optional<ScopedFsFault> fault;
    if (c.forced) {
      ASSERT_EQ(0, file.fd_open_write(root.Path("w").c_str()));
      fault.emplace(FsCall::kWrite, 1, ENOSPC);
    } else {
      ASSERT_EQ(0, file.fd_open_read(root.Path("ro").c_str()));
    }
    XioRequest request;
    ASSERT_EQ(0, request.submit(&file, "data", 4));
    // Capture starts after submit, so only the messages from wait are checked.
    testing::internal::CaptureStderr();
    errno = 0;
    EXPECT_EQ(-1, request.wait());
    EXPECT_EQ(c.want_errno, errno);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("): aio_error: ")) << err;
  }
}

}  // namespace
}  // namespace delta
