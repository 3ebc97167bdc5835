// The JSON API of `vesk web` over HTTP, on a sandboxed package: log-in,
// sessions, CSRF tokens, who sees which view, hostile input, and restores
// started through the task record.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "platform/password_check.h"
#include "platform/zmx_task.h"
#include "tools/testing/restore_test_env.h"
#include "tools/testing/web_server_process.h"

namespace restore_test {
namespace {

using testing_util::ReadFile;
using testing_util::WriteFile;

// An empty indentation makes the writer emit the whole value on one line, which is what request
// bodies and failure messages need.
std::string ToJson(const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, value);
}

// With no HTTP response at all, status stays 0 and body stays null.
struct Answer {
  int status = 0;
  Json::Value body;
  std::string set_cookie;
};

// A browser-like client: keeps the session cookie and the CSRF token.
class ApiClient {
 public:
  explicit ApiClient(int port) : m_client("127.0.0.1", port) {}

  // Any method other than GET is sent as POST. The cookie and CSRF header are added only once a
  // log-in has set them.
  Answer Send(const std::string& method, const std::string& path, const std::string& body = "",
              const std::string& type = "application/json") {
    httplib::Headers headers;
    if (!m_cookie.empty()) headers.emplace("Cookie", m_cookie);
    if (!csrf.empty()) headers.emplace("X-CSRF-Token", csrf);
    httplib::Result result = method == "GET" ? m_client.Get(path, headers)
                                             : m_client.Post(path, headers, body, type.c_str());
    Answer answer;
    if (!result) return answer;
    answer.status = result->status;
    // Every response body, error answers included, must parse as JSON, because ParseJson fails the
    // test otherwise.
    answer.body = ParseJson(result->body);
    answer.set_cookie = result->get_header_value("Set-Cookie");
    return answer;
  }
  Answer Login(const std::string& user, const std::string& password) {
    Json::Value body;
    body["user"] = user;
    body["password"] = password;
    Answer answer = Send("POST", "/api/login", ToJson(body));
    // A failed log-in leaves the previous cookie and token in place.
    if (answer.status == 200) {
      // Only the "name=value" part before the first ';' is kept, since attributes such as HttpOnly
      // are not sent back.
      m_cookie = answer.set_cookie.substr(0, answer.set_cookie.find(';'));
      csrf = answer.body["csrf"].asString();
    }
    return answer;
  }
  Answer Restore(uint64_t view, uint64_t node, uint64_t sync) {
    Json::Value body;
    body["view_id"] = Json::UInt64(view);
    body["node_id"] = Json::UInt64(node);
    body["sync_id"] = Json::UInt64(sync);
    return Send("POST", "/api/restore", ToJson(body));
  }
  // Polls GET /api/restore until the restore is no longer running.
  Json::Value WaitForRestore() {
    // Up to 300 polls 20 ms apart gives about 6 s. A null value means the restore was still
    // running at the end.
    for (int i = 0; i < 300; ++i) {
      Answer answer = Send("GET", "/api/restore");
      if (answer.body["state"].asString() != "running") return answer.body;
      usleep(20000);
    }
    return Json::Value();
  }
  void SetCookie(const std::string& cookie) { m_cookie = cookie; }
  const std::string& cookie() const { return m_cookie; }

  // Public so that tests can replace the token with wrong ones.
  std::string csrf;

