#include "net/IPairingDialog.h"

#include <mutex>
#include <utility>

namespace Glasswing {
namespace {

std::mutex& FactoryMutex() {
  static std::mutex mutex;
  return mutex;
}

// Never destroyed, so that a handshake still running while statics are torn down finds it.
IPairingDialog::Factory& InstalledFactory() {
  static auto* factory = new IPairingDialog::Factory();
  return *factory;
}

}  // namespace

std::unique_ptr<IPairingDialog> IPairingDialog::Create() {
  Factory factory;
  {
    std::lock_guard<std::mutex> lock(FactoryMutex());
    factory = InstalledFactory();
  }
  // Called outside the lock: a real factory may wait for the main thread to build the window.
  return factory ? factory() : nullptr;
}

IPairingDialog::Factory IPairingDialog::SetFactory(Factory factory) {
  std::lock_guard<std::mutex> lock(FactoryMutex());
  std::swap(InstalledFactory(), factory);
  return factory;
}

}  // namespace Glasswing
