/*
 * Tests the settings functions, port-conflict detection and the disk-full freeze file in the
 * ServiceTest sandbox, where the code's fixed paths resolve inside root. Cases write the settings
 * file directly and read it back, so they check both the returned values and the exact key="value"
 * lines that are stored. The freeze tests use OwnViews to give views an owner in a sandboxed user
 * database, and RunAs to plant files as another account.
 */
#include "service/service_settings.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "common/testing/sandbox.h"
#include "sdk/testing/as_user.h"
#include "service/port_conflict.h"
#include "service/testing/service_fixture.h"
#include "service/view_freeze.h"

namespace {

using service_testing::ServiceTest;
using testing_util::ReadFile;
using testing_util::WriteFile;

// The fixed path as the code writes it; each test resolves it through root.Path.
constexpr char kSetting[] = "/var/packages/Tessarine/etc/setting.conf";

// A TCP listener on a free loopback port, closed with the object.
class LoopbackListener {
 public:
  // sin_port stays zero from the value-initialisation, so bind lets the kernel pick a free port
  // and getsockname then reads which one; if any step fails, m_port stays 0, which the test
  // asserts against.
  LoopbackListener() {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(m_fd, 1) == 0 &&
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      m_port = ntohs(address.sin_port);
    }
  }
  // Closing frees the port, which the conflict test relies on once the listener's scope ends.
  ~LoopbackListener() { close(m_fd); }
  int port() const { return m_port; }

 private:
  int m_fd = -1;
  int m_port = 0;
};

TEST_F(ServiceTest, MissingPortIsReplacedByTheDefaultAndWrittenBack) {
  WriteFile(root.Path(kSetting), "vesk_enable=\"1\"\n");
  int port = 0;
  ASSERT_EQ(0, service::GetPort(&port));
  EXPECT_EQ(6690, port);
  const std::string settings = ReadFile(root.Path(kSetting));
  // Adding the default keeps the other keys in the file.
  EXPECT_NE(std::string::npos, settings.find("vesk_port=\"6690\"\n")) << settings;
  EXPECT_NE(std::string::npos, settings.find("vesk_enable=\"1\"\n")) << settings;
  // The settings lock file is created on demand by GetPort.
  EXPECT_TRUE(testing_util::Exists(root.Path("/var/packages/Tessarine/etc/setting.conf.lock")));
}

