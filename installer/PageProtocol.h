// The messages between the installer's page and the program. Every message is one JSON object
// whose string member "type" names it. The page posts to the script-message handler "setup"; the
// program calls window.setupProtocol.receive(<message>) in the page's main frame.
//
// Acceptance of the page's messages, in order: from the main frame; from a frame whose protocol is
// "setup"; a body that is a JSON object no larger than kMaxPageMessageBytes and no deeper than
// kMaxPageMessageDepth; a string "type" the table knows. Anything else is dropped without a word.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "AdobeHost.h"
#include "webkit/WebView.h"

namespace Glasswing::Installer {

using Json = nlohmann::ordered_json;

// The page's largest message is an "install" with a few host ids; anything near this is not ours.
inline constexpr size_t kMaxPageMessageBytes = 64 * 1024;
inline constexpr int kMaxPageMessageDepth = 8;

enum class PageMessageType { Ready, Install, CloseApp, OpenLink, OpenLog, Launch, Close };

struct PageMessage {
  PageMessageType type = PageMessageType::Ready;
  std::vector<std::string> hosts;   // "install": the string elements of "hosts", in order
  std::optional<std::string> url;   // "openLink"
  std::optional<std::string> host;  // "launch"
};

std::optional<PageMessage> AcceptPageMessage(const WebKit::ScriptMessage& message);

// The script that hands message to the page, or none when it cannot be serialised.
std::optional<std::string> PageScript(const Json& message);

// The program's messages.
Json HostObject(const AdobeHost& host, const std::optional<std::string>& icon);
Json HelloMessage(const std::string& version, const std::string& mode, const Json& hosts);
Json AppObject(const std::string& name, const std::optional<std::string>& icon);
Json AppsMessage(const Json& running);
Json ErrorMessage(const std::string& code, const std::string& detail);
Json ProgressMessage(double fraction);
Json StepMessage(const std::string& step);
Json DoneMessage(const std::optional<EnableResult>& enable);

}  // namespace Glasswing::Installer
