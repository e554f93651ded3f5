/*
 * Looks for a newer release, downloads and verifies it in the background, and starts its installer
 * on request. One worker thread makes passes: it asks the server for the latest version, fetches a
 * signed manifest, then the file, and records the result in ready_, which GetStatus shows and
 * UpdateNow launches. mutex_ guards the shared state; methods ending in Locked expect it held, and
 * those given the lock release it around slow work and waits. A state file carries the results
 * from one run to the next. Start loads it and begins the worker; Stop cancels and joins it.
 */
#include "update/UpdateCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <fstream>
#include <sstream>
#include <vector>

#include "foundation/BuildVersion.h"
#include "foundation/FileReplace.h"
#include "foundation/Hex.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "foundation/Sha256.h"
#include "update/SafeRemove.h"
#include "update/UpdateManifest.h"

namespace Glasswing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kVersionPath = "/api/plugin-requirements";
constexpr size_t kVersionCap = 4096;
constexpr size_t kManifestCap = UpdateManifest::kMaxManifestBytes;
constexpr size_t kSignatureCap = UpdateManifest::kMaxSignatureBytes;
constexpr size_t kHashChunk = 65536;
// The state file is a few lines; anything longer is not ours.
constexpr size_t kMaxStateBytes = 16384;
constexpr size_t kMaxPrepared = 128;

const OsLog::Handle* Log() {
  static const OsLog::Handle* handle = LogHandle("update");
  return handle;
}

class SystemClock final : public UpdateClock {
 public:
  int64_t UnixSeconds() const override { return static_cast<int64_t>(std::time(nullptr)); }
  SteadyPoint Steady() const override { return std::chrono::steady_clock::now(); }
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 SteadyPoint deadline, const std::function<bool()>& stopped) override {
    cv.wait_until(lock, deadline, stopped);
  }
};