 private:
  httplib::Client m_client;
  std::string m_cookie;
};

// Accounts alice (home view, member of "team"), bob (home view) and carol
// (administrator, no view); shares "team" (group team, 0770) and "public"
// (0755); versions of /docs in alice's view and of a file in "team".
class WebApiTest : public ::testing::Test {
 protected:
  // Writes the account files into the sandbox: carol is in "administrators" and alice is in "team"
  // (gid 1100). Bob's hash uses a different scheme prefix from the others, so log-in is checked
  // against both.
  void SetUp() override {
    WriteFile(env.root().Path("etc/passwd"), "alice:x:1001:1001::" + env.root().Path("home/alice") + ":/bin/sh\n" +
                                                 "bob:x:1002:1002::" + env.root().Path("home/bob") + ":/bin/sh\n" +
                                                 "carol:x:1003:1003::" + env.root().Path("home/carol") + ":/bin/sh\n");
    WriteFile(env.root().Path("etc/group"),
              "administrators:x:101:carol\nalice:x:1001:\nbob:x:1002:\ncarol:x:1003:\nteam:x:1100:alice\n");
    WriteFile(env.root().Path("etc/shadow"), "alice:" + ORVAPasswordHashMake("alice pw", "$y$") + ":19000::::::\n" +
                                                 "bob:" + ORVAPasswordHashMake("bob pw", "$6$") + ":19000::::::\n" +
                                                 "carol:" + ORVAPasswordHashMake("carol pw", "$y$") + ":19000::::::\n");
    std::filesystem::create_directories(env.root().Path("home/bob/Tessarine/@eaDir"));
    env.AddShare("team", false);
    env.AddShare("public", false);
    const std::string team = env.root().Path("shares/team");
    // Owner 0 and group 1100 with mode 0770 let only team members (alice) read the share. "public"
    // at 0755 is readable by all but writable only by its owner.
    ASSERT_EQ(0, chown(team.c_str(), 0, 1100));
    ASSERT_EQ(0, chmod(team.c_str(), 0770));
    ASSERT_EQ(0, chmod(env.root().Path("shares/public").c_str(), 0755));
    env.StartCacheDaemon();
    std::string out;
    // Each add command prints one JSON object that holds the new view's id.
    ASSERT_EQ(0, env.Vesk("repo add-user bob", &out));
    bob_view = ParseJson(out)["view_id"].asUInt64();
    ASSERT_EQ(0, env.Vesk("repo add-share team", &out));
    team_view = ParseJson(out)["view_id"].asUInt64();
    ASSERT_EQ(0, env.Vesk("repo add-share public", &out));
    public_view = ParseJson(out)["view_id"].asUInt64();

    const std::string src = env.root().Path("src");
    std::filesystem::create_directories(src + "/docs");
    // Commits "version 1\n" and then "version 2\n" of /docs/a.txt. Each commit prints one JSON
    // line per path, so file_syncs ends with the sync of version 1 first and version 2 second.
    for (int v = 1; v <= 2; ++v) {
      WriteFile(src + "/docs/a.txt", "version " + std::to_string(v) + "\n");
      for (const Json::Value& line : env.Commit(src + "/docs", "/docs")) {
        if (line["path"].asString() == "/docs") docs_node = line["node_id"].asUInt64();
        if (line["path"].asString() == "/docs/a.txt") file_syncs.push_back(line["sync_id"].asUInt64());
        if (line["path"].asString() == "/docs/a.txt") file_node = line["node_id"].asUInt64();
      }
    }
    ASSERT_EQ(2u, file_syncs.size());
    WriteFile(src + "/t.txt", "team file\n");
    // With owner "@team" the file goes into the team share's view. One line is expected because a
    // single file is committed.
    const auto team_lines = env.Commit(src + "/t.txt", "/t.txt", "", "@team");
    ASSERT_EQ(1u, team_lines.size());
    team_file_node = team_lines[0]["node_id"].asUInt64();
    // Port 0 lets the system pick a free port, which Start learns from the printed URL. An idle
    // limit of 2 s is what the expiry test relies on.
    ASSERT_TRUE(server.Start("--listen 127.0.0.1:0 --session-idle 2")) << server.errors();
  }
  // The server ends cleanly on SIGTERM (under the sanitizers: without leaks).
  void TearDown() override { EXPECT_EQ(0, server.Stop()) << server.errors(); }

