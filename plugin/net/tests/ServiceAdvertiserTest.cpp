// The advertiser's own logic over a small stand-in for the DNS-SD library (same function table as
// production), for the paths the real daemon cannot be made to take: policy refusal, pump errors,
// a socket that never becomes readable. The real library and daemon are exercised by
// net_dnssd_tests.
#include "net/ServiceAdvertiser.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/HostNetworkFlags.h"
#include "net/TxtRecord.h"
#include "oslog/OsLog.h"

namespace Glasswing {
namespace {

// The tests compare the whole result of ProbeHostNetworkFlags with this value, so an extra bit
// would fail them as well as a missing one.
constexpr uint8_t kLocalNetworkDenied = 0x08;

// State of the stand-in library. Its functions are plain C function pointers, so it lives in a
// global that each test's fixture resets.
struct FakeLibrary {
  // Shared by the test thread and the advertiser's pump. It is not recursive, so a test must let
  // go of it before calling Start, Stop or UpdateTxt, which end up in the functions below.
  std::mutex mutex;
  std::condition_variable changed;

  DNSServiceErrorType registerResult = kDNSServiceErr_NoError;
  DNSServiceErrorType updateResult = kDNSServiceErr_NoError;
  DNSServiceErrorType processResult = kDNSServiceErr_NoError;
  DNSServiceErrorType replyError = kDNSServiceErr_NoError;  // handed to the registration callback
  bool invalidSocket = false;
  int sockets[2] = {-1, -1};  // [0] is the library's socket; a byte written to [1] is one reply

  int registerCalls = 0;
  int updateCalls = 0;
  int processCalls = 0;
  int deallocCalls = 0;

  // The last DNSServiceRegister.
  DNSServiceFlags flags = 0xffff;
  // Starts nonzero, like flags, because a registration is expected to pass 0: an argument that was
  // never recorded cannot look correct.
  uint32_t interfaceIndex = 0xffff;
  std::optional<std::string> name;
  std::string regtype;
  bool domainNull = false;
  bool hostNull = false;
  uint16_t portNetworkOrder = 0;
  std::vector<uint8_t> txt;
  DNSServiceRegisterReply callback = nullptr;
  void* context = nullptr;

