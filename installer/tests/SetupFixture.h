// Setup over the fake platform: a private log, a fake application with a manual main queue, a
// fake web view, workspace and machine, and background tasks that run when the test says so.
#pragma once

#include <gtest/gtest.h>

#include "FakePlatform.h"
#include "Setup.h"
#include "TempFolder.h"

namespace Glasswing::Installer::Testing {

using SetupApp = Setup;  // inside a fixture, Setup names the test's own SetUp guard

class FakeMenu final : public WebKit::IContextMenu {
 public:
  size_t ItemCount() const override { return items; }
  void RemoveAllItems() override { items = 0; }
  size_t items = 4;
};

class SetupFixture : public ::testing::Test {
 protected:
  // The messages the page got, and their types.
  std::vector<Json> Messages() const { return web_->Messages(); }
  std::vector<std::string> Types() const { return web_->Types(); }
  void RunBackground() {
    auto tasks = std::move(background_);
    background_.clear();
    for (auto& task : tasks) task();
  }

 protected:
  std::shared_ptr<SetupApp> Make(Options options) {
    options.logURL = temp_.path() / "Logs" / "Setup.log";
    services_.app = &app_;
    services_.mainQueue = &app_;
    services_.workspace = &workspace_;
    services_.system = systemOverride_ != nullptr ? systemOverride_ : &system_;
    services_.log = &log_;
    services_.makeWebView = [this](const WebKit::Configuration& configuration, int w, int h) {
      size_ = {w, h};
      auto view = std::make_unique<FakeWebView>(configuration);
      web_ = view.get();
      return view;
    };
    services_.resources = temp_.path() / "Resources";
    services_.version = "1.4.0";
    services_.linkHost = "glasswing.example";
    services_.background = [this](std::function<void()> task) {
      background_.push_back(std::move(task));
    };
    auto setup = std::make_shared<SetupApp>(options, services_);
    app_.delegate = setup.get();
    return setup;
  }

  std::shared_ptr<SetupApp> Launch(Options options = {}) {
    auto setup = Make(options);
    setup->ApplicationDidFinishLaunching();
    return setup;
  }

  void FromPage(SetupApp& setup, const std::string& body, bool mainFrame = true,
                const std::string& protocol = "setup") {
    setup.DidReceiveScriptMessage({mainFrame, protocol, body});
  }

  std::string LogText() {
    log_.Flush();
    return TempFolder::Read(temp_.path() / "Logs" / "Setup.log");
  }

  TempFolder temp_;
  LogFile log_{[] { return std::chrono::system_clock::from_time_t(0); }, "TestOS"};
  FakeApp app_;
  FakeWorkspace workspace_;
  FakeSystem system_;
  SetupServices services_;
  FakeWebView* web_ = nullptr;
  std::pair<int, int> size_;
  std::vector<std::function<void()>> background_;
  ISystem* systemOverride_ = nullptr;  // a real machine side in place of system_
};

}  // namespace Glasswing::Installer::Testing