  RestoreEnv env;
  WebServerProcess server;
  uint64_t bob_view = 0, team_view = 0, public_view = 0;
  uint64_t docs_node = 0, file_node = 0, team_file_node = 0;
  std::vector<uint64_t> file_syncs;
};

// An error answer must carry the expected status and an object body with a non-empty "error"
// string.
void ExpectError(const Answer& answer, int status) {
  EXPECT_EQ(status, answer.status);
  EXPECT_TRUE(answer.body.isObject() && answer.body["error"].isString() && !answer.body["error"].asString().empty())
      << ToJson(answer.body);
}

TEST_F(WebApiTest, LogInRightAndWrongLogOutAndExpiry) {
  ApiClient client(server.port());
  // A wrong password, an unknown user and a name in different letter case all give the same 401.
  ExpectError(client.Login("alice", "wrong"), 401);
  ExpectError(client.Login("nobody", "alice pw"), 401);
  ExpectError(client.Login("Alice", "alice pw"), 401);
  // A non-JSON media type is 400 even with valid credentials, and so is truncated JSON.
  ExpectError(client.Send("POST", "/api/login", R"({"user":"alice","password":"alice pw"})", "text/plain"), 400);
  ExpectError(client.Send("POST", "/api/login", R"({"user":"alice","password":)"), 400);
  // Parameters, blanks and letter case of the media type do not matter.
  ExpectError(client.Send("POST", "/api/login", R"({"user":"alice","password":"x"})", "Application/JSON ; charset=utf-8"),
              401);
  // A non-string password and an array body are malformed (400), unlike a wrong password (401).
  ExpectError(client.Send("POST", "/api/login", R"({"user":"alice","password":7})"), 400);
  ExpectError(client.Send("POST", "/api/login", R"(["alice","alice pw"])"), 400);

  const Answer ok = client.Login("alice", "alice pw");
  ASSERT_EQ(200, ok.status);
  EXPECT_EQ("alice", ok.body["user"].asString());
  // The token is 64 characters, the same length the forged and altered tokens below use.
  EXPECT_EQ(64u, ok.body["csrf"].asString().size());
  EXPECT_NE(std::string::npos, ok.set_cookie.find("HttpOnly"));
  EXPECT_NE(std::string::npos, ok.set_cookie.find("SameSite=Strict"));
  EXPECT_EQ(std::string::npos, ok.set_cookie.find("Secure"));  // plain HTTP on loopback
  EXPECT_EQ(200, client.Send("GET", "/api/views").status);

  // Log-out ends the session on the server, whatever the browser keeps.
  const std::string cookie = client.cookie();
  // The CSRF token from log-in is still attached, so this POST passes the token check.
  EXPECT_EQ(200, client.Send("POST", "/api/logout").status);
  ExpectError(client.Send("GET", "/api/views"), 401);

  // 2 s without use end a session (the server runs with --session-idle 2).
  ASSERT_EQ(200, client.Login("alice", "alice pw").status);
  // Timing: after 1.2 s the session is alive. After another 1.2 s it is 2.4 s since log-in but
  // only 1.2 s since last use, so it is still alive. A 2.2 s pause then exceeds the 2 s limit.
  usleep(1200000);
  EXPECT_EQ(200, client.Send("GET", "/api/views").status);
  usleep(1200000);
  EXPECT_EQ(200, client.Send("GET", "/api/views").status);  // use restarted the clock
  usleep(2200000);
  ExpectError(client.Send("GET", "/api/views"), 401);
}

TEST_F(WebApiTest, SessionsOfARemovedAccountEnd) {
  ApiClient alice(server.port());
  ApiClient bob(server.port());
  ASSERT_EQ(200, alice.Login("alice", "alice pw").status);
  ASSERT_EQ(200, bob.Login("bob", "bob pw").status);
  const std::string passwd = ReadFile(env.root().Path("etc/passwd"));
  // Drops the first line of passwd, which is alice's.
  WriteFile(env.root().Path("etc/passwd"), passwd.substr(passwd.find('\n') + 1));  // alice is gone
  ExpectError(alice.Send("GET", "/api/views"), 401);
  EXPECT_EQ(200, bob.Send("GET", "/api/views").status);
  // Putting the account back does not revive the session.
  WriteFile(env.root().Path("etc/passwd"), passwd);
  ExpectError(alice.Send("GET", "/api/views"), 401);  // the session stays ended
}

TEST_F(WebApiTest, FailedLogInsSlowTheAccountDown) {
  ApiClient client(server.port());
  // Three wrong passwords in a row put bob's account under a wait.
  for (int i = 0; i < 3; ++i) ExpectError(client.Login("bob", "guess"), 401);
  const Answer refused = client.Login("bob", "bob pw");
  ExpectError(refused, 401);
  EXPECT_NE(std::string::npos, refused.body["error"].asString().find("try again"));
  EXPECT_EQ(200, ApiClient(server.port()).Login("alice", "alice pw").status);  // other accounts go on
  usleep(1100000);
  // After 1.1 s the wait has passed and the right password works again.
  EXPECT_EQ(200, client.Login("bob", "bob pw").status);
}

TEST_F(WebApiTest, ParallelGuessesAreSlowedDownAsWell) {
  // Guesses sent at once must not all pass the throttle before the first
  // of them has failed.
  constexpr int kGuesses = 6;
  std::vector<Answer> answers(kGuesses);
  std::vector<std::thread> guessers;
  // Each guess uses its own client and connection, so all six reach the server at about the same
  // time.
  for (int i = 0; i < kGuesses; ++i) {
    guessers.emplace_back([&, i] { answers[i] = ApiClient(server.port()).Login("alice", "guess " + std::to_string(i)); });
  }
  for (std::thread& t : guessers) t.join();
  int checked = 0, refused = 0;
  for (const Answer& answer : answers) {
    ExpectError(answer, 401);
    const std::string error = answer.body["error"].asString();
    checked += error.find("wrong user name") != std::string::npos ? 1 : 0;
    refused += error.find("try again") != std::string::npos ? 1 : 0;
  }
  // Only three guesses are checked against the password. The other three are refused, which shows
  // attempts are counted as they arrive, not when they fail.
  EXPECT_EQ(3, checked);
  EXPECT_EQ(kGuesses - 3, refused);
}

TEST_F(WebApiTest, EveryEndpointButLogInNeedsASession) {
  const std::string restore = R"({"view_id":1,"node_id":1,"sync_id":0})";
  struct Case { const char* method; std::string path; std::string body; };
  const Case cases[] = {
      {"POST", "/api/logout", "{}"},
      {"GET", "/api/views", ""},
      {"GET", "/api/views/1/children", ""},
      {"GET", "/api/views/1/children?node=" + std::to_string(docs_node), ""},
      {"GET", "/api/views/1/nodes/" + std::to_string(file_node) + "/versions", ""},
      {"GET", "/api/views/abc/children", ""},
      {"POST", "/api/restore", restore},
      {"GET", "/api/restore", ""},
  };
  // Three sessionless clients: one never logged in, one with a made-up cookie of 64 'a's, and one
  // whose session was ended by log-out.
  ApiClient logged_out(server.port());
  ApiClient forged(server.port());
  forged.SetCookie("vesk_session=" + std::string(64, 'a'));
  ApiClient ended(server.port());
  ASSERT_EQ(200, ended.Login("alice", "alice pw").status);
  ASSERT_EQ(200, ended.Send("POST", "/api/logout").status);
  // Every case gives 401, even malformed paths such as "abc" and POSTs without a token. The
  // session is therefore checked before ids and before the CSRF token.
  for (ApiClient* client : {&logged_out, &forged, &ended}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.method) + " " + c.path);
      ExpectError(client->Send(c.method, c.path, c.body), 401);
    }
  }
}

