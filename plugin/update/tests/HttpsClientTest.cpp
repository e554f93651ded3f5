/*
 * Runs HttpsClient against a real TLS server for localhost, with certificates issued by an
 * authority made for the test. A test starts the server with Serve, sets the reply with Answer and
 * sends requests, usually through a client whose trust file holds that authority's certificate.
 * Results are judged from both ends: what the caller gets back and which requests the server
 * recorded. The reply is shared with the server's handler, so it is read and written under one
 * lock.
 */
#include "update/HttpsClient.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "foundation/tests/FileText.h"
#include "oslog/OsLog.h"
#include "support/TestTls.h"
#include "support/UpdateTestDir.h"

namespace {

namespace fs = std::filesystem;
using Glasswing::HttpsClient;
using Glasswing::Testing::HttpRequest;
using Glasswing::Testing::HttpResponse;
using Glasswing::Testing::ReadFile;
using Glasswing::Testing::TestCa;
using Glasswing::Testing::TlsServer;
using Glasswing::Testing::UpdateTestDir;

class HttpsClientTest : public ::testing::Test {
 protected:
  HttpsClientTest() : trust_(ca_.WriteCert(dir_.Path() / "ca.pem")) {}

  // A server with a certificate for localhost from the test authority, answering every path
  // with whatever response_ holds.
  TlsServer& Serve(TestCa::Issued identity = {}) {
    // An identity without a certificate stands for the default, one valid for localhost.
    if (identity.certPem.empty()) identity = ca_.Issue({"localhost"});
    server_ = std::make_unique<TlsServer>(identity, [this](const HttpRequest&) {
      std::lock_guard<std::mutex> lock(mutex_);
      return response_;
    });
    EXPECT_NE(server_->Port(), 0);
    return *server_;
  }
  void Answer(HttpResponse response) {
    std::lock_guard<std::mutex> lock(mutex_);
    response_ = std::move(response);
  }
  std::unique_ptr<HttpsClient> Client(std::chrono::seconds silence = std::chrono::seconds(5)) {
    // Only the silence limit varies between tests; the second value stays at 20 seconds for both
    // kinds of request.
    HttpsClient::Options options;
    options.trustFile = trust_;
    options.getTiming = {silence, std::chrono::seconds(20)};
    options.fileTiming = {silence, std::chrono::seconds(20)};
    return HttpsClient::Create(options);
  }

