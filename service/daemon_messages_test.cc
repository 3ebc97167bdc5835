#include "service/daemon_messages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "common/platform_path.h"
#include "messaging/channel.h"
#include "messaging/ipc_listener.h"
#include "messaging/ipc_sender.h"
#include "messaging/pobject.h"
#include "sdk/testing/as_user.h"
#include "service/testing/service_fixture.h"
#include "service/view_freeze.h"

namespace {

using service_testing::ServiceTest;

// A daemon's control socket that takes one message and, when `reply` is
// not null, answers with it.
class OneMessagePeer {
 public:
  OneMessagePeer(const std::string& fixed_path, const PObject* reply) {
    // Listening happens in the constructor, before the thread starts, so the socket exists by the
    // time the code under test connects.
    EXPECT_EQ(0, m_listener.Listen(PlatformPath(fixed_path)));
    // reply is captured as a pointer, so the PObject it names must outlive the exchange; in the
    // tests it lives in the test body.
    m_thread = std::thread([this, reply] {
      // Any failure just ends the thread, leaving m_received empty, which the caller's comparison
      // then reports.
      if (m_listener.Wait() != 1) return;
      IPCSender peer;
      if (peer.Adopt(m_listener.Accept()) != 0) return;
      if (peer.Recv(&m_received) != 0) return;
      if (reply != nullptr) (void)peer.Send(*reply);
    });
  }
  ~OneMessagePeer() {
    if (m_thread.joinable()) m_thread.join();
  }
  // The message received, once the exchange is over.
  const PObject& Received() {
    // Joining first ensures m_received is read only after the thread has written it.
    if (m_thread.joinable()) m_thread.join();
    return m_received;
  }

 private:
  IPCListener m_listener;
  PObject m_received;
  std::thread m_thread;
};

TEST_F(ServiceTest, UserChangesReachTheUserDatabaseHandler) {
  PObject answer;
  answer["success"] = PObject(static_cast<uint32_t>(1));
  struct Case {
    const char* name;
    service::UserChange change;
    const char* user;
    int type;
    const char* want;
  };
  const Case cases[] = {
      {"user added", service::UserChange::kUserAdded, "alice", 0,
       "{\"action\": 0, \"user_name\": \"alice\", \"user_type\": 0}"},
      {"share added", service::UserChange::kShareAdded, "photo", 1,
       "{\"action\": 1, \"user_name\": \"photo\", \"user_type\": 1}"},
      {"share removed", service::UserChange::kShareRemoved, "photo", 1,
       "{\"action\": 3, \"user_name\": \"photo\", \"user_type\": 1}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new peer per case, as each takes only one message; its destructor at the end of the
    // iteration joins its thread.
    OneMessagePeer handler("/tmp/user_db_handler_sock", &answer);
    EXPECT_EQ(0, service::NotifyUserChange(c.change, c.user, c.type));
    EXPECT_EQ(c.want, handler.Received().ToString());
  }
  OneMessagePeer handler("/tmp/user_db_handler_sock", &answer);
  EXPECT_EQ(0, service::ServiceAddWatchAll());
  EXPECT_EQ("{\"action\": 6}", handler.Received().ToString());
}

TEST_F(ServiceTest, MessagesWithoutADaemonFail) {
  EXPECT_EQ(-1, service::ServiceAddWatchAll());
  EXPECT_NE(std::string::npos, Log().find("connectt to user db handler failed.")) << Log();
  EXPECT_EQ(-1, service::StopNativeClient());
  EXPECT_NE(std::string::npos, Log().find("connect to clientd failed")) << Log();
  {
    // A handler that takes the request and closes without answering.
    OneMessagePeer silent("/tmp/user_db_handler_sock", nullptr);
    EXPECT_EQ(-1, service::NotifyUserChange(service::UserChange::kUserRemoved, "bob", 0));
  }
  // Leaving the block joined the silent peer's thread, so the exchange is over before the log is
  // read.
  EXPECT_NE(std::string::npos, Log().find("send to user db handler failed.")) << Log();
}

// A control socket that an ordinary user bound while the daemon was down is
// not the daemon's: nothing is sent to it.
TEST_F(ServiceTest, MessagesAreNotSentToASocketAnotherAccountHolds) {
  // Opened to everyone so the squatter, running as another account, can bind inside the sandbox.
  testing_util::OpenToEveryone(root);
  const std::string got = root.Path("tmp/squatter-got");
  for (const char* fixed : {"/tmp/cloud-clientd-control", "/tmp/user_db_handler_sock"}) {
    SCOPED_TRACE(fixed);
    const std::string path = PlatformPath(fixed);
    testing_util::UserProcess squatter(testing_util::kNobody, [path, got](int ready_fd) {
      IPCListener listener;
      if (listener.Listen(path) != 0) return;
      listener.SetTimeout(30, 0);
      (void)!write(ready_fd, "r", 1);
      if (listener.Wait() != 1) return;
      Channel channel;
      if (channel.OpenDescriptor(listener.Accept(), true) != 0) return;
      channel.SetTimeout(5);
      // The squatter counts every byte it reads until a read fails or times out; the test expects
      // 0, showing the check ran before any send.
      size_t received = 0;
      uint8_t byte;
      while (channel.ReadUInt8(&byte) == 0) ++received;
      // Written beside and renamed, so that the test never reads it half made.
      testing_util::WriteFile(got + ".part", std::to_string(received));
      (void)!rename((got + ".part").c_str(), got.c_str());
    });
    ASSERT_TRUE(squatter.ready());
    if (std::string(fixed) == "/tmp/cloud-clientd-control") {
      EXPECT_EQ(-1, service::StopNativeClient());
    } else {
      EXPECT_EQ(-1, service::NotifyUserChange(service::UserChange::kUserAdded, "alice", 0));
    }
    // Polls up to 500 times at 10 ms, so about 5 seconds, for the squatter's result file.
    for (int i = 0; i < 500 && !testing_util::Exists(got); ++i) usleep(10000);
    EXPECT_EQ("0", testing_util::ReadFile(got));
    unlink(got.c_str());
    // Removes the socket file the squatter left behind.
    unlink(path.c_str());
  }
  EXPECT_NE(std::string::npos, Log().find("is held by uid 65534")) << Log();
}

TEST_F(ServiceTest, FreezingAViewCanStopTheClientDaemon) {
  OwnViews({8});
  // No reply is given, since StopNativeClient only sends.
  OneMessagePeer client("/tmp/cloud-clientd-control", nullptr);
  EXPECT_EQ(0, service::FreezeView(8, true));
  EXPECT_EQ("{\"action\": \"stop\"}", client.Received().ToString());
  EXPECT_TRUE(service::IsViewFrozen(8));
}

}  // namespace