  // The last DNSServiceUpdateRecord.
  DNSRecordRef record = reinterpret_cast<DNSRecordRef>(1);
  // The same idea for updates: record starts non-null and these start at 0xffff, while the
  // expected values are null, 0 and 0.
  DNSServiceFlags updateFlags = 0xffff;
  std::vector<uint8_t> updateTxt;
  uint32_t ttl = 0xffff;
};

FakeLibrary* gFake = nullptr;
char gRefStorage;
const DNSServiceRef kFakeRef = reinterpret_cast<DNSServiceRef>(&gRefStorage);

// Records the arguments and returns the chosen result, with a null handle on failure. The callback
// is only stored; it runs later, from FakeProcess, once a test has written a reply byte.
DNSServiceErrorType FakeRegister(DNSServiceRef* ref, DNSServiceFlags flags, uint32_t interfaceIndex,
                                 const char* name, const char* regtype, const char* domain,
                                 const char* host, uint16_t port, uint16_t txtLen,
                                 const void* txtRecord, DNSServiceRegisterReply callback,
                                 void* context) {
  std::lock_guard<std::mutex> lock(gFake->mutex);
  ++gFake->registerCalls;
  gFake->flags = flags;
  gFake->interfaceIndex = interfaceIndex;
  // Null stays distinct from an empty string, because an advertiser given an empty name is
  // expected to pass null.
  gFake->name = name ? std::optional<std::string>(name) : std::nullopt;
  gFake->regtype = regtype ? regtype : "";
  gFake->domainNull = domain == nullptr;
  gFake->hostNull = host == nullptr;
  gFake->portNetworkOrder = port;
  const auto* bytes = static_cast<const uint8_t*>(txtRecord);
  gFake->txt.assign(bytes, bytes + (bytes ? txtLen : 0));
  gFake->callback = callback;
  gFake->context = context;
  *ref = gFake->registerResult == kDNSServiceErr_NoError ? kFakeRef : nullptr;
  return gFake->registerResult;
}

DNSServiceErrorType FakeUpdate(DNSServiceRef ref, DNSRecordRef record, DNSServiceFlags flags,
                               uint16_t rdlen, const void* rdata, uint32_t ttl) {
  std::lock_guard<std::mutex> lock(gFake->mutex);
  EXPECT_EQ(ref, kFakeRef);
  ++gFake->updateCalls;
  gFake->record = record;
  gFake->updateFlags = flags;
  const auto* bytes = static_cast<const uint8_t*>(rdata);
  gFake->updateTxt.assign(bytes, bytes + rdlen);
  gFake->ttl = ttl;
  return gFake->updateResult;
}

int FakeSockFd(DNSServiceRef ref) {
  std::lock_guard<std::mutex> lock(gFake->mutex);
  EXPECT_EQ(ref, kFakeRef);
  return gFake->invalidSocket ? -1 : gFake->sockets[0];
}

// Plays one reply: takes a byte off the socket, runs the stored callback, then counts the call.
// The count comes last so that a test woken by it can already see what the callback logged or
// changed.
DNSServiceErrorType FakeProcess(DNSServiceRef ref) {
  char byte = 0;
  // Taking exactly one byte makes the socket quiet again after each reply; a byte left behind
  // would keep it readable and cause a further call.
  EXPECT_EQ(read(gFake->sockets[0], &byte, 1), 1);
  DNSServiceRegisterReply callback = nullptr;
  void* context = nullptr;
  DNSServiceErrorType replyError = 0;
  std::optional<std::string> name;
  {
    std::lock_guard<std::mutex> lock(gFake->mutex);
    callback = gFake->callback;
    context = gFake->context;
    replyError = gFake->replyError;
    name = gFake->name;
  }
  if (callback)
    callback(ref, 0, replyError, name ? name->c_str() : nullptr, "_glasswing._tcp.", "local.",
             context);
  std::lock_guard<std::mutex> lock(gFake->mutex);
  ++gFake->processCalls;
  gFake->changed.notify_all();
  return gFake->processResult;
}

// Only counts. The socket pair belongs to the fixture, so it stays open across a restart and is
// closed in TearDown.
void FakeDeallocate(DNSServiceRef ref) {
  std::lock_guard<std::mutex> lock(gFake->mutex);
  EXPECT_EQ(ref, kFakeRef);
  ++gFake->deallocCalls;
}

const DnsSdApi kFakeApi{&FakeRegister, &FakeUpdate, &FakeSockFd, &FakeProcess, &FakeDeallocate};

// The default name is 28 bytes (11 + 3 for the UTF-8 dash + 14), well below the 63-byte limit, so
// tests that use it expect it back uncut.
IServiceAdvertiser::TxtRecord Record(
    const std::string& name = "Studio Mac \xE2\x80\x94 After Effects") {
  IServiceAdvertiser::TxtRecord txt;
  txt.id = "a1b2c3-ae";
  txt.name = name;
  txt.pv = "0.3.2";
  return txt;
}

class ServiceAdvertiserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fake_.sockets), 0);
    gFake = &fake_;
    // This flag lives outside the fixture and outlasts the advertiser, so it is cleared both
    // before and after each test.
    SetBonjourPolicyDenied(false);
  }
  void TearDown() override {
    // First, because the destructor stops a running advertiser and so calls FakeDeallocate, which
    // needs gFake; the sockets must also outlive the pump that watches them.
    advertiser_.reset();
    gFake = nullptr;
    close(fake_.sockets[0]);
    close(fake_.sockets[1]);
    SetBonjourPolicyDenied(false);
  }

  // One reply from the "daemon": the pump wakes up and lets the library process it.
  void DeliverReply(DNSServiceErrorType replyError) {
    // The count is taken before the byte is written. Taken afterwards, it could already include
    // this reply, and the wait below would run into its time limit.
    int before = 0;
    {
      std::lock_guard<std::mutex> lock(fake_.mutex);
      fake_.replyError = replyError;
      before = fake_.processCalls;
    }
    ASSERT_EQ(write(fake_.sockets[1], "r", 1), 1);
    std::unique_lock<std::mutex> lock(fake_.mutex);
    // The predicate also covers a reply that was processed before this wait began, when the
    // notification has already passed.
    ASSERT_TRUE(fake_.changed.wait_for(lock, std::chrono::seconds(5), [&] {
      return fake_.processCalls > before;
    })) << "the pump never processed the reply";
  }

  static bool WaitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Takes the mutex itself, so it must not be called while the test holds it.
  int Count(int FakeLibrary::*field) {
    std::lock_guard<std::mutex> lock(fake_.mutex);
    return fake_.*field;
  }

  FakeLibrary fake_;
  OsLog::CaptureSink log_;
  // Built before SetUp points gFake at fake_, so constructing an advertiser must not call into the
  // library table.
  std::unique_ptr<ServiceAdvertiser> advertiser_ = std::make_unique<ServiceAdvertiser>(kFakeApi);
};

