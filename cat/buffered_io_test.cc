/*
 * Tests BufferedIO against real files, a Unix socket pair, an endpoint that is never ready and a
 * controller that counts calls. Each test attaches an object to an endpoint and checks the bytes
 * moved, the recorded error and the end-of-input and output flags. The cases cover ring reads at
 * sizes around the buffer size, write buffering and flushing, the mapping of device errors, stop
 * and timeout handling, both SendFile and ReceiveFile paths, MoveTo, and a detached object. Some
 * cases use a peer thread, and one forks a child so that a file size limit stays out of the test
 * process.
 */
#include "cat/buffered_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "cat/io_error.h"
#include "cat/socket.h"
#include "common/testing/sandbox.h"

namespace {

using testing_util::ReadFile;
using testing_util::SandboxRoot;
using testing_util::WriteFile;

// A descriptor closed at the end of the test.
struct Fd {
  // A negative descriptor, as from a failed open, is left alone on destruction.
  explicit Fd(int fd) : fd(fd) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  int fd;
};

// Both ends are closed on destruction, so a peer thread must have finished reading by then.
struct SocketPair {
  SocketPair() { EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds)); }
  ~SocketPair() {
    close(fds[0]);
    close(fds[1]);
  }
  int fds[2];
};

// Stops after `allowed` stop tests; counts them.
class StopAfter : public cat::BufferedIOController {
 public:
  explicit StopAfter(int allowed) : m_allowed(allowed) {}
  // The counter goes up before the comparison. StopAfter(0) refuses the very first check, and
  // StopAfter(50) allows 50 checks and refuses the 51st.
  bool ShouldStop() override { return ++calls > m_allowed; }
  size_t WriteAllowance(size_t wanted) override { return wanted; }
  size_t ReadAllowance(size_t wanted) override { return wanted; }
  // Sums the bytes reported after each system call, so tests can check that every path informs the
  // controller.
  void AfterWrite(size_t bytes) override { written += bytes; }
  void AfterRead(size_t bytes) override { read += bytes; }
  int calls = 0;
  size_t written = 0;
  size_t read = 0;

 private:
  int m_allowed;
};

// An endpoint that is never ready: every wait times out at once.
class NeverReady : public cat::IOBase {
 public:
  ssize_t Read(void*, size_t) override { return -1; }
  ssize_t Write(const void*, size_t) override { return -1; }
  int Sync() override { return 0; }
  int Close() override { return 0; }
  // Answering 0 means each AwaitEndpoint round goes straight to the timeout check without
  // blocking.
  int Wait(int, int) override { return 0; }
  std::unique_ptr<cat::IOBase> Clone() const override { return std::make_unique<NeverReady>(); }
};

// Each test gets its own sandbox directory, and Path names a file inside it.
class BufferedIOTest : public ::testing::Test {
 protected:
  std::string Path(const char* name) { return root.Path(name); }
  SandboxRoot root;
};

TEST_F(BufferedIOTest, ShortReadSetsEndOfInputWithoutError) {
  WriteFile(Path("four"), "abcd");
  Fd fd(open(Path("four").c_str(), O_RDONLY));
  cat::File file(fd.fd);
  cat::BufferedIO io;
  ASSERT_EQ(0, io.Attach(&file));
  char buf[10];
  // A file shorter than the request yields a short count with EndOfInput set and no error. The
  // second read then returns 0.
  EXPECT_EQ(4, io.Read(buf, sizeof buf));
  EXPECT_EQ("abcd", std::string(buf, 4));
  EXPECT_TRUE(io.EndOfInput());
  EXPECT_EQ(cat::kIONoError, io.error());
  EXPECT_EQ(0, io.Read(buf, sizeof buf));
}

TEST_F(BufferedIOTest, ReadsAcrossTheRingAtEverySize) {
  // 3 * 8192 + 123 = 24699 bytes, so the last ring fill is partial.
  const std::string content = testing_util::RandomBytes(3 * cat::BufferedIO::kBufferSize + 123, 7);
  WriteFile(Path("src"), content);
  // 8191, 8192 and 8193 sit just around the ring size, and 20000 is larger than the ring.
  for (size_t step : {size_t{1}, size_t{7}, size_t{8191}, size_t{8192}, size_t{8193}, size_t{20000}}) {
    SCOPED_TRACE(step);
    Fd fd(open(Path("src").c_str(), O_RDONLY));
    cat::File file(fd.fd);
    cat::BufferedIO io;
    ASSERT_EQ(0, io.Attach(&file));
    std::string got;
    std::string buf(step, '\0');
    for (;;) {
      ssize_t n = io.Read(buf.data(), step);
      ASSERT_GE(n, 0);
      got.append(buf.data(), static_cast<size_t>(n));
      // Following the Read contract, a short count here means end of input.
      if (static_cast<size_t>(n) < step) break;
    }
    EXPECT_EQ(content, got);
    EXPECT_EQ(cat::kIONoError, io.error());
  }
}

