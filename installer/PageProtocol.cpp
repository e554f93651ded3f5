/*
 * Checks what the page sends and builds what the program sends back. An incoming body passes cheap
 * tests on its origin, size and nesting before it is parsed, then its type is looked up in a table
 * and only the members that type uses are copied out. Outgoing messages are built as JSON objects
 * by small functions, and PageScript wraps one in the call that the page receives.
 */
#include "PageProtocol.h"

#include <utility>

namespace Glasswing::Installer {
namespace {

// Nesting depth of a JSON text (strings skipped), so that a hostile body is refused before it is
// parsed into a tree.
int JsonDepth(const std::string& text) {
  // For {"a":["[["]} the brace gives 1 and the bracket 2; the brackets inside the string are not
  // counted, so the result is 2.
  int depth = 0;
  int deepest = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        // Skips the character after a backslash, so an escaped quote does not end the string
        // early.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      deepest = std::max(deepest, ++depth);
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return deepest;
}

struct TypeName {
  const char* name;
  PageMessageType type;
};
constexpr TypeName kTypes[] = {
    {"ready", PageMessageType::Ready},       {"install", PageMessageType::Install},
    {"closeApp", PageMessageType::CloseApp}, {"openLink", PageMessageType::OpenLink},
    {"openLog", PageMessageType::OpenLog},   {"launch", PageMessageType::Launch},
    {"close", PageMessageType::Close},
};

// A missing key and a value of another type look the same to the caller: both give none.
std::optional<std::string> StringMember(const Json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Keeps the key in the message with a null value, so the page finds "icon" whether or not there is
// one.
Json OrNull(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

std::optional<PageMessage> AcceptPageMessage(const WebKit::ScriptMessage& message) {
  if (!message.mainFrame) return std::nullopt;
  if (message.originProtocol != "setup") return std::nullopt;
  // The size is tested before the depth scan, which bounds the text that JsonDepth has to walk.
  if (message.bodyJson.size() > kMaxPageMessageBytes) return std::nullopt;
  if (JsonDepth(message.bodyJson) > kMaxPageMessageDepth) return std::nullopt;
  // With exceptions off, a syntax error yields a discarded value, which is not an object and so is
  // dropped by the next test.
  Json body = Json::parse(message.bodyJson, nullptr, /*allow_exceptions=*/false);
  if (!body.is_object()) return std::nullopt;
  std::optional<std::string> type = StringMember(body, "type");
  if (!type) return std::nullopt;
  PageMessage out;
  bool known = false;
  for (const TypeName& entry : kTypes) {
    if (*type == entry.name) {
      out.type = entry.type;
      known = true;
    }
  }
  if (!known) return std::nullopt;
  switch (out.type) {
    case PageMessageType::Install:
      // A missing "hosts" or one that is not an array leaves the list empty, and the message is
      // still accepted. From ["a", 3, "b"] the list becomes a, b.
      if (auto it = body.find("hosts"); it != body.end() && it->is_array()) {
        for (const Json& element : *it) {
          if (element.is_string()) out.hosts.push_back(element.get<std::string>());
        }
      }
      break;
    case PageMessageType::OpenLink:
      // A missing url does not reject the message; the receiver must handle none, as it must for
      // the host of a "launch".
      out.url = StringMember(body, "url");
      break;
    case PageMessageType::Launch:
      out.host = StringMember(body, "host");
      break;
    default:
      break;
  }
  return out;
}

std::optional<std::string> PageScript(const Json& message) {
  std::string text;
  try {
    text = message.dump();  // compact; invalid UTF-8 throws and nothing is sent
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  // The JSON text goes in as a JavaScript expression, so the page receives an object and needs no
  // parsing of its own.
  return "window.setupProtocol.receive(" + text + ")";
}

Json HostObject(const AdobeHost& host, const std::optional<std::string>& icon) {
  return Json{{"id", host.id},       {"app", host.App()},       {"name", host.name},
              {"ready", host.ready}, {"enabled", host.enabled}, {"icon", OrNull(icon)}};
}

Json HelloMessage(const std::string& version, const std::string& mode, const Json& hosts) {
  return Json{{"type", "hello"},
              {"version", version},
              {"platform", "mac"},
              {"mode", mode},
              {"hosts", hosts}};
}

Json AppObject(const std::string& name, const std::optional<std::string>& icon) {
  return Json{{"name", name}, {"icon", OrNull(icon)}};
}

Json AppsMessage(const Json& running) { return Json{{"type", "apps"}, {"running", running}}; }

Json ErrorMessage(const std::string& code, const std::string& detail) {
  return Json{{"type", "error"}, {"code", code}, {"detail", detail}};
}

Json ProgressMessage(double fraction) { return Json{{"type", "progress"}, {"fraction", fraction}}; }

Json StepMessage(const std::string& step) { return Json{{"type", "step"}, {"step", step}}; }

Json DoneMessage(const std::optional<EnableResult>& enable) {
  // No result becomes null, which tells the page that no enable step ran; a result with a nonzero
  // code is still sent as an object.
  Json result = enable ? Json{{"code", enable->code}, {"text", enable->text}} : Json(nullptr);
  return Json{{"type", "done"}, {"restartNeeded", false}, {"enable", std::move(result)}};
}

}  // namespace Glasswing::Installer