TEST_F(WebApiTest, StateChangesNeedTheSessionsCsrfToken) {
  ApiClient alice(server.port());
  ApiClient carol(server.port());
  ASSERT_EQ(200, alice.Login("alice", "alice pw").status);
  ASSERT_EQ(200, carol.Login("carol", "carol pw").status);
  const std::string token = alice.csrf;
  // Wrong tokens: empty, too short, the real token with its first character dropped and a '0'
  // appended (same length), and carol's valid token from another session.
  for (const std::string& wrong : {std::string(""), std::string("x"), token.substr(1) + "0", carol.csrf}) {
    SCOPED_TRACE(wrong);
    alice.csrf = wrong;
    ExpectError(alice.Restore(env.view_id(), file_node, file_syncs[0]), 403);
    ExpectError(alice.Send("POST", "/api/logout", "{}"), 403);
  }
  alice.csrf = token;
  // With the real token back, the session still works. No restore ran and nothing was restored
  // into the home folder.
  EXPECT_EQ(200, alice.Send("GET", "/api/views").status);  // the refused log-outs ended nothing
  EXPECT_EQ("idle", alice.Send("GET", "/api/restore").body["state"].asString());
  EXPECT_FALSE(testing_util::Exists(env.home() + "/docs"));
}

TEST_F(WebApiTest, ViewsFollowHomeShareRightsAndAdministrators) {
  // Lists each view as "kind:name", with "+w" when the user may restore into it.
  auto views_of = [&](const std::string& user, const std::string& password) {
    ApiClient client(server.port());
    EXPECT_EQ(200, client.Login(user, password).status);
    std::string listed;
    for (const Json::Value& v : client.Send("GET", "/api/views").body) {
      listed += v["kind"].asString() + ":" + v["name"].asString() + (v["can_restore"].asBool() ? "+w " : " ");
    }
    return listed;
  };
  // Alice reads public but may restore only into her home and team. Bob has no team access. Carol,
  // as administrator, has no home view but may restore into every view.
  EXPECT_EQ("home:alice+w share:public share:team+w ", views_of("alice", "alice pw"));
  EXPECT_EQ("home:bob+w share:public ", views_of("bob", "bob pw"));
  EXPECT_EQ("home:alice+w home:bob+w share:public+w share:team+w ", views_of("carol", "carol pw"));

  ApiClient bob(server.port());
  ASSERT_EQ(200, bob.Login("bob", "bob pw").status);
  const std::string alice_view = std::to_string(env.view_id());
  const std::string team = std::to_string(team_view);
  // Another user's view, a share without read access, and an unknown view
  // are all "no such view"; a readable share without write access refuses
  // the restore.
  ExpectError(bob.Send("GET", "/api/views/" + alice_view + "/children"), 404);
  ExpectError(bob.Send("GET", "/api/views/" + alice_view + "/nodes/" + std::to_string(file_node) + "/versions"), 404);
  ExpectError(bob.Restore(env.view_id(), file_node, 0), 404);
  ExpectError(bob.Send("GET", "/api/views/" + team + "/children"), 404);
  ExpectError(bob.Restore(team_view, team_file_node, 0), 404);
  // An unknown view id gives the same 404 as a view the user may not see.
  ExpectError(bob.Send("GET", "/api/views/999/children"), 404);
  ExpectError(bob.Restore(999, 1, 0), 404);
  EXPECT_EQ(200, bob.Send("GET", "/api/views/" + std::to_string(public_view) + "/children").status);
  ExpectError(bob.Restore(public_view, 1, 0), 403);

  ApiClient alice(server.port());
  ASSERT_EQ(200, alice.Login("alice", "alice pw").status);
  // Alice, a team member, can browse the share that bob could not.
  const Answer team_children = alice.Send("GET", "/api/views/" + team + "/children");
  ASSERT_EQ(200, team_children.status);
  ASSERT_EQ(1u, team_children.body.size());
  EXPECT_EQ("t.txt", team_children.body[0]["name"].asString());
}

