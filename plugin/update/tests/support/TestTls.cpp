/*
 * Provides a throwaway certificate authority and a small HTTPS server on the loopback address for
 * tests. The authority issues key and certificate pairs as PEM text, and the server loads one such
 * pair. One thread accepts connections and starts a further thread for each, which reads one
 * request, records it, asks the handler for a response and closes. The mutex guards the stop flag,
 * the open descriptors, the connection threads and the recorded requests. Stop must finish before
 * descriptors and context are released, and the destructor sees to that order.
 */
#include "TestTls.h"

#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <fstream>

namespace Glasswing::Testing {
namespace {

// The caller owns the key and frees it with EVP_PKEY_free.
EVP_PKEY* NewKey() { return EVP_EC_gen("P-256"); }

// Builds the extension from OpenSSL's configuration text. The context names issuer and subject
// because values such as "hash" and "keyid:always" are computed from those certificates.
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext != nullptr) {
    // X509_add_ext stores a copy, so the extension made here still has to be freed.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
}

// A certificate for key, signed by issuerKey (issuer null: self-signed).
X509* NewCert(EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, const std::string& commonName,
              const std::vector<std::string>& dnsNames, bool isCa) {
  X509* cert = X509_new();
  // The field counts from zero, so 2 means X.509 version 3, which extensions require.
  X509_set_version(cert, 2);
  uint64_t serial = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial);
  // Random serials keep certificates from one issuer apart. The shift clears the top bit, so the
  // number fits in 8 bytes without a leading zero byte.
  ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert), serial >> 1);
  // Starting an hour in the past tolerates small clock differences.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
  // Has to come before the subject key identifier below, whose "hash" is taken from this key.
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert, issuer != nullptr ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer != nullptr ? issuer : cert;
  if (isCa) {
    AddExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert, signer, NID_key_usage, "critical,digitalSignature");
    AddExtension(cert, signer, NID_ext_key_usage, "serverAuth");
  }
  AddExtension(cert, signer, NID_subject_key_identifier, "hash");
  if (issuer != nullptr) AddExtension(cert, signer, NID_authority_key_identifier, "keyid:always");
  if (!dnsNames.empty()) {
    std::string san;
    // Two names a and b give "DNS:a,DNS:b".
    for (const std::string& dns : dnsNames) san += (san.empty() ? "DNS:" : ",DNS:") + dns;
    AddExtension(cert, signer, NID_subject_alt_name, san);
  }
  // Signing comes last because the signature covers every field and extension set above.
  X509_sign(cert, issuerKey, EVP_sha256());
  return cert;
}

std::string KeyPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  // The memory belongs to the BIO, so it is copied before BIO_free.
  std::string pem(data, static_cast<size_t>(length));
  BIO_free(bio);
  return pem;
}

std::string CertPemOf(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(length));
  BIO_free(bio);
  return pem;
}

bool SslWriteAll(SSL* ssl, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // One call may take only part of the data, so the loop goes on from what was written. Zero or
    // less means the connection failed or closed.
    const int n = SSL_write(ssl, bytes.data() + done, static_cast<int>(bytes.size() - done));
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

}  // namespace

struct TestCa::Impl {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
};

TestCa::TestCa() : impl_(std::make_unique<Impl>()) {
  impl_->key = NewKey();
  impl_->cert = NewCert(impl_->key, nullptr, impl_->key, "Glasswing Test CA", {}, true);
}

TestCa::~TestCa() {
  X509_free(impl_->cert);
  EVP_PKEY_free(impl_->key);
}

// The first name also serves as the common name. The OpenSSL objects are freed once they are
// written out, so the result holds only text and does not depend on this authority.
TestCa::Issued TestCa::Issue(const std::vector<std::string>& dnsNames) const {
  EVP_PKEY* key = NewKey();
  X509* cert = NewCert(key, impl_->cert, impl_->key, dnsNames.empty() ? "none" : dnsNames[0],
                       dnsNames, false);
  Issued issued{KeyPem(key), CertPemOf(cert)};
  X509_free(cert);
  EVP_PKEY_free(key);
  return issued;
}

// Signed with its own key and unrelated to an authority, so a client that trusts only a TestCa
// certificate has no chain to it.
TestCa::Issued TestCa::SelfSigned(const std::vector<std::string>& dnsNames) {
  EVP_PKEY* key = NewKey();
  X509* cert = NewCert(key, nullptr, key, dnsNames.empty() ? "none" : dnsNames[0], dnsNames, false);
  Issued issued{KeyPem(key), CertPemOf(cert)};
  X509_free(cert);
  EVP_PKEY_free(key);
  return issued;
}

std::string TestCa::CertPem() const { return CertPemOf(impl_->cert); }

std::filesystem::path TestCa::WriteCert(const std::filesystem::path& path) const {
  std::ofstream(path, std::ios::binary) << CertPem();
  return path;
}

