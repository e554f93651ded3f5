// Test support: a certificate authority made at test time and a small HTTPS server over OpenSSL
// on 127.0.0.1, for the updater's tests. Nothing here is part of the plug-in.
//
// TlsServer threads: one accept thread and one thread per connection; the handler runs on the
// connection's thread. Stop (and the destructor) wakes every stalled answer, closes every socket
// and joins every thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace Glasswing::Testing {

// An EC P-256 authority; it issues server certificates for DNS names.
class TestCa {
 public:
  TestCa();
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // PEM texts of a new key and of its certificate for the names, signed by this authority.
  struct Issued {
    std::string keyPem;
    std::string certPem;
  };
  Issued Issue(const std::vector<std::string>& dnsNames) const;
  // A self-signed certificate for the names, not from this authority.
  static Issued SelfSigned(const std::vector<std::string>& dnsNames);
  std::string CertPem() const;
  // Writes the authority's certificate as a PEM file and returns its path.
  std::filesystem::path WriteCert(const std::filesystem::path& path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct HttpRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool chunked = false;          // Transfer-Encoding: chunked instead of Content-Length
  bool noLength = false;         // neither: the body ends when the connection closes
  size_t stallAfter = SIZE_MAX;  // send this many body bytes, then wait until Stop
};

class TlsServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  // Listens on 127.0.0.1 with an ephemeral port. Port() is 0 when it could not start.
  TlsServer(const TestCa::Issued& identity, Handler handler);
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  int Port() const { return port_; }
  // "localhost:<port>", the host text the client is given.
  std::string Host() const { return "localhost:" + std::to_string(port_); }
  std::vector<HttpRequest> Requests() const;
  // Answers that reached their stall point.
  int Stalled() const { return stalled_.load(); }
  void Stop();

 private:
  void AcceptLoop();
  void Serve(int fd);

  Handler handler_;
  void* ctx_ = nullptr;  // SSL_CTX
  int listenFd_ = -1;
  int wakeFd_ = -1;
  int port_ = 0;
  std::thread acceptThread_;
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::set<int> open_;
  std::vector<std::thread> connections_;
  std::vector<HttpRequest> requests_;
  std::atomic<int> stalled_{0};
};

}  // namespace Glasswing::Testing
