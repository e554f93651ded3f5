// HttpsClient over libcurl. One easy handle per request, driven by a multi handle on the
// calling thread so that Cancel can wake the wait at once (curl_multi_wakeup); the progress
// callback aborts a cancelled transfer as well.
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "foundation/Log.h"
#include "update/HttpsClient.h"

namespace Glasswing {
namespace {

const OsLog::Handle* Log() {
  static const OsLog::Handle* handle = LogHandle("https");
  return handle;
}

// Bytes of a host and path that may go into the URL: printable ASCII without space; the host
// also without the characters that would end it or add credentials.
bool SafeUrlParts(const std::string& host, const std::string& path) {
  // The path must start with '/', because Run joins host and path with nothing between them:
  // without it, the first path bytes would extend the host name.
  if (host.empty() || path.empty() || path[0] != '/') return false;
  for (const unsigned char c : host) {
    if (c <= 0x20 || c >= 0x7f || c == '/' || c == '@' || c == '?' || c == '#' || c == '\\') {
      return false;
    }
  }
  for (const unsigned char c : path) {
    if (c <= 0x20 || c >= 0x7f || c == '#' || c == '\\') return false;
  }
  return true;
}

bool GlobalInit() {
  // The static runs curl_global_init once, even when two threads get here together, and keeps its
  // result: after a failure no later call tries again.
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

// One request's state; the callbacks run on the requesting thread inside curl_multi_perform.
struct Transfer {
  size_t maxBytes = 0;
  // Where the body goes: appended here when not null, otherwise written to fd. Get sets the one,
  // GetToFile the other.
  std::string* body = nullptr;
  int fd = -1;
  size_t received = 0;
  long status = 0;
  bool failed = false;
  CURL* easy = nullptr;
  const std::atomic<bool>* cancelled = nullptr;
};

// libcurl passes one header line per call. Lines other than the closing blank one are accepted
// unread by returning their full length; a return other than n makes libcurl end the transfer with
// an error.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // The blank line ends the header block: the status and announced length are known.
  if (n == 2 && data[0] == '\r' && data[1] == '\n') {
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &t->status);
    // Stays negative when the answer announces no length, which the test below lets through;
    // OnData's count then enforces the cap.
    curl_off_t length = -1;
    curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (t->status != 200 || (length > 0 && static_cast<uint64_t>(length) > t->maxBytes)) {
      t->failed = true;
      return 0;  // aborts the transfer
    }
  }
  return n;
}

size_t OnData(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->failed) return 0;
  // Counted here as well: a chunked body announces no length.
  if (n > t->maxBytes - t->received) {
    // Refused whole, so received never exceeds maxBytes and the subtraction above can't wrap. With
    // a cap of 4096 and 4000 bytes in, 96 more pass and 97 fail.
    t->failed = true;
    return 0;
  }
  t->received += n;
  if (t->body != nullptr) {
    t->body->append(data, n);
    return n;
  }
  size_t written = 0;
  while (written < n) {
    const ssize_t w = write(t->fd, data + written, n - written);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      t->failed = true;
      return 0;
    }
    written += static_cast<size_t>(w);
  }
  return n;
}

// libcurl calls this regularly during curl_multi_perform; a non-zero return ends the transfer as
// aborted, so a Cancel takes effect even while data keeps flowing.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->cancelled->load() ? 1 : 0;
}

class CurlHttpsClient final : public HttpsClient {
 public:
  explicit CurlHttpsClient(const Options& options) : options_(options) {}

  bool Get(const std::string& host, const std::string& path, size_t maxBytes,
           std::string& body) override {
    body.clear();
    Transfer t;
    t.body = &body;
    const bool ok = Run(host, path, maxBytes, options_.getTiming, t);
    // A transfer that fails midway may already have appended bytes; they are dropped so that the
    // caller doesn't see a partial body.
    if (!ok) body.clear();
    return ok;
  }