TEST_F(ServiceTest, PortSettings) {
  struct Case {
    const char* name;
    const char* file;
    int want_rc;
    int want_port;
  };
  const Case cases[] = {
      {"no settings file", nullptr, 0, 6690},
      {"empty value", "vesk_port=\"\"\n", 0, 6690},
      {"set", "vesk_port=\"7001\"\n", 0, 7001},
      {"not a number", "vesk_port=\"70x\"\n", -1, 0},
      {"out of range", "vesk_port=\"70000\"\n", -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts without a settings file; the unlink result is ignored because the file may
    // already be absent.
    unlink(root.Path(kSetting).c_str());
    if (c.file != nullptr) WriteFile(root.Path(kSetting), c.file);
    int port = 0;
    EXPECT_EQ(c.want_rc, service::GetPort(&port));
    // On failure port keeps its initial 0, since GetPort writes *port only on success.
    EXPECT_EQ(c.want_port, port);
  }
  // A round trip through the file; 0 and 65536 lie just outside the accepted 1 to 65535.
  EXPECT_EQ(0, service::SetPort(7002));
  int port = 0;
  ASSERT_EQ(0, service::GetPort(&port));
  EXPECT_EQ(7002, port);
  EXPECT_EQ(-1, service::SetPort(0));
  EXPECT_EQ(-1, service::SetPort(65536));
}

TEST_F(ServiceTest, PortConflictMeansAListenerHoldsThePort) {
  int free_port = 0;
  {
    LoopbackListener listener;
    ASSERT_NE(0, listener.port());
    ASSERT_EQ(0, service::SetPort(listener.port()));
    // 1 while a listener holds the configured port, 0 once it is closed, and -1 when the stored
    // port cannot be parsed.
    EXPECT_EQ(1, service::CheckPortConflict());
    EXPECT_TRUE(WebUtils::IsPortConflict("tessarine", listener.port()));
    free_port = listener.port();
  }
  EXPECT_EQ(0, service::CheckPortConflict());
  EXPECT_FALSE(WebUtils::IsPortConflict("tessarine", free_port));
  WriteFile(root.Path(kSetting), "vesk_port=\"bad\"\n");
  EXPECT_EQ(-1, service::CheckPortConflict());
}

TEST_F(ServiceTest, DatabaseVolume) {
  std::string volume = "untouched";
  // Without the db-path file the read fails and the out-parameter stays as it was.
  EXPECT_EQ(-1, service::GetDbVolume(&volume));
  EXPECT_EQ("untouched", volume);
  ASSERT_EQ(0, service::SetDbVolume("/volume 2"));
  ASSERT_EQ(0, service::GetDbVolume(&volume));
  EXPECT_EQ("/volume 2", volume);
  std::string folder;
  ASSERT_EQ(0, service::GetConfFolder(&folder));
  EXPECT_EQ("/volume 2/@tessarine", folder);
  // The value is stored quoted, with its space kept.
  EXPECT_EQ("db-vol=\"/volume 2\"\n", ReadFile(root.Path("/var/packages/Tessarine/etc/db-path.conf")));
}

TEST_F(ServiceTest, FreezeFileListsFrozenViewsAndZeroFreezesAll) {
  const std::string freeze = root.Path("/tmp/vesk_diskfull_freeze_2");
  EXPECT_FALSE(service::IsViewFrozen(5));
  WriteFile(freeze, "7\n12\n");
  EXPECT_TRUE(service::IsViewFrozen(7));
  EXPECT_TRUE(service::IsViewFrozen(12));
  EXPECT_FALSE(service::IsViewFrozen(1));
  WriteFile(freeze, "7\n0\n");
  // A "0" line freezes every view, including ids that are not listed.
  for (uint64_t view : {1ULL, 7ULL, 123456789ULL}) EXPECT_TRUE(service::IsViewFrozen(view)) << view;

  unlink(freeze.c_str());
  OwnViews({3, 4});
  ASSERT_EQ(0, service::FreezeView(3, false));
  ASSERT_EQ(0, service::FreezeView(4, false));
  // Freezing a view twice still succeeds, and the file keeps each id once.
  ASSERT_EQ(0, service::FreezeView(3, false));  // already frozen: nothing added
  EXPECT_EQ("3\n4\n", ReadFile(freeze));
  EXPECT_TRUE(service::IsViewFrozen(4));
  EXPECT_FALSE(service::IsViewFrozen(5));

  // A view that no user owns freezes nothing.
  EXPECT_EQ(-1, service::FreezeView(5, false));
  // The failure is logged and the file stays unchanged.
  EXPECT_NE(std::string::npos, Log().find("view_id 5 not found a match user")) << Log();
  EXPECT_EQ("3\n4\n", ReadFile(freeze));
  // After UserManager::Finalize the owner lookup fails, and the result matches an unowned view.
  UserManager::Finalize();
  EXPECT_EQ(-1, service::FreezeView(6, false));  // no user database: the lookup fails
  EXPECT_NE(std::string::npos, Log().find("view_id 6 not found a match user")) << Log();
  EXPECT_EQ("3\n4\n", ReadFile(freeze));
}

// The freeze file lies in /tmp: one that another account planted is not
// read, and is replaced when a view is frozen.
TEST_F(ServiceTest, PlantedFreezeFileIsNeitherReadNorAppendedTo) {
  const std::string freeze = root.Path("/tmp/vesk_diskfull_freeze_2");
  // Lets the nobody account create files in the sandbox's tmp folder.
  testing_util::OpenToEveryone(root);
  ASSERT_EQ(0, testing_util::RunAs(testing_util::kNobody, [&] {
    // O_EXCL creates a fresh file owned by nobody, and fchmod sets 0666 whatever the umask is.
    const int fd = open(freeze.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    return fd >= 0 && write(fd, "0\n", 2) == 2 && fchmod(fd, 0666) == 0 && close(fd) == 0 ? 0 : 1;
  }));
  ASSERT_TRUE(testing_util::Exists(freeze));
  // Returning false shows that the planted content was not honoured.
  EXPECT_FALSE(service::IsViewFrozen(7));  // "0" would freeze every view

  ASSERT_EQ(0, testing_util::RunAs(testing_util::kNobody,
                                   [&] { return symlink("/etc/passwd", freeze.c_str()) == 0 ? 0 : 1; }));
  OwnViews({7});
  ASSERT_EQ(0, service::FreezeView(7, false));
  EXPECT_EQ("7\n", ReadFile(freeze));
  struct stat st;
  ASSERT_EQ(0, lstat(freeze.c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // The replacement is a regular file owned by uid 0 with mode 0600.
  EXPECT_EQ(0u, st.st_uid);
  EXPECT_EQ(0600u, st.st_mode & 07777);
}

}  // namespace