bool AllDigits(const std::string& text, size_t min, size_t max) {
  if (text.size() < min || text.size() > max) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The name is joined to the updates folder later, so it must be a single component; refusing a
// leading dot rules out "." and ".." too.
bool ValidPrepared(const std::string& name) {
  if (name.empty() || name.size() > kMaxPrepared || name[0] == '.') return false;
  for (const unsigned char c : name) {
    if (c < 0x20 || c == '/' || c == ':' || c == '\\') return false;
  }
  return true;
}

// "version size sha256 file", exactly three separating spaces.
bool ParseReadyLine(const std::string& value, UpdateCheck::Ready& out) {
  // Three cuts give four parts: in "1.2.3 500 HASH name" they are the version, the size, the hash
  // and the rest of the line. A further space would stay in the last part, for ValidFileName to
  // judge.
  std::vector<std::string> parts;
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const size_t space = value.find(' ', start);
    if (space == std::string::npos) return false;
    parts.push_back(value.substr(start, space - start));
    start = space + 1;
  }
  parts.push_back(value.substr(start));
  UpdateCheck::Version version;
  UpdateCheck::Ready ready;
  if (!UpdateCheck::ParseStrictVersion(parts[0], version) || !AllDigits(parts[1], 1, 9) ||
      !FromHex(parts[2], ready.sha256.data(), ready.sha256.size()) ||
      !UpdateManifest::ValidFileName(parts[3], UpdateLauncher::Platform())) {
    return false;
  }
  ready.version = parts[0];
  // At most 9 digits passed AllDigits, so stoull can't overflow or throw. out is assigned after
  // this, so a refused line leaves it untouched.
  ready.size = std::stoull(parts[1]);
  ready.file = parts[3];
  out = ready;
  return true;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

UpdateClock& UpdateClock::System() {
  static UpdateClock* clock = new SystemClock();
  return *clock;
}

UpdateCheck::Services UpdateCheck::Services::Defaults() {
  Services s;
  // A factory rather than a client: a cancelled client stays cancelled, so Start needs a new one
  // after a Stop.
  s.makeClient = [] { return HttpsClient::Create(); };
  s.host = GW_UPDATE_HOST;
  const UpdateManifest::Keys keys = TrustedUpdateKeys();
  s.keys = keys.keys;
  s.keyCount = keys.count;
  s.clock = &UpdateClock::System();
  s.launcher = UpdateLauncher::DefaultEnvironment();
  return s;
}

UpdateCheck& UpdateCheck::Shared() {
  // Never destroyed: the host may call Shutdown during static destruction.
  static UpdateCheck* shared = new UpdateCheck(Services::Defaults());
  return *shared;
}

UpdateCheck::UpdateCheck(Services services) : services_(std::move(services)) {
  // The worker's copy of the launcher settings can be cancelled by Stop through cancelTools_;
  // UpdateNow uses services_.launcher, which isn't tied to that flag here.
  workerLauncher_ = services_.launcher;
  workerLauncher_.cancel = &cancelTools_;
}

UpdateCheck::~UpdateCheck() { Stop(); }

// ---- life cycle ----

void UpdateCheck::Start(const fs::path& statePath, const fs::path& updatesDir) {
  Lock lock(mutex_);
  if (worker_.joinable()) return;
  // Stop moves worker_ out before the thread has ended, so busy_ is what shows that an old worker
  // is still at work.
  if (busy_) {
    GW_LOG_INFO(Log(), "update check: previous request still running, not restarted");
    return;
  }
  statePath_ = statePath;
  updatesDir_ = updatesDir;
  host_ = services_.host;
  // Loaded before the client is made, so GetStatus can show saved results even when the checks
  // below end the start.
  LoadLocked();
  client_ = services_.makeClient ? services_.makeClient() : nullptr;
  if (!client_) {
    GW_LOG_INFO(Log(), "update check: no HTTPS client on this platform, skipped");
    return;
  }
  if (host_.empty()) {
    GW_LOG_INFO(Log(), "update check: no update server in this build, skipped");
    client_.reset();
    return;
  }
  stop_ = false;
  busy_ = true;
  cancelTools_ = false;
  nextCheckAt_ = nextDownloadAt_ = UpdateClock::SteadyPoint{};
  try {
    worker_ = std::thread([this] {
      // An exception leaving a thread function would end the process, so failures are logged here.
      // Run's lock is gone by the time done is taken, released on return or by unwinding.
      try {
        Run();
      } catch (const std::exception& e) {
        GW_LOG_ERROR(Log(), "update check: worker failed: %{public}s", e.what());
      } catch (...) {
        GW_LOG_ERROR(Log(), "update check: worker failed");
      }
      Lock done(mutex_);
      busy_ = false;
      cv_.notify_all();
    });
  } catch (const std::exception&) {
    busy_ = false;
    client_.reset();
    GW_LOG_ERROR(Log(), "update check: could not start the worker");
  }
}

void UpdateCheck::Stop() {
  Lock lock(mutex_);
  if (!worker_.joinable()) return;
  // Three signals, one for each long wait of the worker: stop_ with cv_ for the pause between
  // passes, Cancel for a request, cancelTools_ for a tool run by the launcher.
  stop_ = true;
  cancelTools_ = true;
  HttpsClient* client = client_.get();
  lock.unlock();
  cv_.notify_all();
  if (client != nullptr) client->Cancel();
  lock.lock();
  std::thread worker = std::move(worker_);
  if (!cv_.wait_for(lock, kStopLogAfter, [this] { return !busy_; })) {
    GW_LOG_INFO(Log(), "update check: request didn't stop within %lld ms, waiting for it",
                static_cast<long long>(kStopLogAfter.count()));
  }
  // The worker takes mutex_ to finish, so joining while holding it would deadlock.
  lock.unlock();
  // Bounded: the request and any tool are cancelled, so the worker's steps end promptly.
  worker.join();
  lock.lock();
  client_.reset();
}

// ---- the worker ----

void UpdateCheck::WaitLocked(Lock& lock, std::chrono::steady_clock::duration duration) {
  // The wait releases the lock and takes it again; it can end early because of stop_, so Run tests
  // stop_ after each wait.
  const auto deadline = services_.clock->Steady() + duration;
  services_.clock->WaitUntil(lock, cv_, deadline, [this] { return stop_; });
}

void UpdateCheck::Run() {
  Lock lock(mutex_);
  VerifyStoredReadyLocked(lock);
  if (stop_) return;
  WaitLocked(lock, kFirstPass);
  while (!stop_) {
    CheckLatestLocked(lock);
    if (stop_) break;
    DownloadLocked(lock);
    if (stop_) break;
    WaitLocked(lock, kPass);
  }
}

void UpdateCheck::VerifyStoredReadyLocked(Lock& lock) {
  if (ready_.version.empty()) return;
  if (!NewerThanThisBuild(ready_.version)) {
    GW_LOG_INFO(Log(), "update: %{public}s is no newer than this build, download removed",
                ready_.version.c_str());
    ready_ = Ready{};
    SaveLocked();
    RemoveStaleFilesLocked(ready_);
    return;
  }
  // Hashing runs without the lock, on a copy, so GetStatus and UpdateNow needn't wait for it.
  const Ready copy = ready_;
  const fs::path dir = updatesDir_;
  lock.unlock();
  std::error_code error;
  const bool intact = FileMatches(dir / copy.file, copy.size, copy.sha256) &&
                      fs::is_directory(fs::symlink_status(dir / copy.prepared, error));
  lock.lock();
  // UpdateNow may have dropped the download in the meantime; the version shows whether ready_ is
  // still the one checked.
  if (!intact && ready_.version == copy.version) {
    DropReadyLocked("stored download is missing or changed");
  }
}

void UpdateCheck::CheckLatestLocked(Lock& lock) {
  const int64_t now = services_.clock->UnixSeconds();
  // A checked_ of 0 means no check is on record. A negative age, as when the clock was set back
  // from 1000 to 900, doesn't count as recent, so it can't put off checks until the clock catches
  // up.
  if (checked_ >= 1 && now - checked_ >= 0 && now - checked_ < kCheckEverySeconds) return;
  if (services_.clock->Steady() < nextCheckAt_) return;
  HttpsClient* client = client_.get();
  const std::string host = host_;
  lock.unlock();
  std::string body;
  std::string version;
  const bool fetched = client->Get(host, kVersionPath, kVersionCap, body);
  const bool parsed = fetched && ParseLatestFromJson(body, version);
  lock.lock();
  if (stop_) return;
  if (!parsed) {
    GW_LOG_INFO(Log(), "update check: %{public}s, retrying in 6 h",
                fetched ? "unrecognised response" : "request failed");
    nextCheckAt_ = services_.clock->Steady() + kRetry;
    return;
  }
  if (version != latest_) {
    GW_LOG_INFO(Log(), "update check: latest=%{public}s (this build %{public}s)", version.c_str(),
                kBuildVersion);
  }
  latest_ = version;
  checked_ = now;
  SaveLocked();
}

void UpdateCheck::DownloadLocked(Lock& lock) {
  if (!NewerThanThisBuild(latest_) || updatesDir_.empty()) return;
  if (!ready_.version.empty()) {
    Version latest, ready;
    // A finished download gives way only to a newer version: with 1.4.0 ready, a latest of 1.4.0
    // returns here and 1.5.0 goes on.
    if (!ParseStrictVersion(latest_, latest) || !ParseStrictVersion(ready_.version, ready) ||
        !IsNewer(latest, ready)) {
      return;
    }
  }
  if (services_.clock->Steady() < nextDownloadAt_) return;
  // Set before the attempt, so each way out below, success included, is followed by the same
  // delay.
  nextDownloadAt_ = services_.clock->Steady() + kRetry;

  const std::string seen = seen_;
  const std::string host = host_;
  HttpsClient* client = client_.get();
  const std::string manifestPath = std::string("/updates/") + UpdateLauncher::Platform() + ".json";
  lock.unlock();
  std::string manifestText;
  std::string signatureText;
  // The signature isn't asked for when the manifest request fails, and nothing in the manifest is
  // used until Check has returned Ok.
  if (!client->Get(host, manifestPath, kManifestCap, manifestText) ||
      !client->Get(host, manifestPath + ".sig", kSignatureCap, signatureText)) {
    GW_LOG_INFO(Log(), "update: manifest %{public}s not fetched, retrying in 6 h",
                manifestPath.c_str());
    lock.lock();
    return;
  }
  Version build;
  ParseBuildVersion(kBuildVersion, build);
  UpdateManifest manifest;
  const UpdateManifest::Verdict verdict =
      UpdateManifest::Check(manifestText, signatureText, UpdateLauncher::Platform(), build, seen,
                            UpdateManifest::Keys{services_.keys, services_.keyCount}, manifest);
  if (verdict != UpdateManifest::Verdict::Ok) {
    GW_LOG_INFO(Log(), "update: manifest rejected (%{public}s), keeping the Download button",
                UpdateManifest::VerdictName(verdict));
    lock.lock();
    return;
  }
  GW_LOG_INFO(Log(), "update: manifest ok, %{public}s %{public}s (%llu bytes)",
              manifest.version.c_str(), manifest.file.c_str(),
              static_cast<unsigned long long>(manifest.size));
  lock.lock();
  if (stop_) return;
  Version offered, accepted;
  ParseStrictVersion(manifest.version, offered);
  // seen_ only moves up: with 1.4.0 seen, an offer of 1.5.0 is stored, while 1.4.0 again causes no
  // write.
  if (seen_.empty() || !ParseStrictVersion(seen_, accepted) || IsNewer(offered, accepted)) {
    // Kept before the download, so that a later manifest for an older version is refused even
    // when this download fails.
    seen_ = manifest.version;
    SaveLocked();
  }
  lock.unlock();
  Ready prepared;
  const bool ok = FetchAndPrepare(manifest, prepared);
  lock.lock();
  // After a Stop the result isn't recorded, but the verified file stays in the folder, where a
  // later FetchAndPrepare can find it instead of downloading again.
  if (ok && !stop_) {
    ready_ = prepared;
    // Saved before the old files go: a crash in between leaves stray files, not a state file that
    // names deleted ones.
    SaveLocked();
    RemoveStaleFilesLocked(ready_);
    GW_LOG_INFO(Log(), "update: %{public}s is ready to install", ready_.version.c_str());
  }
}

// Runs on the worker without mutex_. A download is collected under a .part name and takes the
// target name only after its size and hash matched. out is filled at the very end, so a failure
// leaves it untouched.
bool UpdateCheck::FetchAndPrepare(const UpdateManifest& manifest, Ready& out) {
  // The worker's own copies: the members they come from change only while no worker runs.
  const fs::path dir = updatesDir_;
  HttpsClient* client = client_.get();
  std::error_code error;
  Paths::EnsurePrivateDir(dir, 2, "update");  // ".../Glasswing/updates": both the plug-in's own
  const fs::path target = dir / manifest.file;
  // The time gives a later try a new name, for example name.1700000000.part. GetToFile refuses a
  // path that exists, so a leftover part file would otherwise block the download.
  const fs::path part =
      target.string() + "." + std::to_string(services_.clock->UnixSeconds()) + ".part";

  if (FileMatches(target, manifest.size, manifest.sha256)) {
    GW_LOG_INFO(Log(), "update: %{public}s already downloaded", manifest.file.c_str());
  } else {
    // The manifest's size is the cap, so a longer body fails the request; GetToFile removes the
    // part file itself in that case.
    if (!client->GetToFile(host_, manifest.path, manifest.size, part)) {
      GW_LOG_INFO(Log(), "update: download of %{public}s failed, retrying in 6 h",
                  manifest.path.c_str());
      return false;
    }
    if (!FileMatches(part, manifest.size, manifest.sha256)) {
      GW_LOG_INFO(Log(), "update: %{public}s doesn't match its manifest (size or SHA-256), deleted",
                  manifest.file.c_str());
      unlink(part.c_str());
      return false;
    }
    if (rename(part.c_str(), target.c_str()) == 0) {
      GW_LOG_INFO(Log(), "update: downloaded %{public}s, SHA-256 ok", manifest.file.c_str());
    } else {
      unlink(part.c_str());
      if (!FileMatches(target, manifest.size, manifest.sha256)) {
        GW_LOG_INFO(Log(), "update: could not move the download into place");
        return false;
      }
    }
  }
  const std::string prepared = UpdateLauncher::Prepare(target, dir, workerLauncher_);
  if (prepared.empty()) {
    GW_LOG_INFO(Log(), "update: %{public}s failed the OS signature check, deleted",
                manifest.file.c_str());
    // Without this, the next try would find the same file matching its hash and fail on it again
    // without a download.
    unlink(target.c_str());
    return false;
  }
  out.version = manifest.version;
  out.file = manifest.file;
  out.size = manifest.size;
  out.sha256 = manifest.sha256;
  out.prepared = fs::path(prepared).filename().string();
  return true;
}

bool UpdateCheck::FileMatches(const fs::path& path, uint64_t size,
                              const std::array<uint8_t, 32>& sha256) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  // A wrong size is found without reading. The tests and the hash use one descriptor, so replacing
  // the path meanwhile can't mix two files.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<uint64_t>(info.st_size) != size) {
    close(fd);
    return false;
  }
  Sha256 hash;
  std::vector<uint8_t> buffer(kHashChunk);
  uint64_t total = 0;
  for (;;) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return false;
    }
    if (n == 0) break;
    hash.Update(buffer.data(), static_cast<size_t>(n));
    total += static_cast<uint64_t>(n);
  }
  close(fd);
  // A file that grew or shrank while being read is caught by the byte count.
  return total == size && hash.Finish() == sha256;
}

