// The processor byte of the host-platform message (kHostPlatform): whether this machine is an arm64
// one. On macOS the answer is the system value "hw.optional.arm64"; here it is the machine name the
// kernel reports (uname), so an x86-64 computer reports "other" and an arm64 one "arm64".
//
// Any thread; the kernel is asked on every call (the new-client sequence asks once per phone).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace Glasswing {

// True for an arm64 machine name ("arm64", "aarch64", "aarch64_be"), false for any other.
bool IsArm64MachineName(std::string_view machine);

// Whether this machine is arm64; nullopt when the kernel could not be asked.
std::optional<bool> ReadMachineIsArm64();

// kProcessorArm64 when the read succeeded and said arm64, else kProcessorOther.
uint8_t ProcessorByteFor(std::optional<bool> isArm64);

// The text logged for a processor byte: "Apple silicon" or "Intel".
const char* ProcessorName(uint8_t processor);

}  // namespace Glasswing
