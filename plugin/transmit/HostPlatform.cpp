/*
 * Turns the kernel's machine name into the processor byte and its log text. A failed query stays
 * distinct as nullopt until ProcessorByteFor folds it into "other".
 */
#include "transmit/HostPlatform.h"

#include <sys/utsname.h>

#include "transmit/AnnouncementPayloads.h"

namespace Glasswing {

bool IsArm64MachineName(std::string_view machine) {
  // Whole names are compared, so "arm64e" does not match.
  return machine == "arm64" || machine == "aarch64" || machine == "aarch64_be";
}

std::optional<bool> ReadMachineIsArm64() {
  utsname name{};
  if (uname(&name) != 0) {
    return std::nullopt;
  }
  return IsArm64MachineName(name.machine);
}

uint8_t ProcessorByteFor(std::optional<bool> isArm64) {
  return isArm64.value_or(false) ? kProcessorArm64 : kProcessorOther;
}

// Any byte but kProcessorArm64 reads as "Intel", including one from a failed query.
const char* ProcessorName(uint8_t processor) {
  return processor == kProcessorArm64 ? "Apple silicon" : "Intel";
}

}  // namespace Glasswing
