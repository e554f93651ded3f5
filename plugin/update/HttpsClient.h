// HttpsClient: one blocking HTTPS GET at a time, into memory or into a new file, with a byte cap.
//
// No redirects (a 3xx answer is a failure), no cookies, no caches, no proxies, no compressed
// transfer; https only, TLS 1.2 at least, certificate and host name always verified. Any answer
// but 200 fails. The client knows nothing about updates: host and paths come from its caller.
//
// Threads: one thread at a time runs Get or GetToFile and blocks in it; Cancel may come from any
// other thread and makes the running request return false promptly. Once cancelled the client
// stays cancelled: every later request fails at once without touching the network.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace Glasswing {

class HttpsClient {
 public:
  // request: the longest silence allowed (also the connect time-out); resource: the longest a
  // whole request may take.
  struct Timing {
    std::chrono::seconds request;
    std::chrono::seconds resource;
  };
  static constexpr Timing kGetTiming{std::chrono::seconds(10), std::chrono::seconds(15)};
  static constexpr Timing kFileTiming{std::chrono::seconds(30), std::chrono::seconds(600)};

  struct Options {
    // When set, the only certificate authorities trusted (a PEM file) instead of the system's.
    // Tests give their own test authority here; verification itself can never be turned off.
    std::filesystem::path trustFile;
    Timing getTiming = kGetTiming;
    Timing fileTiming = kFileTiming;
  };

  virtual ~HttpsClient() = default;

  // GET https://host + path into body (emptied first); on failure the body stays empty.
  virtual bool Get(const std::string& host, const std::string& path, size_t maxBytes,
                   std::string& body) = 0;
  // GET into a file that must not exist yet: it is created with O_EXCL and O_NOFOLLOW, so a file
  // or symbolic link planted at the path is refused, never followed or overwritten. On any
  // failure the created file is removed.
  virtual bool GetToFile(const std::string& host, const std::string& path, size_t maxBytes,
                         const std::filesystem::path& file) = 0;
  // Any thread: fails the running request and every later one.
  virtual void Cancel() = 0;
  // The owner lets go of the client while a request may still run on another thread. Nothing to
  // do here: the request is cancelled already and ends on its own.
  virtual void Abandon() = 0;

  // A libcurl client with the system's certificate authorities; null when libcurl cannot start.
  static std::unique_ptr<HttpsClient> Create();
  static std::unique_ptr<HttpsClient> Create(const Options& options);
};

}  // namespace Glasswing