  // Declaration order matters: the constructor writes the certificate of ca_ into dir_, so both
  // must come before trust_.
  UpdateTestDir dir_;
  TestCa ca_;
  fs::path trust_;
  std::mutex mutex_;
  HttpResponse response_;
  // Declared last and so destroyed first, while the mutex and the reply its handler uses still
  // exist.
  std::unique_ptr<TlsServer> server_;
};

TEST_F(HttpsClientTest, GetIntoMemoryAndFile) {
  Serve();
  Answer({200, {}, "{\"latest\":\"0.4.0\"}"});
  auto client = Client();
  ASSERT_NE(client, nullptr);
  // The old text shows that Get replaces the buffer instead of appending to it.
  std::string body = "old";
  ASSERT_TRUE(client->Get(server_->Host(), "/api/plugin-requirements", 4096, body));
  EXPECT_EQ(body, "{\"latest\":\"0.4.0\"}");

  const fs::path file = dir_.Path() / "image.dmg.1.part";
  ASSERT_TRUE(client->GetToFile(server_->Host(), "/downloads/image.dmg", 4096, file));
  EXPECT_EQ(ReadFile(file), "{\"latest\":\"0.4.0\"}");

  const auto requests = server_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/api/plugin-requirements");
  EXPECT_EQ(requests[1].path, "/downloads/image.dmg");
  for (const HttpRequest& r : requests) {
    EXPECT_EQ(r.headers.at("user-agent"), "Tidescope-Plugin");
    EXPECT_EQ(r.headers.at("accept"), "*/*");
    EXPECT_EQ(r.headers.at("accept-language"), "*");
    EXPECT_EQ(r.headers.count("accept-encoding"), 0u);
    EXPECT_EQ(r.headers.count("cookie"), 0u);
  }

  // An empty body with status 200 is a success, and it must still clear the old text.
  Answer({200, {}, ""});
  body = "old";
  EXPECT_TRUE(client->Get(server_->Host(), "/empty", 4096, body));
  EXPECT_EQ(body, "");
}

TEST_F(HttpsClientTest, ByteCap) {
  Serve();
  auto client = Client();
  const std::string cap(3000, 'x');
  struct Case {
    const char* name;
    HttpResponse response;
    bool ok;
  };
  // The limit is 3000 bytes, and exactly 3000 must pass. At 3001 a declared length gives the
  // excess away up front; chunked and length-free replies reveal it only as the bytes arrive.
  const Case cases[] = {
      {"length at the cap", {200, {}, cap}, true},
      {"length over the cap", {200, {}, cap + "y"}, false},
      {"chunked at the cap", {200, {}, cap, true}, true},
      {"chunked over the cap", {200, {}, cap + "y", true}, false},
      {"no length, over the cap", {200, {}, cap + "yyyy", false, true}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer(c.response);
    std::string body;
    EXPECT_EQ(client->Get(server_->Host(), "/x", cap.size(), body), c.ok);
    EXPECT_EQ(body, c.ok ? c.response.body : "");
    // Each case needs a new name because GetToFile refuses an existing file. The file must be
    // there after a success and gone after a failure.
    const fs::path file = dir_.Path() / ("cap" + std::to_string(n++) + ".part");
    EXPECT_EQ(client->GetToFile(server_->Host(), "/x", cap.size(), file), c.ok);
    EXPECT_EQ(fs::exists(file), c.ok);
  }
}

TEST_F(HttpsClientTest, StatusOtherThan200Fails) {
  Serve();
  auto client = Client();
  for (const int status : {301, 302, 404, 500}) {
    SCOPED_TRACE(status);
    OsLog::CaptureSink log;
    const size_t before = server_->Requests().size();
    // The target is this same server, so following it would show up as a second request.
    Answer({status, {{"Location", "https://" + server_->Host() + "/elsewhere"}}, "moved"});
    std::string body;
    EXPECT_FALSE(client->Get(server_->Host(), "/x", 4096, body));
    EXPECT_EQ(body, "");
    EXPECT_TRUE(
        log.Contains("https: request failed (status=" + std::to_string(status) + ")", "https"));
    EXPECT_EQ(server_->Requests().size(), before + 1) << "a redirect is never followed";
  }
}

TEST_F(HttpsClientTest, CertificatesAreAlwaysVerified) {
  struct Case {
    const char* name;
    TestCa::Issued identity;
    bool useTestCa;
  };
  // This authority issues for the right host name, so only the missing trust in its root can fail
  // that case.
  TestCa other;
  const Case cases[] = {
      {"wrong host name", ca_.Issue({"update.invalid"}), true},
      {"self-signed", TestCa::SelfSigned({"localhost"}), true},
      {"another authority", other.Issue({"localhost"}), true},
      {"the system's authorities only", ca_.Issue({"localhost"}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Serve(c.identity);
    Answer({200, {}, "secret"});
    // Without options the client doesn't know the test authority, so even a correct localhost
    // certificate must fail.
    auto client = c.useTestCa ? Client() : HttpsClient::Create();
    std::string body;
    EXPECT_FALSE(client->Get(server_->Host(), "/x", 4096, body));
    EXPECT_EQ(body, "");
    EXPECT_TRUE(server_->Requests().empty()) << "no request may pass a failed handshake";
    server_.reset();
  }
}

TEST_F(HttpsClientTest, SilentServerTimesOut) {
  Serve();
  HttpResponse stall{200, {}, std::string(1000, 'x')};
  stall.stallAfter = 0;  // the header only, then silence
  Answer(stall);
  auto client = Client(std::chrono::seconds(1));
  std::string body;
  EXPECT_FALSE(client->Get(server_->Host(), "/slow", 4096, body));
  EXPECT_EQ(body, "");
  // The stall count shows that the request reached the server and ended in silence, not in a
  // failed connection.
  EXPECT_EQ(server_->Stalled(), 1);
}

TEST_F(HttpsClientTest, CancelFromAnotherThread) {
  Serve();
  // The body is below the 200,000-byte limit and the silence limit is 60 seconds, so neither ends
  // the download while the canceller waits.
  HttpResponse stall{200, {}, std::string(100000, 'x')};
  stall.stallAfter = 5000;
  Answer(stall);
  auto client = Client(std::chrono::seconds(60));
  const fs::path file = dir_.Path() / "big.part";
  std::thread canceller([&] {
    // The download is running once the server reached its stall point.
    while (server_->Stalled() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    client->Cancel();
  });
  EXPECT_FALSE(client->GetToFile(server_->Host(), "/downloads/big.dmg", 200000, file));
  // The thread uses the client by reference, so it has to finish before the client goes out of
  // scope.
  canceller.join();
  EXPECT_FALSE(fs::exists(file));

  // Cancelled for good: later requests fail without reaching the server.
  Answer({200, {}, "ok"});
  std::string body;
  EXPECT_FALSE(client->Get(server_->Host(), "/x", 4096, body));
  EXPECT_FALSE(client->GetToFile(server_->Host(), "/x", 4096, dir_.Path() / "later.part"));
  EXPECT_EQ(server_->Requests().size(), 1u);
}

TEST_F(HttpsClientTest, DownloadFileMustBeNew) {
  Serve();
  Answer({200, {}, "payload"});
  auto client = Client();
  const fs::path victim = dir_.Path() / "victim";
  std::ofstream(victim) << "keep";
  const fs::path link = dir_.Path() / "planted.part";
  fs::create_symlink(victim, link);
  const fs::path existing = dir_.Path() / "existing.part";
  std::ofstream(existing) << "old";
  struct Case {
    const char* name;
    fs::path file;
  };
  const Case cases[] = {
      {"symbolic link", link},
      {"existing file", existing},
      {"missing folder", dir_.Path() / "no" / "such.part"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OsLog::CaptureSink log;
    EXPECT_FALSE(client->GetToFile(server_->Host(), "/x", 4096, c.file));
    EXPECT_TRUE(log.Contains("https: could not create the download file (errno=", "https"));
  }
  EXPECT_EQ(ReadFile(victim), "keep");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_EQ(ReadFile(existing), "old");
  // No request was recorded, so the file is created before anything is sent.
  EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(HttpsClientTest, UnsafeHostOrPathIsRefused) {
  Serve();
  Answer({200, {}, "x"});
  auto client = Client();
  const std::string host = server_->Host();
  // Each pair breaks one rule: an empty host or path, no leading slash, or a character that would
  // change the meaning of the URL. The line break in one path would otherwise begin a header line
  // of its own.
  const std::pair<std::string, std::string> cases[] = {
      {"", "/x"},          {host, "x"},    {host, ""},           {"user@" + host, "/x"},
      {host + "/a", "/x"}, {host, "/a b"}, {host, "/a\r\nX: y"}, {host + "#", "/x"},
  };
  for (const auto& [h, p] : cases) {
    SCOPED_TRACE(h + " " + p);
    std::string body;
    EXPECT_FALSE(client->Get(h, p, 4096, body));
  }
  EXPECT_TRUE(server_->Requests().empty());
}

}  // namespace
