// UpdateCheck: keeps the plug-in up to date without getting in the host's way.
//
// A worker thread asks the update server once a day which version is current, fetches and
// checks the signed manifest of a newer version, downloads the installer image, checks its size
// and SHA-256, and has the launcher check and unpack the installer. The result, a "ready" update,
// survives restarts in the state file "update-check.txt". Windows and the phone's update request
// read the state with GetStatus; "Update now" goes through UpdateNow.
//
// Threads: the worker (Run); the host's start-up and shut-down threads (Start, Stop); the main
// thread (UpdateNow, GetStatus from window timers); control reader threads (GetStatus). One mutex
// guards every member; it is released around every network request, around hashing, around
// download + prepare and around Launch, and the worker re-checks stop and what it copied after
// each release. The HTTPS client is used by the worker without the mutex; Stop cancels it from
// its own thread. Stop always joins the worker: every blocking step of the worker is cancellable
// (the client's Cancel, the launcher's cancel flag), so the join is bounded.
//
// The version rules are pure functions: the strict X.Y.Z reader for versions from the update
// server, the looser reader for this build's own version, Semantic Versioning 2.0.0 precedence,
// and the server's "latest" answer. No I/O, no global state, never throw; failure is a false
// result and leaves the output unchanged.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "update/HttpsClient.h"
#include "update/UpdateLauncher.h"

namespace Glasswing {

struct UpdateManifest;

// Time as the update checker sees it; tests give their own.
class UpdateClock {
 public:
  using SteadyPoint = std::chrono::steady_clock::time_point;
  virtual ~UpdateClock() = default;
  virtual int64_t UnixSeconds() const = 0;
  virtual SteadyPoint Steady() const = 0;
  // Waits, with lock held on entry and on return, until Steady() reaches deadline or stopped()
  // is true. cv is notified whenever stopped() may have changed.
  virtual void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                         SteadyPoint deadline, const std::function<bool()>& stopped) = 0;
  // The system clocks. Never destroyed.
  static UpdateClock& System();
};

class UpdateCheck {
 public:
  struct Version {
    int32_t major = 0;
    int32_t minor = 0;
    int32_t patch = 0;
    std::string prerelease;  // empty for a release; build metadata is never kept
  };

  // The prepared update; "ready" when version is non-empty.
  struct Ready {
    std::string version;
    std::string file;      // the image's file name in the updates folder
    std::string prepared;  // the installer's name in the updates folder
    uint64_t size = 0;
    std::array<uint8_t, 32> sha256{};
  };

  struct Status {
    std::string version;
    bool ready = false;
    bool launched = false;
  };

  // What the checker uses from outside. Defaults(): libcurl client, the build's server host
  // (GW_UPDATE_HOST), keys (GW_UPDATE_KEYS), launcher environment and the system clocks. With no
  // host configured the checker never starts its worker.
  struct Services {
    std::function<std::unique_ptr<HttpsClient>()> makeClient;
    std::string host;
    const std::array<uint8_t, 32>* keys = nullptr;
    size_t keyCount = 0;
    UpdateClock* clock = nullptr;
    UpdateLauncher::Environment launcher;
    static Services Defaults();
  };

  static constexpr auto kFirstPass = std::chrono::seconds(60);
  static constexpr auto kPass = std::chrono::hours(1);
  static constexpr auto kRetry = std::chrono::hours(6);
  static constexpr int64_t kCheckEverySeconds = 86400;
  static constexpr auto kLaunchGrace = std::chrono::seconds(10);
  static constexpr auto kStopLogAfter = std::chrono::milliseconds(2000);

  // The process-wide checker with the default services; created on first use, never destroyed.
  static UpdateCheck& Shared();

  explicit UpdateCheck(Services services);
  ~UpdateCheck();  // Stop()
  UpdateCheck(const UpdateCheck&) = delete;
  UpdateCheck& operator=(const UpdateCheck&) = delete;

  // Loads the state and starts the worker; nothing when a worker runs.
  void Start(const std::filesystem::path& statePath, const std::filesystem::path& updatesDir);
  // Stops the worker: cancels its request or tool and joins it.
  void Stop();
  Status GetStatus() const;
  // Starts the ready installer; true when it was started.
  bool UpdateNow();

  // Exactly X.Y.Z, each part 1 to 4 ASCII digits (leading zeros allowed), nothing else.
  static bool ParseStrictVersion(const std::string& text, Version& out);
  // X, X.Y or X.Y.Z (missing parts are 0), optionally "-" and a pre-release of 1 to 64
  // characters (dot-separated non-empty pieces of letters, digits and hyphens); "+" and all
  // after it dropped.
  static bool ParseBuildVersion(const std::string& text, Version& out);
  // True when a has strictly higher precedence than b (Semantic Versioning 2.0.0, section 11).
  static bool IsNewer(const Version& a, const Version& b);
  // True when text is a strict version newer than this build (kBuildVersion).
  static bool NewerThanThisBuild(const std::string& text);
  // The update server's answer: one JSON object whose string "latest" is a strict version.
  static bool ParseLatestFromJson(const std::string& body, std::string& out);

  // True when the file has this size and SHA-256 (read without following a symbolic link).
  static bool FileMatches(const std::filesystem::path& path, uint64_t size,
                          const std::array<uint8_t, 32>& sha256);

 private:
  using Lock = std::unique_lock<std::mutex>;

  void Run();
  void WaitLocked(Lock& lock, std::chrono::steady_clock::duration duration);
  void VerifyStoredReadyLocked(Lock& lock);
  void CheckLatestLocked(Lock& lock);
  void DownloadLocked(Lock& lock);
  bool FetchAndPrepare(const UpdateManifest& manifest, Ready& out);
  void RemoveStaleFilesLocked(const Ready& keep);
  void DropReadyLocked(const char* reason);
  void SaveLocked();
  void LoadLocked();
  bool LaunchStillHoldsLocked() const;

  const Services services_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::thread worker_;
  std::unique_ptr<HttpsClient> client_;
  bool stop_ = false;
  bool busy_ = false;
  std::filesystem::path statePath_;
  std::filesystem::path updatesDir_;
  std::string host_;
  std::string latest_;
  int64_t checked_ = 0;
  UpdateClock::SteadyPoint nextCheckAt_{};
  UpdateClock::SteadyPoint nextDownloadAt_{};
  std::string seen_;
  Ready ready_;
  mutable bool launched_ = false;
  UpdateClock::SteadyPoint launchedAt_{};
  // Set by Stop: kills a tool the worker's Prepare runs. Cleared by Start.
  std::atomic<bool> cancelTools_{false};
  UpdateLauncher::Environment workerLauncher_;  // services_.launcher with cancelTools_
};

}  // namespace Glasswing
