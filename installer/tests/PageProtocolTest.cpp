/*
 * Checks both directions of the JSON traffic between the page and Setup. Incoming bodies go
 * through AcceptPageMessage, which gives either a typed message or nothing, depending on the
 * sender, the size and shape of the JSON and its "type". Outgoing messages are built by the
 * message functions and turned by PageScript into one JavaScript call, which is compared as text.
 * A message that cannot be written as JSON gives no script at all.
 */
#include "PageProtocol.h"

#include <gtest/gtest.h>

namespace Glasswing::Installer {
namespace {

// Wraps a body in sender values that pass the checks (main frame, "setup" origin), so a test using
// it depends on the body alone.
WebKit::ScriptMessage FromPage(const std::string& body) { return {true, "setup", body}; }

TEST(PageProtocol, AcceptsEveryMessageOfTheTable) {
  struct Case {
    const char* body;
    PageMessageType type;
    std::vector<std::string> hosts;
    std::optional<std::string> url;
    std::optional<std::string> host;
  };
  // A member that is missing or has the wrong type is left out, and the message is still accepted.
  // In a list only the strings are kept: [1,"pr:25.0",null,{"id":"x"},"bad"] gives "pr:25.0" and
  // "bad", so the form of a host id is not checked at this stage. Unknown members such as "extra"
  // are ignored.
  const Case cases[] = {
      {R"({"type":"ready"})", PageMessageType::Ready, {}, {}, {}},
      {R"({"type":"install","hosts":["pr:25.0","ae:24.6"]})",
       PageMessageType::Install,
       {"pr:25.0", "ae:24.6"},
       {},
       {}},
      {R"({"type":"install"})", PageMessageType::Install, {}, {}, {}},
      {R"({"type":"install","hosts":"pr:25.0"})", PageMessageType::Install, {}, {}, {}},
      {R"({"type":"install","hosts":[1,"pr:25.0",null,{"id":"x"},"bad"]})",
       PageMessageType::Install,
       {"pr:25.0", "bad"},
       {},
       {}},
      {R"({"type":"closeApp"})", PageMessageType::CloseApp, {}, {}, {}},
      {R"({"type":"openLink","url":"https://a.example/"})",
       PageMessageType::OpenLink,
       {},
       "https://a.example/",
       {}},
      {R"({"type":"openLink"})", PageMessageType::OpenLink, {}, {}, {}},
      {R"({"type":"openLink","url":7})", PageMessageType::OpenLink, {}, {}, {}},
      {R"({"type":"openLog","extra":true})", PageMessageType::OpenLog, {}, {}, {}},
      {R"({"type":"launch","host":"ae:24.6"})", PageMessageType::Launch, {}, {}, "ae:24.6"},
      {R"({"type":"launch","host":["ae:24.6"]})", PageMessageType::Launch, {}, {}, {}},
      {R"({"type":"close"})", PageMessageType::Close, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::optional<PageMessage> message = AcceptPageMessage(FromPage(c.body));
    // Must be an ASSERT, because the lines below dereference the optional.
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->type, c.type);
    EXPECT_EQ(message->hosts, c.hosts);
    EXPECT_EQ(message->url, c.url);
    EXPECT_EQ(message->host, c.host);
  }
}

TEST(PageProtocol, DropsEveryMalformedOrForeignMessage) {
  // Forty nested arrays. The row using them has a valid type, and a list without strings would
  // otherwise just give no hosts, so it is the nesting that gets it refused.
  const std::string deep = std::string(40, '[') + std::string(40, ']');
  // The string alone fills the size limit, so the JSON around it takes the body over.
  const std::string oversized =
      R"({"type":"install","hosts":[")" + std::string(kMaxPageMessageBytes, 'a') + R"("]})";
  // The first three rows have a good body and a wrong sender. The rest come from the right sender
  // but are not a JSON object, lack a known string "type", or are too deep or too large. "Ready"
  // is refused because types are matched with their case.
  const WebKit::ScriptMessage cases[] = {
      {false, "setup", R"({"type":"ready"})"},  // an embedded frame
      {true, "https", R"({"type":"ready"})"},   // another origin
      {true, "", R"({"type":"ready"})"},
      {true, "setup", "null"},
      {true, "setup", R"("ready")"},
      {true, "setup", R"(["ready"])"},
      {true, "setup", "42"},
      {true, "setup", "{"},
      {true, "setup", ""},
      {true, "setup", R"({})"},
      {true, "setup", R"({"type":1})"},
      {true, "setup", R"({"type":null})"},
      {true, "setup", R"({"type":["ready"]})"},
      {true, "setup", R"({"type":"Ready"})"},
      {true, "setup", R"({"type":"uninstall"})"},
      {true, "setup", R"({"kind":"ready"})"},
      {true, "setup", R"({"type":"install","hosts":)" + deep + "}"},
      {true, "setup", oversized},
  };
  for (const WebKit::ScriptMessage& c : cases) {
    // Cut to 80 characters so that a failure does not print the whole oversized body.
    SCOPED_TRACE(c.bodyJson.substr(0, 80));
    EXPECT_FALSE(AcceptPageMessage(c).has_value());
  }
}

TEST(PageProtocol, ProgramMessagesHaveTheirMembersAndForms) {
  // The two flags are ready and enabled, in that order. The hosts have them set opposite ways, so
  // swapping them in HostObject would show up in the JSON.
  AdobeHost premiere{"pr:25.0", "Adobe Premiere Pro 2025", true, false};
  AdobeHost effects{"ae:24.6", "Adobe After Effects 2024", false, true};
  Json hosts = Json::array(
      {HostObject(premiere, "data:image/png;base64,AAAA"), HostObject(effects, std::nullopt)});
  struct Case {
    Json message;
    const char* json;
  };
  // The comparison is on text, so the order of members counts as well as their values. An absent
  // icon or enable result must appear as null and not be left out, and a whole fraction is written
  // as 1.0.
  const Case cases[] = {
      {HelloMessage("1.4.0", "update", hosts),
       R"({"type":"hello","version":"1.4.0","platform":"mac","mode":"update","hosts":[)"
       R"({"id":"pr:25.0","app":"premiere","name":"Adobe Premiere Pro 2025","ready":true,)"
       R"("enabled":false,"icon":"data:image/png;base64,AAAA"},)"
       R"({"id":"ae:24.6","app":"aftereffects","name":"Adobe After Effects 2024","ready":false,)"
       R"("enabled":true,"icon":null}]})"},
      {AppsMessage(Json::array()), R"({"type":"apps","running":[]})"},
      {AppsMessage(Json::array({AppObject("Adobe Premiere Pro", std::nullopt)})),
       R"({"type":"apps","running":[{"name":"Adobe Premiere Pro","icon":null}]})"},
      {ErrorMessage("cancelled", ""), R"({"type":"error","code":"cancelled","detail":""})"},
      {ProgressMessage(0.0225), R"({"type":"progress","fraction":0.0225})"},
      {ProgressMessage(1.0), R"({"type":"progress","fraction":1.0})"},
      {StepMessage("controlSurface"), R"({"type":"step","step":"controlSurface"})"},
      {DoneMessage(std::nullopt), R"({"type":"done","restartNeeded":false,"enable":null})"},
      {DoneMessage(EnableResult{2, "Not opened yet"}),
       R"({"type":"done","restartNeeded":false,"enable":{"code":2,"text":"Not opened yet"}})"},
  };
  for (const Case& c : cases) {
    std::optional<std::string> script = PageScript(c.message);
    ASSERT_TRUE(script.has_value());
    EXPECT_EQ(*script, std::string("window.setupProtocol.receive(") + c.json + ")");
  }
}

TEST(PageProtocol, AMessageThatCannotBeSerialisedIsNotSent) {
  // The byte 0xff never occurs in valid UTF-8, so the detail cannot become JSON text. PageScript
  // has to report that with an empty result and not an exception.
  EXPECT_FALSE(PageScript(ErrorMessage("failed", "bad byte \xff here")).has_value());
}

}  // namespace
}  // namespace Glasswing::Installer