TEST_F(ServiceAdvertiserTest, RegistersTheServiceAsDescribed) {
  const IServiceAdvertiser::TxtRecord txt = Record();
  ASSERT_TRUE(advertiser_->Start(47110, txt));
  EXPECT_TRUE(advertiser_->IsRunning());

  // Held to the end of the test body, which is fine only because nothing below calls the
  // advertiser; it is released before TearDown needs it.
  std::lock_guard<std::mutex> lock(fake_.mutex);
  EXPECT_EQ(fake_.registerCalls, 1);
  EXPECT_EQ(fake_.flags, 0u);
  EXPECT_EQ(fake_.interfaceIndex, 0u);
  EXPECT_EQ(fake_.name, std::optional<std::string>(txt.name));
  EXPECT_EQ(fake_.regtype, "_glasswing._tcp");
  EXPECT_TRUE(fake_.domainNull);
  EXPECT_TRUE(fake_.hostNull);
  // Looking at the bytes in memory gives the same check on little-endian and big-endian hosts.
  uint8_t port[2];
  std::memcpy(port, &fake_.portNetworkOrder, 2);
  EXPECT_EQ(port[0], 0xB8);  // 47110 = 0xB806, most significant byte first
  EXPECT_EQ(port[1], 0x06);
  EXPECT_EQ(fake_.txt, BuildTxtRecord(txt));
  EXPECT_TRUE(log_.Contains(
      "advertising :47110 id=a1b2c3-ae name=Studio Mac \xE2\x80\x94 After Effects", "bonjour"));
}

// In the dash case 61 letters and a space make 62 bytes, so a plain cut at 63 would keep one byte
// of the three-byte dash. The whole dash has to go, leaving 62 bytes.
TEST_F(ServiceAdvertiserTest, InstanceNameIsCutTo63BytesOnACharacterBoundary) {
  struct Case {
    const char* what;
    std::string name;
    std::optional<std::string> expected;
  };
  const std::string dash = "\xE2\x80\x94";
  const std::string computer61(61, 'c');  // the dash would take bytes 62-64
  const Case cases[] = {
      {"empty: the library picks the computer's name", "", std::nullopt},
      {"63 bytes unchanged", std::string(63, 'x'), std::string(63, 'x')},
      {"dash across the limit", computer61 + " " + dash + " Media Encoder", computer61 + " "},
      {"ASCII beyond the limit", std::string(80, 'y'), std::string(63, 'y')},
  };
  for (const Case& c : cases) {
    IServiceAdvertiser::TxtRecord txt = Record(c.name);
    // No Stop between cases: Start on a running advertiser restarts it. The lock below ends with
    // each pass, since the next Start releases the old registration through FakeDeallocate.
    ASSERT_TRUE(advertiser_->Start(47100, txt)) << c.what;
    std::lock_guard<std::mutex> lock(fake_.mutex);
    EXPECT_EQ(fake_.name, c.expected) << c.what;
    EXPECT_EQ(fake_.txt, BuildTxtRecord(txt))
        << c.what << ": the TXT name keeps its own, longer limit";
  }
}

TEST_F(ServiceAdvertiserTest, PolicyRefusalFailsStartAndALaterRegistrationClearsTheFlag) {
  fake_.registerResult = kDnsSdPolicyDenied;
  EXPECT_FALSE(advertiser_->Start(47100, Record()));
  EXPECT_FALSE(advertiser_->IsRunning());
  EXPECT_EQ(ProbeHostNetworkFlags("192.168.1.30"), kLocalNetworkDenied);
  EXPECT_TRUE(log_.Contains("DNSServiceRegister failed err=-65570", "bonjour"));
  EXPECT_FALSE(advertiser_->UpdateTxt(Record())) << "no registration is held after a refusal";
  advertiser_->Stop();
  // A refused registration yields a null handle, so there is nothing to release and Stop stays
  // silent.
  EXPECT_EQ(Count(&FakeLibrary::deallocCalls), 0);
  EXPECT_FALSE(log_.Contains("advertising stopped"));

  {
    std::lock_guard<std::mutex> lock(fake_.mutex);
    fake_.registerResult = kDNSServiceErr_NoError;
  }
  ASSERT_TRUE(advertiser_->Start(47100, Record()));
  EXPECT_EQ(ProbeHostNetworkFlags("192.168.1.30"), kLocalNetworkDenied)
      << "cleared by the callback, not by Start";
  DeliverReply(kDNSServiceErr_NoError);
  EXPECT_EQ(ProbeHostNetworkFlags("192.168.1.30"), 0);
  EXPECT_TRUE(log_.Contains(
      "registered name=Studio Mac \xE2\x80\x94 After Effects type=_glasswing._tcp. domain=local.",
      "bonjour"));
}