TEST_F(WebApiTest, HostileIdsPathsAndBodies) {
  ApiClient alice(server.port());
  ASSERT_EQ(200, alice.Login("alice", "alice pw").status);
  const std::string view = "/api/views/" + std::to_string(env.view_id());
  struct Case { std::string path; int status; };
  // Ids must be plain decimal digits. 18446744073709551616 is 2^64, one past the largest 64-bit
  // value, so it is malformed (400), while a well-formed but unknown node is 404.
  const Case gets[] = {
      {"/api/views/abc/children", 400},
      {"/api/views/-1/children", 400},
      {"/api/views/18446744073709551616/children", 400},
      {"/api/views/1e3/children", 400},
      {"/api/views/%201/children", 400},
      {view + "/children?node=abc", 400},
      {view + "/children?node=-2", 400},
      {view + "/children?node=99999999999999999999999", 400},
      {view + "/children?node=424242", 404},
      {view + "/children?node=" + std::to_string(file_node), 400},  // a file has no children
      {view + "/nodes/x/versions", 400},
      {view + "/nodes/424242/versions", 404},
      {view + "/nodes/" + std::to_string(file_node) + "/../versions", 404},
      {"/api/views/1/../../../etc/passwd", 404},
      {"/../../etc/passwd", 404},
      {"/api/nothing", 404},
  };
  for (const Case& c : gets) {
    SCOPED_TRACE(c.path);
    ExpectError(alice.Send("GET", c.path), c.status);
  }
  const std::string good = std::to_string(env.view_id());
  const std::string deep(5000, '[');  // under the size limit, over the nesting limit
  // Restore bodies: ids as strings, negatives, fractions, exponents, a missing or null field, a
  // non-object and oversized input are all 400. Unknown nodes and sync ids that the server does
  // not accept as versions of a.txt are 404.
  const Case posts[] = {
      {R"({"view_id":")" + good + R"(","node_id":1,"sync_id":0})", 400},
      {R"({"view_id":-1,"node_id":1,"sync_id":0})", 400},
      {R"({"view_id":1.5,"node_id":1,"sync_id":0})", 400},
      {R"({"view_id":1e40,"node_id":1,"sync_id":0})", 400},
      {R"({"view_id":)" + good + R"(,"node_id":1})", 400},
      {R"({"view_id":)" + good + R"(,"node_id":null,"sync_id":0})", 400},
      {R"([1,2,3])", 400},
      {deep, 400},
      {std::string(5 * 1024 * 1024, ' '), 400},
      {"{\"view_id\":" + good + ",\"node_id\":424242,\"sync_id\":0}", 404},
      {"{\"view_id\":" + good + ",\"node_id\":" + std::to_string(file_node) + ",\"sync_id\":424242}", 404},
      {"{\"view_id\":" + good + ",\"node_id\":" + std::to_string(file_node) + ",\"sync_id\":1}", 404},
  };
  for (const Case& c : posts) {
    SCOPED_TRACE(c.path.substr(0, 80));
    ExpectError(alice.Send("POST", "/api/restore", c.path), c.status);
  }
  // A 1 MiB log-in body is also refused as malformed.
  ExpectError(alice.Send("POST", "/api/login", std::string(1024 * 1024, 'x')), 400);
  // None of the refused requests started a restore.
  EXPECT_EQ("idle", alice.Send("GET", "/api/restore").body["state"].asString());
  EXPECT_EQ(200, alice.Send("GET", "/api/views").status);  // the server is still up
}

