// The bridge client against modules loaded into this process: bridges under the names it looks
// for, and look-alikes it must pass over.
#include "transmit/BridgeClient.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "bridge/LoadedImage.h"

namespace Glasswing {
namespace {

// One of the fake bridge modules, loaded by the test.
class FakeBridge {
 public:
  explicit FakeBridge(const char* path)
      : path_(path), handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
    if (!handle_) return;
    set_ = reinterpret_cast<void (*)(int, uint32_t, int32_t)>(dlsym(handle_, "gw_fake_bridge_set"));
    calls_ = reinterpret_cast<int (*)(int32_t*)>(dlsym(handle_, "gw_fake_bridge_calls"));
  }
  ~FakeBridge() { Close(); }
  bool Loaded() const { return handle_ && set_ && calls_; }
  void Set(bool installed, uint32_t version, int32_t answer) {
    set_(installed ? 1 : 0, version, answer);
  }
  int Calls(int32_t* lastOp = nullptr) const { return calls_(lastOp); }
  void Close() {
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
  }
  // Still mapped in the process (whoever holds it open).
  bool StillLoaded() const {
    void* h = dlopen(path_.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
  }

 private:
  std::string path_;
  void* handle_;
  void (*set_)(int, uint32_t, int32_t) = nullptr;
  int (*calls_)(int32_t*) = nullptr;
};

TEST(LoadedImage, TheLeafNameIsTheTextAfterTheLastSlash) {
  struct Case {
    const char* path;
    const char* leaf;
  };
  const Case cases[] = {{"/a/b/GlasswingCtrl", "GlasswingCtrl"},
                        {"GlasswingCtrl", "GlasswingCtrl"},
                        {"/a/GlasswingCtrl/", ""},
                        {"/a/GlasswingCtrl/Bridge", "Bridge"},
                        {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(ImageLeafName(c.path), c.leaf) << c.path;
}

TEST(BridgeClient, TheExpectedImageDependsOnTheHost) {
  EXPECT_STREQ(BridgeClient::ImageNameFor(HostInfo::AfterEffects), "GlasswingAE");
  for (HostInfo::HostApp host : {HostInfo::Premiere, HostInfo::MediaEncoder, HostInfo::UnknownHost,
                                 static_cast<HostInfo::HostApp>(7)}) {
    EXPECT_STREQ(BridgeClient::ImageNameFor(host), "GlasswingCtrl") << host;
  }
}

// Look-alike names never match; the bridge loaded later under the exact name is found then, and
// its image stays mapped once the client holds its getter, whoever else lets go of it.
TEST(BridgeClient, FindsOnlyTheExactNameEvenWhenItIsLoadedLaterAndKeepsItMapped) {
  FakeBridge suffix(GW_FAKE_BRIDGE_SUFFIX), prefix(GW_FAKE_BRIDGE_PREFIX), so(GW_FAKE_BRIDGE_SO),
      dir(GW_FAKE_BRIDGE_DIR), ae(GW_FAKE_BRIDGE_AE);
  for (FakeBridge* f : {&suffix, &prefix, &so, &dir, &ae}) ASSERT_TRUE(f->Loaded()) << dlerror();
  void* already = dlopen(GW_FAKE_BRIDGE_EXACT, RTLD_NOW | RTLD_NOLOAD);
  if (already) {
    dlclose(already);
    GTEST_SKIP() << "the exact bridge is loaded already (run this case in a process of its own)";
  }
  BridgeClient client(GW_CTRL_IMAGE_NAME);
  EXPECT_FALSE(client.TryDispatch(GWCtrlOpcode_StepForward));
  for (FakeBridge* f : {&suffix, &prefix, &so, &dir, &ae}) EXPECT_EQ(f->Calls(), 0);

  {
    FakeBridge exact(GW_FAKE_BRIDGE_EXACT);
    ASSERT_TRUE(exact.Loaded()) << dlerror();
    EXPECT_TRUE(client.TryDispatch(GWCtrlOpcode_GotoEnd));
    int32_t last = -1;
    EXPECT_EQ(exact.Calls(&last), 1);
    EXPECT_EQ(last, GWCtrlOpcode_GotoEnd);
    exact.Close();
    EXPECT_TRUE(exact.StillLoaded());
  }
  // The kept getter still works: the image never went away under it.
  EXPECT_TRUE(client.TryDispatch(GWCtrlOpcode_StepBack));
  for (FakeBridge* f : {&suffix, &prefix, &so, &dir, &ae}) EXPECT_EQ(f->Calls(), 0);

  // The After Effects client finds its own image only.
  BridgeClient aeClient(GW_AE_IMAGE_NAME);
  EXPECT_TRUE(aeClient.TryDispatch(GWCtrlOpcode_PlayPause));
  EXPECT_EQ(ae.Calls(), 1);
}

TEST(BridgeClient, ARecordThatIsNotReadyOrRefusesMeansFallBack) {
  FakeBridge exact(GW_FAKE_BRIDGE_EXACT);
  ASSERT_TRUE(exact.Loaded()) << dlerror();
  BridgeClient client(GW_CTRL_IMAGE_NAME);
  struct Case {
    bool installed;
    uint32_t version;
    int32_t answer;
    bool carried;
    bool called;
  };
  const Case cases[] = {
      {true, 1, GW_CTRL_DONE, true, true},
      {false, 1, GW_CTRL_DONE, false, false},  // dispatch null: not ready
      {true, 2, GW_CTRL_DONE, false, false},   // another version of the record
      {true, 0, GW_CTRL_DONE, false, false},
      {true, 1, GW_CTRL_UNAVAILABLE, false, true},
      {true, 1, GW_CTRL_HOST_CALL_FAILED, false, true},
      {true, 1, 0x100, false, true},  // the whole 32-bit result counts
  };
  for (const Case& c : cases) {
    exact.Set(c.installed, c.version, c.answer);
    const int before = exact.Calls();
    EXPECT_EQ(client.TryDispatch(GWCtrlOpcode_ShuttleRight), c.carried)
        << c.installed << " " << c.version << " " << c.answer;
    EXPECT_EQ(exact.Calls() - before, c.called ? 1 : 0);
  }
  exact.Set(true, 1, GW_CTRL_DONE);
}

TEST(BridgeClient, FindersOnSeveralThreadsAtOnceAgree) {
  FakeBridge exact(GW_FAKE_BRIDGE_EXACT);
  ASSERT_TRUE(exact.Loaded()) << dlerror();
  exact.Set(true, 1, GW_CTRL_DONE);
  BridgeClient client(GW_CTRL_IMAGE_NAME);
  const int before = exact.Calls();
  std::atomic<int> carried{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) carried += client.TryDispatch(GWCtrlOpcode_StepForward);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(carried.load(), 200);
  EXPECT_EQ(exact.Calls() - before, 200);
}

}  // namespace
}  // namespace Glasswing