TEST_F(ServiceAdvertiserTest, RegistrationCallbackErrors) {
  ASSERT_TRUE(advertiser_->Start(47100, Record()));
  DeliverReply(kDnsSdPolicyDenied);
  EXPECT_EQ(ProbeHostNetworkFlags(""), kLocalNetworkDenied);
  EXPECT_TRUE(
      log_.Contains("register callback: PolicyDenied — Local Network access refused", "bonjour"));

  // The order matters: the flag is already set by the refusal, so this shows that a different
  // error does not clear it. It also shows that the pump outlived the first callback error.
  DeliverReply(kDNSServiceErr_NameConflict);
  EXPECT_TRUE(log_.Contains("register callback error=-65548", "bonjour"));
  EXPECT_EQ(ProbeHostNetworkFlags(""), kLocalNetworkDenied)
      << "another error leaves the flag alone";
  EXPECT_FALSE(log_.Contains("registered name="));
  EXPECT_TRUE(advertiser_->IsRunning()) << "callback errors only log";
}

TEST_F(ServiceAdvertiserTest, UpdateTxtNeedsARegistration) {
  EXPECT_FALSE(advertiser_->UpdateTxt(Record()));
  EXPECT_TRUE(log_.Contains("UpdateTxt: no active registration — skipping", "bonjour"));
  EXPECT_EQ(Count(&FakeLibrary::updateCalls), 0);

  ASSERT_TRUE(advertiser_->Start(47100, Record()));
  advertiser_->Stop();
  // Without this, the line logged before Start would satisfy the next check.
  log_.Clear();
  EXPECT_FALSE(advertiser_->UpdateTxt(Record()));
  EXPECT_TRUE(log_.Contains("UpdateTxt: no active registration — skipping"));
  EXPECT_EQ(Count(&FakeLibrary::updateCalls), 0);
}

TEST_F(ServiceAdvertiserTest, UpdateTxtReplacesThePrimaryRecord) {
  ASSERT_TRUE(advertiser_->Start(47100, Record()));
  IServiceAdvertiser::TxtRecord changed = Record();
  changed.transmit = true;
  changed.nh = 6;
  changed.vpn = "10.8.0.6";
  EXPECT_TRUE(advertiser_->UpdateTxt(changed));
  {
    std::lock_guard<std::mutex> lock(fake_.mutex);
    EXPECT_EQ(fake_.updateCalls, 1);
    // A null record stands for the primary TXT record that came with the registration, so no
    // separate record handle has to be kept.
    EXPECT_EQ(fake_.record, nullptr);
    EXPECT_EQ(fake_.updateFlags, 0u);
    EXPECT_EQ(fake_.ttl, 0u);
    EXPECT_EQ(fake_.updateTxt, BuildTxtRecord(changed));
    fake_.updateResult = kDNSServiceErr_BadReference;
  }
  EXPECT_TRUE(log_.Contains("TXT updated transmit=1 nh=6", "bonjour"));

  EXPECT_FALSE(advertiser_->UpdateTxt(changed));
  EXPECT_TRUE(log_.Contains("DNSServiceUpdateRecord failed err=-65541", "bonjour"));
  EXPECT_TRUE(advertiser_->IsRunning()) << "a failed update only logs";
}

// Three stops in all, two explicit and one from the destructor; the single release and single log
// line show that only the first one acted.
TEST_F(ServiceAdvertiserTest, StopTwiceDoesNothingTheSecondTime) {
  ASSERT_TRUE(advertiser_->Start(47100, Record()));
  advertiser_->Stop();
  EXPECT_FALSE(advertiser_->IsRunning());
  advertiser_->Stop();
  advertiser_.reset();  // the destructor stops too: still nothing more
  EXPECT_EQ(Count(&FakeLibrary::deallocCalls), 1);
  EXPECT_EQ(log_.Count("advertising stopped", "bonjour"), 1u);
}