TEST_F(WebApiTest, BrowsingShowsDeletedItemsAndHistoryNewestFirst) {
  // Marks a.txt as deleted in alice's view through the command-line tool.
  ASSERT_EQ(0, env.Vesk("repo delete alice /docs/a.txt >/dev/null"));
  ApiClient alice(server.port());
  ASSERT_EQ(200, alice.Login("alice", "alice pw").status);
  const std::string view = "/api/views/" + std::to_string(env.view_id());
  const Answer root = alice.Send("GET", view + "/children");
  ASSERT_EQ(200, root.status);
  ASSERT_EQ(1u, root.body.size());
  EXPECT_EQ("docs", root.body[0]["name"].asString());
  EXPECT_TRUE(root.body[0]["is_dir"].asBool());
  const Answer docs = alice.Send("GET", view + "/children?node=" + std::to_string(docs_node));
  ASSERT_EQ(200, docs.status);
  ASSERT_EQ(1u, docs.body.size());
  EXPECT_EQ("a.txt", docs.body[0]["name"].asString());
  EXPECT_TRUE(docs.body[0]["deleted"].asBool());
  // A deleted item still shows the size of its last content: "version 2\n" is 10 bytes.
  EXPECT_EQ(10u, docs.body[0]["size"].asUInt64());  // "version 2\n", its last content
  const Answer versions = alice.Send("GET", view + "/nodes/" + std::to_string(file_node) + "/versions");
  ASSERT_EQ(200, versions.status);
  // Three entries, newest first: the deletion, version 2, then version 1.
  ASSERT_EQ(3u, versions.body.size());
  EXPECT_TRUE(versions.body[0]["deleted"].asBool());
  EXPECT_EQ(file_syncs[1], versions.body[1]["sync_id"].asUInt64());
  EXPECT_EQ(file_syncs[0], versions.body[2]["sync_id"].asUInt64());
  EXPECT_FALSE(versions.body[2]["deleted"].asBool());
  EXPECT_EQ(10u, versions.body[2]["size"].asUInt64());
  EXPECT_GT(versions.body[0]["sync_id"].asUInt64(), versions.body[1]["sync_id"].asUInt64());
}

