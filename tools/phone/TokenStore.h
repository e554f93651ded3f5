// The phone's memory of a pairing: its own id and the session token the computer gave it, in a
// small text file of its own:
//
//   glasswing-phone 1
//   id <the phone's id, 1-64 printable bytes without blanks>
//   token <64 lower-case hex characters>
//
// The token is a secret (it keys the hello proof), so the file is written with mode 0600, first to
// a ".tmp" sibling that then replaces the file by rename. Nothing here logs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace Glasswing::Phone {

struct PhoneCredentials {
  std::string id;
  std::string token;
};

bool IsValidPhoneId(const std::string& id);
bool IsValidSessionToken(const std::string& token);

class TokenStore {
 public:
  explicit TokenStore(std::filesystem::path path) : path_(std::move(path)) {}

  const std::filesystem::path& Path() const { return path_; }

  // nullopt when the file is missing or not exactly in the format above.
  std::optional<PhoneCredentials> Load() const;
  // False (the old file left as it was) when the values are invalid or the write fails.
  bool Save(const PhoneCredentials& credentials) const;
  // Removes the file; true when it is gone afterwards.
  bool Forget() const;

 private:
  std::filesystem::path path_;
};

}  // namespace Glasswing::Phone
