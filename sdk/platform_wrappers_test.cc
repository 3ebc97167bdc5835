/*
 * Exercises the wrappers against passwd, group and settings files written under a sandbox root.
 * SetUp sends logging to a file under the root so a test can search the log text, and TearDown
 * sends it back to stderr. The tests cover name conversion, homes and groups, settings-backed
 * answers before and after their files exist, and the peer of a real loopback connection.
 */
#include "sdk/platform_wrappers.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/testing/sandbox.h"
#include "fsutil/logger.h"

namespace {

using testing_util::SandboxRoot;
using testing_util::WriteFile;

class WrappersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folders are made first because the files written below are given paths inside them.
    for (const char* dir : {"etc", "etc/orva", "etc.defaults"}) ASSERT_EQ(0, mkdir(root.Path(dir).c_str(), 0755));
    WriteFile(root.Path("etc/passwd"), "alice:x:1026:100:Alice L:/home/alice:/bin/sh\nbob:x:1027:100::/home/bob:/bin/sh\n");
    WriteFile(root.Path("etc/group"), "users:x:100:bob\nadministrators:x:101:alice\n");
    ASSERT_EQ(0, Logger::Initialize(Logger::kFile, root.Path("log"), "", 3));
  }
  void TearDown() override { ASSERT_EQ(0, Logger::Initialize(Logger::kStderr, "", "", 50)); }
  SandboxRoot root;
};

TEST_F(WrappersTest, NamesHomesAndGroups) {
  std::string name;
  // The upper-case login converts to "alice", whose passwd comment "Alice L" is the real name
  // returned. "nobody" has no passwd line and fails.
  ASSERT_EQ(0, SDK::ConvertLoginName("ALICE", &name));
  EXPECT_EQ("Alice L", name);
  EXPECT_EQ(-1, SDK::ConvertLoginName("nobody", &name));
  EXPECT_EQ("/home/bob", SDK::GetUserHomePath("bob"));
  // A missing account yields the empty string rather than an error code.
  EXPECT_EQ("", SDK::GetUserHomePath("nobody"));
  EXPECT_TRUE(SDK::IsAdminGroupMember("alice"));
  EXPECT_FALSE(SDK::IsAdminGroupMember("bob"));
  std::vector<std::string> members;
  ASSERT_EQ(0, SDK::GetGroupMembers(100, &members));
  EXPECT_EQ(std::vector<std::string>{"bob"}, members);
  EXPECT_EQ(-1, SDK::GetGroupMembers(555, &members));
  // gid 555 matches no group line, so the failure message with that id must reach the log file.
  EXPECT_NE(std::string::npos, testing_util::ReadFile(root.Path("log")).find("Fail to get group info by id 555\n"));
}

TEST_F(WrappersTest, SettingsBackedAnswers) {
  SDK::SystemIdentity id;
  // Before the identity files exist every read fails, so the result is 0.
  EXPECT_EQ(0, SDK::GetSystemIdentity(&id));
  WriteFile(root.Path("etc.defaults/orvainfo.conf"), "unique=\"orva_x86\"\n");
  WriteFile(root.Path("etc.defaults/VERSION"),
            "buildnumber=\"42\"\nmajorversion=\"7\"\nminorversion=\"1\"\nsmallfixnumber=\"3\"\n");
  ASSERT_EQ(1, SDK::GetSystemIdentity(&id));
  EXPECT_EQ("orva_x86", id.unique);
  EXPECT_EQ("3", id.small_fix_number);

  // With no orvainfo.conf no OTP is enforced. Once it says "admin", alice, an administrators
  // member, must give one and bob need not.
  EXPECT_FALSE(SDK::IsOtpEnforced("alice"));
  WriteFile(root.Path("etc/orvainfo.conf"), "otp_enforce_option=\"admin\"\n");
  EXPECT_TRUE(SDK::IsOtpEnforced("alice"));
  EXPECT_FALSE(SDK::IsOtpEnforced("bob"));

  EXPECT_TRUE(SDK::HasAppPrivilege("bob", "0.0.0.0"));  // default rule list
  ASSERT_EQ(0, SDK::GrantAppPrivilege("alice"));
  EXPECT_TRUE(SDK::HasAppPrivilege("bob", "10.0.0.1"));  // the default rule stays

  SDK::DirectoryInfo info;
  // No directory settings exist under the root, so the first read fails and the whole call returns
  // -1.
  EXPECT_EQ(-1, SDK::GetDirectoryInfo(&info));
  OrvaBandwidthConfig bw;
  // Without bandwidth.conf the setting cannot be read. After it is written, setting 1 gives its
  // upload of 100, while setting 2 of the same file is still refused.
  EXPECT_EQ(-1, SDK::GetBandwidthSetting(1, &bw));
  WriteFile(root.Path("etc/orva/bandwidth.conf"), "upload_1=\"100\"\ndownload_1=\"0\"\nupload_2=\"-1\"\ndownload_2=\"5\"\n");
  ASSERT_EQ(0, SDK::GetBandwidthSetting(1, &bw));
  EXPECT_EQ(100, bw.upload);
  EXPECT_EQ(-1, SDK::GetBandwidthSetting(2, &bw));
}

// Builds a real loopback TCP pair. The listener is bound with port 0, and getsockname reads back
// the port the kernel picked, which the client's peer port must equal.
TEST_F(WrappersTest, PeerAddressOfALoopbackConnection) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
  ASSERT_EQ(0, listen(listener, 1));
  socklen_t len = sizeof addr;
  ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len));
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(0, connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
  std::string ip, via;
  int port = 0;
  ASSERT_EQ(0, SDK::GetPeerAddress(client, &ip, &port, &via));
  EXPECT_EQ("127.0.0.1", ip);
  EXPECT_EQ(ntohs(addr.sin_port), port);
  EXPECT_EQ("(direct)", via);
  // The listening socket has no connected peer, so the lookup gives -1.
  EXPECT_EQ(-1, SDK::GetPeerAddress(listener, &ip, &port, &via));
  close(client);
  close(listener);
}

}  // namespace