// ---- the updates folder and the state file ----

void UpdateCheck::RemoveStaleFilesLocked(const Ready& keep) {
  if (updatesDir_.empty()) return;
  std::error_code error;
  std::vector<std::string> stale;
  for (fs::directory_iterator it(updatesDir_, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    // Part files and names starting with mnt- stay whatever keep says; with an empty keep the rest
    // goes. The size test means the bare name .part isn't spared, while a.part with its 6
    // characters is.
    const bool kept = (!keep.file.empty() && name == keep.file) ||
                      (!keep.prepared.empty() && name == keep.prepared) ||
                      (name.size() >= 6 && EndsWith(name, ".part")) || name.rfind("mnt-", 0) == 0;
    if (!kept) stale.push_back(name);
  }
  // Each entry is removed within the folder; links are removed, never followed.
  for (const std::string& name : stale) RemoveEntryWithin(updatesDir_, name);
}

void UpdateCheck::DropReadyLocked(const char* reason) {
  GW_LOG_INFO(Log(), "update: %{public}s dropped (%{public}s), back to the Download button",
              ready_.version.c_str(), reason);
  ready_ = Ready{};
  nextDownloadAt_ = services_.clock->Steady() + kRetry;
  SaveLocked();
  RemoveStaleFilesLocked(ready_);
}

void UpdateCheck::SaveLocked() {
  if (statePath_.empty()) return;
  Paths::EnsurePrivateDir(statePath_.parent_path(), 1, "update");
  std::ostringstream text;
  text << "checked=" << checked_ << "\n";
  if (!latest_.empty()) text << "latest=" << latest_ << "\n";
  if (!seen_.empty()) text << "seen=" << seen_ << "\n";
  if (!ready_.version.empty()) {
    text << "ready=" << ready_.version << " " << ready_.size << " "
         << ToHex(ready_.sha256.data(), ready_.sha256.size()) << " " << ready_.file << "\n";
    text << "prepared=" << ready_.prepared << "\n";
  }
  // On failure the old state file stays as it was; the next save tries again.
  FileReplace::Write(statePath_, text.str(), 0600);
}

void UpdateCheck::LoadLocked() {
  // Cleared first, so a missing state file leaves empty values, not those of an earlier Start.
  latest_.clear();
  checked_ = 0;
  seen_.clear();
  ready_ = Ready{};
  if (statePath_.empty()) return;
  const int fd = open(statePath_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || text.size() + static_cast<size_t>(n) > kMaxStateBytes) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  Ready ready;
  bool haveReady = false;
  std::string prepared;
  bool havePrepared = false;
  std::istringstream lines(text);
  std::string line;
  // Lines that fail their test or have an unknown key are skipped one by one, and the rest still
  // count; of two valid lines with the same key, the later wins.
  while (std::getline(lines, line)) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    Version version;
    // 18 digits at most keep stoll in range: the largest signed 64-bit value has 19.
    if (key == "checked" && AllDigits(value, 1, 18)) {
      checked_ = std::stoll(value);
    } else if (key == "latest" && ParseStrictVersion(value, version)) {
      latest_ = value;
    } else if (key == "seen" && ParseStrictVersion(value, version)) {
      seen_ = value;
    } else if (key == "ready" && ParseReadyLine(value, ready)) {
      haveReady = true;
    } else if (key == "prepared" && ValidPrepared(value)) {
      prepared = value;
      havePrepared = true;
    }
  }
  if (haveReady && havePrepared) {
    ready_ = ready;
    ready_.prepared = prepared;
  }
}

