#include "PageScheme.h"

#include <gtest/gtest.h>

#include "TempFolder.h"

namespace Glasswing::Installer {
namespace {

using Testing::TempFolder;

// Keeps what the scheme answered. Respond and Fail share one counter, so answers == 1 proves that
// the request was answered exactly once, by either route. A failed value of 0 means that Fail was
// not called with an error.
class RecordingTask final : public WebKit::IUrlSchemeTask {
 public:
  explicit RecordingTask(std::string url) : url_(std::move(url)) {}
  std::string Url() const override { return url_; }
  void Respond(const WebKit::SchemeResponse& response) override {
    ++answers;
    this->response = response;
  }
  void Fail(int error) override {
    ++answers;
    failed = error;
  }
  int answers = 0;
  int failed = 0;
  WebKit::SchemeResponse response;

 private:
  std::string url_;
};

class PageSchemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.Write("Resources/ui/index.html", "<html>page</html>");
    temp_.Write("Resources/ui/img/Logo.PNG", "png-bytes");
    // The length is given because a plain C string would end at the zero byte; the body must
    // arrive as all three bytes.
    temp_.Write("Resources/ui/data.bin", std::string("a\0b", 3));
    temp_.Write("Resources/ui/a b.css", "body{}");
    temp_.Write("Resources/secret.txt", "outside");
    // The folder name begins with "ui" too, so a check that only compared the start of the path
    // text would let this file through.
    temp_.Write("Resources/ui-other/x.html", "sibling");
    // This link sits inside the folder but leads out of it and must be refused, while alias.html
    // below leads to a file inside and must be served. The check therefore has to look at the
    // resolved target.
    std::filesystem::create_symlink(temp_.path() / "Resources/secret.txt",
                                    temp_.path() / "Resources/ui/leak.html");
    std::filesystem::create_symlink("index.html", temp_.path() / "Resources/ui/alias.html");
  }
  std::filesystem::path Root() const { return temp_.path() / "Resources/ui"; }
  TempFolder temp_;
};

TEST_F(PageSchemeTest, ServesFilesInsideTheFolderWithTheirTypes) {
  PageScheme scheme(Root());
  struct Case {
    const char* url;
    const char* type;
    std::string body;
  };
  // Query and fragment play no part in finding the file, escapes are decoded, and ".." is allowed
  // as long as the result stays inside: img/../index.html is index.html.
  const Case cases[] = {
      {"setup://app/index.html", "text/html", "<html>page</html>"},
      {"setup://app/index.html?x=1#top", "text/html", "<html>page</html>"},
      {"setup://app/img/Logo.PNG", "image/png", "png-bytes"},
      {"setup://app/data.bin", "application/octet-stream", std::string("a\0b", 3)},
      {"setup://app/a%20b.css", "text/css", "body{}"},
      {"setup://app/img/../index.html", "text/html", "<html>page</html>"},
      {"setup://app/./index.html", "text/html", "<html>page</html>"},
      {"setup://app//index.html", "text/html", "<html>page</html>"},
      {"setup://app/alias.html", "text/html", "<html>page</html>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    RecordingTask task(c.url);
    scheme.StartTask(task);
    // Read straight after StartTask, so the scheme has to answer before that call returns.
    ASSERT_EQ(task.answers, 1);
    ASSERT_EQ(task.failed, 0);
    EXPECT_EQ(task.response.status, 200);
    // Stops the test before the headers are indexed if there are not two of them.
    ASSERT_EQ(task.response.headers.size(), 2u);
    EXPECT_EQ(task.response.headers[0].first, "Content-Type");
    EXPECT_EQ(task.response.headers[0].second, c.type);
    EXPECT_EQ(task.response.headers[1].first, "Content-Length");
    EXPECT_EQ(task.response.headers[1].second, std::to_string(c.body.size()));
    EXPECT_EQ(task.response.body, c.body);
  }
}

TEST_F(PageSchemeTest, RefusesEverythingOutsideTheFolderOrWithAnotherHost) {
  PageScheme scheme(Root());
  struct Case {
    const char* url;
    int error;
  };
  // A wrong scheme or anything but exactly "app" as the authority, including a port, user or upper
  // case, is a bad URL. Once that part is right, a path problem is reported as a missing file,
  // even when the file exists outside the folder.
  const int kBad = WebKit::kUrlErrorBadUrl;
  const int kMissing = WebKit::kUrlErrorFileDoesNotExist;
  // Escaped dots and slashes must be decoded before the folder check: ..%2fsecret.txt is
  // ../secret.txt. A decoded %00 would cut a C path short at index.html, and in //etc/passwd the
  // rest of the path could be taken as absolute and replace the folder when joined.
  const Case cases[] = {
      {"setup://other/index.html", kBad},
      {"setup://APP/index.html", kBad},
      {"setup://app:80/index.html", kBad},
      {"setup://user@app/index.html", kBad},
      {"setup:///index.html", kBad},
      {"https://app/index.html", kBad},
      {"", kBad},
      {"setup://app", kMissing},
      {"setup://app/", kMissing},
      {"setup://app/../secret.txt", kMissing},
      {"setup://app/img/../../secret.txt", kMissing},
      {"setup://app/%2e%2e/secret.txt", kMissing},
      {"setup://app/%2e%2e%2fsecret.txt", kMissing},
      {"setup://app/..%2fsecret.txt", kMissing},
      {"setup://app/..%2Fui-other/x.html", kMissing},
      {"setup://app/%2E%2E%2F%2E%2E%2Fetc%2Fpasswd", kMissing},
      {"setup://app/index.html%00.png", kMissing},
      {"setup://app/%00", kMissing},
      {"setup://app/index%zz.html", kMissing},
      {"setup://app/index.html%2", kMissing},
      {"setup://app//etc/passwd", kMissing},
      {"setup://app/leak.html", kMissing},
      {"setup://app/img", kMissing},
      {"setup://app/missing.html", kMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    RecordingTask task(c.url);
    scheme.StartTask(task);
    ASSERT_EQ(task.answers, 1);
    EXPECT_EQ(task.failed, c.error);
    EXPECT_TRUE(task.response.body.empty());
  }
}

TEST_F(PageSchemeTest, ReadsTheFileAgainOnEveryRequest) {
  PageScheme scheme(Root());
  EXPECT_EQ(scheme.Serve("setup://app/index.html").data, "<html>page</html>");
  temp_.Write("Resources/ui/index.html", "<html>changed</html>");
  // Fails if the scheme keeps the contents from the first request.
  EXPECT_EQ(scheme.Serve("setup://app/index.html").data, "<html>changed</html>");
}

TEST(PageSchemeTypes, ContentTypeByLowerCaseExtension) {
  // Only the last extension counts, so a.html.txt is not HTML. Extensions outside the table, and
  // names without one, get the general binary type.
  const std::pair<const char*, const char*> cases[] = {
      {"a.html", "text/html"},
      {"a.HTML", "text/html"},
      {"a.css", "text/css"},
      {"a.js", "text/javascript"},
      {"a.PNG", "image/png"},
      {"a.svg", "image/svg+xml"},
      {"a.webp", "image/webp"},
      {"a.json", "application/octet-stream"},
      {"noext", "application/octet-stream"},
      {"a.html.txt", "application/octet-stream"},
  };
  for (const auto& [file, type] : cases) EXPECT_EQ(PageScheme::ContentType(file), type) << file;
}

}  // namespace
}  // namespace Glasswing::Installer