TlsServer::TlsServer(const TestCa::Issued& identity, Handler handler)
    : handler_(std::move(handler)) {
  // A client that hangs up mid-answer must not kill the test process.
  signal(SIGPIPE, SIG_IGN);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  // Stored before the first return, so the destructor frees the context even when the set-up stops
  // half way.
  ctx_ = ctx;
  if (ctx == nullptr) return;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  BIO* certBio =
      BIO_new_mem_buf(identity.certPem.data(), static_cast<int>(identity.certPem.size()));
  BIO* keyBio = BIO_new_mem_buf(identity.keyPem.data(), static_cast<int>(identity.keyPem.size()));
  X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
  const bool loaded = cert != nullptr && key != nullptr &&
                      SSL_CTX_use_certificate(ctx, cert) == 1 &&
                      SSL_CTX_use_PrivateKey(ctx, key) == 1;
  // The context holds its own references to certificate and key, so the local ones are released
  // whether loading worked or not.
  X509_free(cert);
  EVP_PKEY_free(key);
  BIO_free(certBio);
  BIO_free(keyBio);
  if (!loaded) return;

  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port in address is still 0, so the system picks a free one and getsockname reads it back.
  if (listenFd_ < 0 ||
      bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listenFd_, 16) != 0 ||
      getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return;
  }
  // Gives Stop a way to end the accept thread's poll, which has no timeout.
  wakeFd_ = eventfd(0, EFD_CLOEXEC);
  if (wakeFd_ < 0) return;
  port_ = ntohs(address.sin_port);
  // Started last, because the thread uses the descriptors set above.
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

TlsServer::~TlsServer() {
  Stop();
  if (listenFd_ >= 0) close(listenFd_);
  if (wakeFd_ >= 0) close(wakeFd_);
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

// Later calls return at once. Descriptors are only shut down here, which ends blocked reads and
// writes; each connection thread closes its own.
void TlsServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    for (const int fd : open_) shutdown(fd, SHUT_RDWR);
  }
  stopped_.notify_all();
  if (wakeFd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
  }
  // Once the accept thread has ended, no connection can be added, so the list taken next is
  // complete.
  if (acceptThread_.joinable()) acceptThread_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The threads are moved out and joined without the lock, since Serve takes it before it ends
    // and would otherwise wait forever.
    threads.swap(connections_);
  }
  for (std::thread& t : threads) t.join();
}

std::vector<HttpRequest> TlsServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void TlsServer::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    // The wake signal is looked at first, so a waiting client cannot delay the stop.
    if ((fds[1].revents & POLLIN) != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked under the lock that Stop uses: a new descriptor is either in open_ when Stop shuts
    // them down or closed here.
    if (stopping_) {
      close(fd);
      return;
    }
    open_.insert(fd);
    connections_.emplace_back([this, fd] { Serve(fd); });
  }
}

void TlsServer::Serve(int fd) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  SSL_set_fd(ssl, fd);
  std::string head;
  if (SSL_accept(ssl) == 1) {
    char buffer[1024];
    // Reads up to the blank line that ends the headers. The size check stops a client that never
    // sends one.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
      const int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) break;
      head.append(buffer, static_cast<size_t>(n));
    }
  }
  const size_t end = head.find("\r\n\r\n");
  if (end != std::string::npos) {
    HttpRequest request;
    size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const size_t space1 = requestLine.find(' ');
    const size_t space2 = requestLine.find(' ', space1 + 1);
    request.method = requestLine.substr(0, space1);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the path is 6 - 3 - 1 = 2 characters
    // from 4 on.
    request.path = requestLine.substr(space1 + 1, space2 - space1 - 1);
    size_t start = lineEnd + 2;
    while (start < end) {
      lineEnd = head.find("\r\n", start);
      const std::string line = head.substr(start, lineEnd - start);
      const size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        // Lower-case names let tests look headers up whatever case the client sent.
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        request.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
      }
      start = lineEnd + 2;
    }
    {
      // Recorded before the handler runs, so a test can see the request even if the answer stalls.
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(request);
    }
    // Called without the lock and on the connection's thread, so handlers can run at the same time
    // for several clients.
    const HttpResponse response = handler_(request);
    std::string out =
        "HTTP/1.1 " + std::to_string(response.status) + " " + Reason(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
    if (response.chunked) {
      out += "Transfer-Encoding: chunked\r\n";
    } else if (!response.noLength) {
      out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    }
    out += "Connection: close\r\n\r\n";
    // Content-Length above still gives the full size, so a client that gets a cut body keeps
    // waiting for the rest.
    const std::string body = response.body.substr(0, response.stallAfter);
    if (response.chunked) {
      // A body of 2500 bytes goes out as pieces of 1000, 1000 and 500, with the sizes 3e8, 3e8 and
      // 1f4 in hex.
      for (size_t at = 0; at < body.size(); at += 1000) {
        const std::string piece = body.substr(at, 1000);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        out += size + piece + "\r\n";
      }
      // The closing chunk is left out when the body was cut, so the client does not take it for
      // complete.
      if (response.stallAfter >= response.body.size()) out += "0\r\n\r\n";
    } else {
      out += body;
    }
    // With a stall point set, the connection stays open and silent until Stop, even if the whole
    // body has been sent.
    if (SslWriteAll(ssl, out) && response.stallAfter < SIZE_MAX) {
      ++stalled_;
      std::unique_lock<std::mutex> lock(mutex_);
      stopped_.wait(lock, [this] { return stopping_; });
    }
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  // Removing and closing under one lock keeps Stop from shutting down a descriptor number that has
  // since been reused.
  std::lock_guard<std::mutex> lock(mutex_);
  open_.erase(fd);
  close(fd);
}

}  // namespace Glasswing::Testing