// ---- status and launch ----

bool UpdateCheck::LaunchStillHoldsLocked() const {
  // For kLaunchGrace after a launch the installer counts as open even if it isn't found running
  // yet.
  return services_.clock->Steady() - launchedAt_ < kLaunchGrace ||
         UpdateLauncher::InstallerRunning(services_.launcher);
}

UpdateCheck::Status UpdateCheck::GetStatus() const {
  Lock lock(mutex_);
  Status status;
  // A finished download wins over latest_, even if latest_ is newer, since it can be installed
  // now.
  if (!ready_.version.empty()) {
    status.version = ready_.version;
    status.ready = true;
  } else if (NewerThanThisBuild(latest_)) {
    status.version = latest_;
  }
  if (launched_) {
    if (LaunchStillHoldsLocked()) {
      status.launched = true;
    } else {
      // No timer watches the installer: the flag is cleared by whichever of GetStatus and
      // UpdateNow looks first after it has gone.
      launched_ = false;
      GW_LOG_INFO(Log(), "update: the installer closed without updating; it can be started again");
    }
  }
  return status;
}

bool UpdateCheck::UpdateNow() {
  Lock lock(mutex_);
  if (ready_.version.empty()) return false;
  if (launched_) {
    if (LaunchStillHoldsLocked()) return false;
    launched_ = false;
    GW_LOG_INFO(Log(), "update: the installer closed without updating; it can be started again");
  }
  const Ready ready = ready_;
  const fs::path app = updatesDir_ / ready.prepared;
  lock.unlock();
  GW_LOG_INFO(Log(), "update: starting the installer for %{public}s now", ready.version.c_str());
  const bool started = UpdateLauncher::Launch(
      app, UpdateLauncher::Expected{ready.size, ready.sha256}, services_.launcher);
  lock.lock();
  if (started) {
    launched_ = true;
    launchedAt_ = services_.clock->Steady();
  } else if (ready_.version == ready.version) {
    // Dropped only if ready_ still holds the version that failed; a newer one put there by the
    // worker meanwhile is kept.
    DropReadyLocked("installer failed its re-check or didn't start");
  }
  return started;
}

}  // namespace Glasswing