TEST_F(BufferedIOTest, SmallWritesWaitForFlushLargeOnesGoStraightThrough) {
  Fd fd(open(Path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
  cat::File file(fd.fd);
  cat::BufferedIO io;
  ASSERT_EQ(0, io.Attach(&file));
  // 100 bytes fit into the write buffer, so the file stays empty until a flush.
  EXPECT_EQ(100, io.Write(std::string(100, 'a').data(), 100));
  EXPECT_EQ("", ReadFile(Path("out")));
  const std::string big(cat::BufferedIO::kBufferSize + 1, 'b');
  // 8193 bytes exceed the buffer, so Write flushes the 100 buffered bytes and then writes the
  // block straight through.
  EXPECT_EQ(static_cast<ssize_t>(big.size()), io.Write(big.data(), big.size()));
  // The buffered bytes went first, then the large write without buffering.
  EXPECT_EQ(std::string(100, 'a') + big, ReadFile(Path("out")));
  EXPECT_EQ(3, io.Write("xyz", 3));
  EXPECT_EQ(0, io.Flush());
  EXPECT_EQ(std::string(100, 'a') + big + "xyz", ReadFile(Path("out")));
}

TEST_F(BufferedIOTest, FullDeviceGivesNoSpace) {
  Fd fd(open("/dev/full", O_WRONLY));
  ASSERT_GE(fd.fd, 0);
  cat::File file(fd.fd);
  cat::BufferedIO io;
  ASSERT_EQ(0, io.Attach(&file));
  // Write only buffers the bytes, so it succeeds. The device error shows up at Flush as
  // kIONoSpace.
  EXPECT_EQ(10, io.Write("0123456789", 10));
  EXPECT_EQ(-1, io.Flush());
  EXPECT_EQ(cat::kIONoSpace, io.error());
}

TEST_F(BufferedIOTest, WritePastFileSizeLimitGivesFileTooLarge) {
  const std::string path = Path("limited");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
    // child.
    signal(SIGXFSZ, SIG_IGN);
    // A 4096-byte limit against 20000 bytes, which are more than the buffer, so Write hits the
    // limit directly.
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    cat::File file(fd);
    cat::BufferedIO io;
    // Exit code 100 keeps an attach failure apart from the error-code exits.
    if (io.Attach(&file) != 0) _exit(100);
    std::string bytes(20000, 'x');
    (void)io.Write(bytes.data(), bytes.size());
    // The negated error code travels in the exit status, which keeps only its low 8 bits.
    _exit(-io.error());
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(-cat::kIOFileTooLarge, WEXITSTATUS(status));
}

TEST_F(BufferedIOTest, StopRequestEndsFillAndDrain) {
  WriteFile(Path("src"), "data");
  Fd in(open(Path("src").c_str(), O_RDONLY));
  Fd out(open(Path("dst").c_str(), O_WRONLY | O_CREAT, 0644));
  cat::File src(in.fd);
  cat::File dst(out.fd);
  // StopAfter(0) refuses the first stop check. Neither the read nor the flush reaches its
  // endpoint.
  StopAfter stop(0);
  cat::BufferedIO reader;
  cat::BufferedIO writer;
  ASSERT_EQ(0, reader.Attach(&src));
  ASSERT_EQ(0, writer.Attach(&dst));
  reader.SetController(&stop);
  writer.SetController(&stop);
  char buf[4];
  EXPECT_EQ(0, reader.Read(buf, 4));
  EXPECT_EQ(cat::kIOStopped, reader.error());
  // Write accepts the 4 bytes into the buffer without consulting the controller; the stop comes at
  // Flush.
  EXPECT_EQ(4, writer.Write("abcd", 4));
  EXPECT_EQ(-1, writer.Flush());
  EXPECT_EQ(cat::kIOStopped, writer.error());
  EXPECT_EQ("", ReadFile(Path("dst")));
}

TEST_F(BufferedIOTest, TimeoutZeroNeverTimesOut) {
  NeverReady endpoint;
  StopAfter stop(50);  // waits that time out at once, then a stop
  cat::BufferedIO io;
  ASSERT_EQ(0, io.Attach(&endpoint));
  io.SetController(&stop);
  io.SetTimeout(0);
  char buf[1];
  EXPECT_EQ(0, io.Read(buf, 1));
  EXPECT_EQ(cat::kIOStopped, io.error());
  // That is 50 allowed checks, each followed by an immediate wait timeout that timeout 0 ignores,
  // plus the refused 51st.
  EXPECT_EQ(51, stop.calls);
}

TEST_F(BufferedIOTest, SilentPeerTimesOut) {
  SocketPair pair;
  cat::Socket socket(pair.fds[0]);
  cat::BufferedIO io;
  ASSERT_EQ(0, io.Attach(&socket));
  // The peer never writes, so the read ends with kIOTimedOut after the first 3-second wait.
  io.SetTimeout(1);
  char buf[1];
  EXPECT_EQ(0, io.Read(buf, 1));
  EXPECT_EQ(cat::kIOTimedOut, io.error());
}

TEST_F(BufferedIOTest, SendFileCopiesToFileAndSocketEndpoints) {
  const std::string content = testing_util::RandomBytes(200000, 3);
  WriteFile(Path("src"), content);
  Fd in(open(Path("src").c_str(), O_RDONLY));
  cat::File src(in.fd);
  {
    Fd out(open(Path("dst").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    cat::File dst(out.fd);
    cat::BufferedIO io;
    ASSERT_EQ(0, io.Attach(&dst));
    // A file endpoint takes the write path; Flush is needed before the destination holds all the
    // bytes.
    EXPECT_EQ(100000, io.SendFile(&src, 50000, 100000));
    EXPECT_EQ(0, io.Flush());
    EXPECT_EQ(content.substr(50000, 100000), ReadFile(Path("dst")));
    // Every chunk must come in full: a source shorter than promised ends
    // the copy at the last whole chunk as a partial copy.
    EXPECT_EQ(81920, io.SendFile(&src, 50000, 160000));
    EXPECT_EQ(cat::kIOFailed, io.error());
  }
  {
    SocketPair pair;
    cat::Socket socket(pair.fds[0]);
    // 1 << 30 allowed checks means no stop in practice; the object serves as a byte counter.
    StopAfter counter(1 << 30);
    cat::BufferedIO io;
    ASSERT_EQ(0, io.Attach(&socket));
    io.SetController(&counter);
    std::string received;
    // The peer drains the socket, so sendfile is not blocked by a full socket buffer.
    std::thread peer([&] {
      char buf[65536];
      ssize_t n;
      while ((n = read(pair.fds[1], buf, sizeof buf)) > 0) received.append(buf, static_cast<size_t>(n));
    });
    EXPECT_EQ(3, io.Write("pre", 3));  // buffered bytes go out first
    EXPECT_EQ(190000, io.SendFile(&src, 10000, 190000));
    EXPECT_EQ(cat::kIONoError, io.error());
    // Shutting down the write side gives the peer's read loop its 0 and lets join return.
    shutdown(pair.fds[0], SHUT_WR);
    peer.join();
    EXPECT_EQ("pre" + content.substr(10000), received);
    // 3 flushed bytes plus 190000 sent by sendfile, so both the flush and the sendfile steps
    // report to the controller.
    EXPECT_EQ(190003u, counter.written);
  }
  {
    NeverReady other;
    cat::BufferedIO io;
    ASSERT_EQ(0, io.Attach(&other));
    // NeverReady is neither a File nor a Socket.
    EXPECT_EQ(-1, io.SendFile(&src, 0, 10));
    EXPECT_EQ(cat::kIOWrongEndpoint, io.error());
  }
}

TEST_F(BufferedIOTest, ReceiveFileFromFileEndpointStoresAtOffset) {
  WriteFile(Path("src"), "0123456789");
  WriteFile(Path("dst"), "abcdefghijklmnop");
  Fd in(open(Path("src").c_str(), O_RDONLY));
  Fd out(open(Path("dst").c_str(), O_WRONLY));
  cat::File src(in.fd);
  cat::File dst(out.fd);
  cat::BufferedIO io;
  ASSERT_EQ(0, io.Attach(&src));
  // 6 bytes from the source's start overwrite "efghij" at offset 4 of the destination.
  EXPECT_EQ(6, io.ReceiveFile(&dst, 4, 6));
  EXPECT_EQ("abcd012345klmnop", ReadFile(Path("dst")));
  // Asking for more than the source holds stores what there was.
  EXPECT_EQ(4, io.ReceiveFile(&dst, 0, 8));
  // The source position is now 6, so only "6789" is left. It is stored at offset 0, and since the
  // error is kIOFailed, the count 4 comes back instead of -1.
  EXPECT_EQ(cat::kIOFailed, io.error());
  EXPECT_EQ("6789012345klmnop", ReadFile(Path("dst")));
}

TEST_F(BufferedIOTest, ReceiveSocketToFileStoresBytesAtOffset) {
  const std::string content = testing_util::RandomBytes(1500000, 11);
  SocketPair pair;
  std::thread peer([&] {
    size_t done = 0;
    while (done < content.size()) {
      // The peer writes in 70000-byte pieces from its own thread while the receiver maps and fills
      // the file.
      ssize_t n = write(pair.fds[1], content.data() + done, std::min<size_t>(70000, content.size() - done));
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  });
  WriteFile(Path("dst"), std::string(5000, '-'));
  Fd out(open(Path("dst").c_str(), O_RDWR));
  cat::File dst(out.fd);
  cat::Socket socket(pair.fds[0]);
  StopAfter counter(1 << 30);
  cat::BufferedIO io;
  ASSERT_EQ(0, io.Attach(&socket));
  io.SetController(&counter);
  char head[10];
  ASSERT_EQ(10, io.Read(head, 10));  // leaves more in the ring
  const int64_t offset = 4097;       // not on a page boundary
  // 1500000 - 10 = 1499990 bytes, which with offset 4097 size the file to 1504087.
  const int64_t length = static_cast<int64_t>(content.size()) - 10;
  EXPECT_EQ(length, io.ReceiveFile(&dst, offset, length));
  peer.join();
  EXPECT_EQ(cat::kIONoError, io.error());
  // The counter includes the ring fill done by the first Read, so at least the whole content was
  // read from the socket.
  EXPECT_GE(counter.read, content.size());
  const std::string stored = ReadFile(Path("dst"));
  // The file is sized to offset + length. Bytes 4097 to 4999 of the old 5000-byte content are
  // overwritten, and the first 4097 stay as they were.
  ASSERT_EQ(static_cast<size_t>(offset + length), stored.size());
  EXPECT_EQ(std::string(4097, '-'), stored.substr(0, 4097));
  EXPECT_TRUE(stored.substr(4097) == content.substr(10));
}

TEST_F(BufferedIOTest, ReceiveSocketToFileStopsAtEndOfInput) {
  SocketPair pair;
  ASSERT_EQ(5, write(pair.fds[1], "hello", 5));
  // After 5 bytes the peer's shutdown gives end of input well before the 100 asked for.
  shutdown(pair.fds[1], SHUT_WR);
  Fd out(open(Path("dst").c_str(), O_RDWR | O_CREAT, 0644));
  cat::File dst(out.fd);
  cat::Socket socket(pair.fds[0]);
  cat::BufferedIO io;
  ASSERT_EQ(0, io.Attach(&socket));
  // The file is sized to 100 bytes, but only the 5 that arrived are counted and checked.
  EXPECT_EQ(5, io.ReceiveSocketToFile(&dst, 0, 100));
  EXPECT_TRUE(io.EndOfInput());
  EXPECT_EQ(cat::kIONoError, io.error());
  EXPECT_EQ("hello", ReadFile(Path("dst")).substr(0, 5));
}

TEST_F(BufferedIOTest, ReceiveSocketToFileNeedsASocket) {
  WriteFile(Path("src"), "x");
  Fd in(open(Path("src").c_str(), O_RDONLY));
  Fd out(open(Path("dst").c_str(), O_RDWR | O_CREAT, 0644));
  cat::File src(in.fd);
  cat::File dst(out.fd);
  cat::BufferedIO io;
  ASSERT_EQ(0, io.Attach(&src));
  // A file endpoint is refused before the destination file is touched.
  EXPECT_EQ(-1, io.ReceiveSocketToFile(&dst, 0, 1));
  EXPECT_EQ(cat::kIOWrongEndpoint, io.error());
}

TEST_F(BufferedIOTest, MoveToHandsOverEndpointTimeoutAndController) {
  WriteFile(Path("src"), "moved");
  Fd in(open(Path("src").c_str(), O_RDONLY));
  cat::File src(in.fd);
  StopAfter counter(1 << 30);
  cat::BufferedIO from;
  cat::BufferedIO to;
  // With no endpoint, MoveTo returns -1 and leaves `to` unattached.
  EXPECT_EQ(-1, from.MoveTo(&to));  // nothing attached yet
  ASSERT_EQ(0, from.Attach(&src));
  from.SetController(&counter);
  ASSERT_EQ(0, from.MoveTo(&to));
  char buf[8];
  // After the move, `from` is closed and refuses reads.
  EXPECT_EQ(-1, from.Read(buf, sizeof buf));
  EXPECT_EQ(5, to.Read(buf, sizeof buf));
  // The controller went along with the endpoint, so it counts the 5 bytes `to` read.
  EXPECT_EQ(5u, counter.read);
}

TEST_F(BufferedIOTest, DetachedObjectRefusesTransfers) {
  cat::BufferedIO io;
  char buf[1];
  EXPECT_EQ(-1, io.Read(buf, 1));
  EXPECT_EQ(-1, io.Write(buf, 1));
  // A null endpoint is refused, and with no endpoint both flag queries report false.
  EXPECT_EQ(-1, io.Attach(nullptr));
  EXPECT_FALSE(io.EndOfInput());
  EXPECT_FALSE(io.OutputOpen());
}

}  // namespace