TEST_F(WebApiTest, RestoreRunsThroughTheTaskRecordOneAtATime) {
  ApiClient alice(server.port());
  ASSERT_EQ(200, alice.Login("alice", "alice pw").status);
  // 202 means the restore was accepted and runs in the background, so its outcome must be polled.
  EXPECT_EQ(202, alice.Restore(env.view_id(), file_node, file_syncs[0]).status);
  Json::Value done = alice.WaitForRestore();
  EXPECT_EQ("done", done["state"].asString()) << ToJson(done);
  EXPECT_EQ(0, done["exit"].asInt());
  // Progress is counted in items: restoring one file gives 1 of 1.
  EXPECT_EQ(1u, done["current"].asUInt64());
  EXPECT_EQ(1u, done["total"].asUInt64());
  EXPECT_TRUE(done["error"].isNull());
  EXPECT_EQ("version 1\n", ReadFile(env.home() + "/docs/a.txt"));
  const Json::Value record = env.Task();
  EXPECT_TRUE(record["data"].isObject());
  EXPECT_FALSE(record.isMember("keep"));  // the record was made anew

  // The outcome is the starter's; everybody else sees no restore.
  ApiClient bob(server.port());
  ASSERT_EQ(200, bob.Login("bob", "bob pw").status);
  // A finished restore is shown only to the user who started it.
  EXPECT_EQ("idle", bob.Send("GET", "/api/restore").body["state"].asString());

  // A folder with something in the way.
  EXPECT_EQ(202, alice.Restore(env.view_id(), docs_node, 0).status);
  // docs/a.txt already exists in the home folder from the first restore, so restoring the folder
  // fails. The exit status 253 is reported as "restore_conflict".
  const Json::Value conflict = alice.WaitForRestore();
  EXPECT_EQ("failed", conflict["state"].asString());
  EXPECT_EQ(253, conflict["exit"].asInt());
  EXPECT_EQ("restore_conflict", conflict["error"].asString());

  // A restore started elsewhere: the record names a live vesk-restore.
  const std::string fake = env.root().Path("bin/vesk-restore");
  // A copy of sleep named vesk-restore gives a live process that runs for 30 s under the restore
  // tool's name.
  std::filesystem::create_directories(env.root().Path("bin"));
  std::filesystem::copy_file("/bin/sleep", fake);
  const pid_t other = fork();
  if (other == 0) {
    execl(fake.c_str(), "vesk-restore", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  Json::Value busy_record;
  busy_record["data"]["current"] = 3;
  busy_record["data"]["total"] = 7;
  // Progress 3 of 7 is stored in the record's data, with the child as the process that created it.
  busy_record[ZMX::Task::kCreatePidProperty] = other;
  ASSERT_EQ(0, ZMX::Task::Create("admin", "vesk_restore_progress", busy_record));
  usleep(100000);  // the child has reached exec
  const Answer refused = alice.Restore(env.view_id(), file_node, file_syncs[1]);
  // While that process is alive, a new restore is refused with 409, and even bob sees the running
  // restore with its progress.
  ExpectError(refused, 409);
  const Json::Value running = bob.Send("GET", "/api/restore").body;
  EXPECT_EQ("running", running["state"].asString());
  EXPECT_EQ(3u, running["current"].asUInt64());
  EXPECT_EQ(7u, running["total"].asUInt64());
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);

  // A record naming a process that is not the restore tool is stale.
  busy_record[ZMX::Task::kCreatePidProperty] = getpid();
  // The test process itself is alive but is not vesk-restore, so the server takes the record as
  // stale and accepts the restore.
  ASSERT_EQ(0, ZMX::Task::Create("admin", "vesk_restore_progress", busy_record));
  EXPECT_EQ(202, alice.Restore(env.view_id(), file_node, file_syncs[1]).status);
  EXPECT_EQ("done", alice.WaitForRestore()["state"].asString());
  EXPECT_EQ("version 2\n", ReadFile(env.home() + "/docs/a.txt"));
}

TEST_F(WebApiTest, TlsIsRequiredAwayFromLoopback) {
  WebServerProcess other;
  // Listening on all interfaces without a certificate exits with status 2 and an error containing
  // "needs TLS". A certificate without a key, or files that do not exist, also give status 2.
  EXPECT_FALSE(other.Start("--listen 0.0.0.0:0"));
  EXPECT_EQ(2, other.exit_status());
  EXPECT_NE(std::string::npos, other.errors().find("needs TLS")) << other.errors();
  EXPECT_FALSE(other.Start("--listen 127.0.0.1:0 --cert /nonexistent.pem"));
  EXPECT_EQ(2, other.exit_status());
  EXPECT_FALSE(other.Start("--listen 127.0.0.1:0 --cert /nonexistent.pem --key /nonexistent.key"));
  EXPECT_EQ(2, other.exit_status());

  const std::string cert = env.root().Path("cert.pem");
  const std::string key = env.root().Path("key.pem");
  // A self-signed certificate for localhost, valid one day, is enough for the server to start with
  // TLS.
  ASSERT_EQ(0, testing_util::RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -days 1 -keyout " +
                                        key + " -out " + cert + " 2>/dev/null"));
  ASSERT_TRUE(other.Start("--listen 127.0.0.1:0 --cert " + cert + " --key " + key)) << other.errors();
  EXPECT_EQ(0u, other.url().rfind("https://", 0));
  // Verification is off because the certificate is self-signed. Over TLS the session cookie must
  // carry the Secure attribute.
  httplib::SSLClient client("127.0.0.1", other.port());
  client.enable_server_certificate_verification(false);
  auto result = client.Post("/api/login", R"({"user":"alice","password":"alice pw"})", "application/json");
  ASSERT_TRUE(result);
  EXPECT_EQ(200, result->status);
  EXPECT_NE(std::string::npos, result->get_header_value("Set-Cookie").find("; Secure"));
  EXPECT_EQ(0, other.Stop());
}

}  // namespace
}  // namespace restore_test