// No byte is ever written here, so the pump has no reply to wake it. A Stop that depended on one
// would hang instead of returning.
TEST_F(ServiceAdvertiserTest, StopReturnsWhenTheSocketNeverBecomesReadable) {
  ASSERT_TRUE(advertiser_->Start(47100, Record()));
  advertiser_->Stop();
  EXPECT_FALSE(advertiser_->IsRunning());
  EXPECT_EQ(Count(&FakeLibrary::processCalls), 0);
  EXPECT_EQ(Count(&FakeLibrary::deallocCalls), 1);
}

TEST_F(ServiceAdvertiserTest, DestructorReleasesARunningRegistration) {
  ASSERT_TRUE(advertiser_->Start(47100, Record()));
  advertiser_.reset();
  EXPECT_EQ(Count(&FakeLibrary::deallocCalls), 1);
  EXPECT_TRUE(log_.Contains("advertising stopped"));
}

// Two registrations against one release shows that the second Start let go of the first handle;
// the last Stop evens the counts at two.
TEST_F(ServiceAdvertiserTest, StartOnARunningAdvertiserRestartsIt) {
  ASSERT_TRUE(advertiser_->Start(47100, Record()));
  ASSERT_TRUE(advertiser_->Start(47110, Record("Second")));
  EXPECT_TRUE(advertiser_->IsRunning());
  EXPECT_EQ(Count(&FakeLibrary::registerCalls), 2);
  EXPECT_EQ(Count(&FakeLibrary::deallocCalls), 1);
  DeliverReply(kDNSServiceErr_NoError);  // the new pump thread is alive
  EXPECT_TRUE(log_.Contains("registered name=Second"));
  advertiser_->Stop();
  EXPECT_EQ(Count(&FakeLibrary::deallocCalls), 2);
}

TEST_F(ServiceAdvertiserTest, PumpThatEndsOnAnErrorClearsIsRunningAndStopStillReleases) {
  fake_.processResult = kDNSServiceErr_Unknown;
  ASSERT_TRUE(advertiser_->Start(47100, Record()));
  DeliverReply(kDNSServiceErr_NoError);
  // DeliverReply returns when FakeProcess signals, which is before the pump has seen the error it
  // returns, so IsRunning has to be polled. The log check that follows needs the line to be
  // written before IsRunning turns false.
  EXPECT_TRUE(WaitUntil([&] { return !advertiser_->IsRunning(); }))
      << "a dead pump must not report running";
  EXPECT_TRUE(log_.Contains("DNSServiceProcessResult err=-65537", "bonjour"));
  EXPECT_EQ(Count(&FakeLibrary::deallocCalls), 0) << "the registration stays until Stop";

  advertiser_->Stop();
  EXPECT_EQ(Count(&FakeLibrary::deallocCalls), 1);
  EXPECT_TRUE(log_.Contains("advertising stopped"));
}

TEST_F(ServiceAdvertiserTest, PumpWithoutASocketEndsAndClearsIsRunning) {
  fake_.invalidSocket = true;
  // Start still succeeds because the registration itself was accepted; the missing socket shows
  // only in IsRunning and the log, and the handle still needs its one release.
  ASSERT_TRUE(advertiser_->Start(47100, Record()));
  EXPECT_TRUE(WaitUntil([&] { return !advertiser_->IsRunning(); }));
  EXPECT_TRUE(log_.Contains("DNSServiceRefSockFD returned -1", "bonjour"));
  advertiser_->Stop();
  EXPECT_EQ(Count(&FakeLibrary::deallocCalls), 1);
}

TEST_F(ServiceAdvertiserTest, LogLevels) {
  ASSERT_TRUE(advertiser_->Start(47100, Record()));
  DeliverReply(kDNSServiceErr_NoError);
  DeliverReply(kDNSServiceErr_NameConflict);
  advertiser_->Stop();
  for (const OsLog::Record& r : log_.Records()) {
    if (r.category != "bonjour") continue;
    // This rule fits only the lines this test provokes: other failures are logged with "failed
    // err=" or "PolicyDenied", which do not contain "error".
    const bool error = r.message.find("error") != std::string::npos;
    EXPECT_EQ(r.level, error ? OsLog::Level::Error : OsLog::Level::Info) << r.message;
  }
  // Keeps the loop from passing on an empty log. The four lines are the start, the successful
  // registration, the callback error and the stop.
  EXPECT_GE(log_.Count("", "bonjour"), 4u);
}

}  // namespace
}  // namespace Glasswing