  bool GetToFile(const std::string& host, const std::string& path, size_t maxBytes,
                 const std::filesystem::path& file) override {
    // If this open fails, the function returns without unlinking: whatever stood at the path isn't
    // this request's to delete.
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      GW_LOG_INFO(Log(), "https: could not create the download file (errno=%d)", errno);
      return false;
    }
    Transfer t;
    t.fd = fd;
    const bool ok = Run(host, path, maxBytes, options_.fileTiming, t);
    // Some write errors are reported first by close, so its result counts as much as the
    // transfer's.
    const bool closed = close(fd) == 0;
    if (ok && closed) return true;
    unlink(file.c_str());
    return false;
  }

  void Cancel() override {
    // Holding mutex_ keeps the multi handle alive for the wake-up: Run sets multi_ to null under
    // the same lock before it frees the handle.
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    if (multi_ != nullptr) curl_multi_wakeup(multi_);
  }

  void Abandon() override {}

 private:
  bool Run(const std::string& host, const std::string& path, size_t maxBytes, const Timing& timing,
           Transfer& t) {
    if (!SafeUrlParts(host, path) || !GlobalInit()) return false;
    const std::string url = "https://" + host + path;
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "User-Agent: Tidescope-Plugin");
    headers = curl_slist_append(headers, "Accept: */*");
    headers = curl_slist_append(headers, "Accept-Language: *");
    bool ok = easy != nullptr && multi != nullptr && headers != nullptr &&
              Configure(easy, url, headers, timing, maxBytes, t) &&
              curl_multi_add_handle(multi, easy) == CURLM_OK;
    if (ok) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // A Cancel that came earlier is seen here and nothing is sent; one that comes later finds
        // multi_ set and can wake the poll.
        if (cancelled_) {
          ok = false;
        } else {
          multi_ = multi;
        }
      }
      if (ok) ok = Drive(multi, easy, t);
      std::lock_guard<std::mutex> lock(mutex_);
      multi_ = nullptr;
    }
    // Order matters: the easy handle leaves the multi handle before either is freed, and the
    // header list, which libcurl doesn't copy, is freed once the transfer is over.
    if (multi != nullptr && easy != nullptr) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &t.status);
    curl_slist_free_all(headers);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    if (!ok || t.failed || t.status != 200) {
      GW_LOG_INFO(Log(), "https: request failed (status=%ld)", t.status);
      return false;
    }
    return true;
  }

  // Sets up one handle; t must outlive it, since the callbacks get its address. With redirects
  // off, a 3xx reaches OnHeader as a status other than 200 and fails there. The low-speed pair
  // ends a transfer that stays under 1 byte per second for timing.request, 10 seconds for Get by
  // default, while CURLOPT_TIMEOUT bounds the request as a whole.
  bool Configure(CURL* easy, const std::string& url, curl_slist* headers, const Timing& timing,
                 size_t maxBytes, Transfer& t) {
    t.maxBytes = maxBytes;
    t.easy = easy;
    t.cancelled = &cancelled_;
    bool ok = true;
    // The option call is the lambda's argument, so options after a failed one are still set, but
    // ok stays false and Run sends nothing.
    auto set = [&](CURLcode code) { ok = ok && code == CURLE_OK; };
    set(curl_easy_setopt(easy, CURLOPT_URL, url.c_str()));
    set(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https"));
    set(curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
    set(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L));
    set(curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L));
    set(curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
    set(curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)));
    set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L));
    // CAPATH is cleared too, or a built-in certificate directory could still be consulted beside
    // the given file.
    if (!options_.trustFile.empty()) {
      set(curl_easy_setopt(easy, CURLOPT_CAINFO, options_.trustFile.c_str()));
      set(curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr));
    }
    // Proxies from the environment could send the request elsewhere.
    set(curl_easy_setopt(easy, CURLOPT_PROXY, ""));
    set(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timing.request.count())));
    set(curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L));
    set(curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timing.request.count())));
    set(curl_easy_setopt(easy, CURLOPT_TIMEOUT, static_cast<long>(timing.resource.count())));
    set(curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes)));
    set(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers));
    set(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader));
    set(curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t));
    set(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnData));
    set(curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t));
    set(curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L));
    set(curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, OnProgress));
    set(curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t));
    return ok;
  }

  // Runs the transfer to its end; false when it failed or was cancelled.
  bool Drive(CURLM* multi, CURL* easy, Transfer& t) {
    for (;;) {
      if (cancelled_.load()) return false;
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) return false;
      if (running == 0) break;
      // Waits up to 1000 ms for socket activity. A curl_multi_wakeup ends the wait, and one sent
      // just before the poll makes it return at once, so a Cancel between the check above and here
      // isn't lost.
      if (curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) return false;
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        return message->data.result == CURLE_OK && !t.failed && !cancelled_.load();
      }
    }
    return false;
  }

  const Options options_;
  std::mutex mutex_;  // guards multi_ (and orders Cancel against a request's start)
  std::atomic<bool> cancelled_{false};  // set once, never cleared
  // Borrowed from Run, and non-null only while Run drives a transfer.
  CURLM* multi_ = nullptr;
};

}  // namespace

std::unique_ptr<HttpsClient> HttpsClient::Create() { return Create(Options{}); }

std::unique_ptr<HttpsClient> HttpsClient::Create(const Options& options) {
  if (!GlobalInit()) return nullptr;
  return std::make_unique<CurlHttpsClient>(options);
}

}  // namespace Glasswing
