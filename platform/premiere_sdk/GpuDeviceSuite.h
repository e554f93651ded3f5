/* "MediaCore GPU Device Suite" version 2: frames that live in the host's GPU memory, the devices
 * they live on, and device memory. Plain C.
 *
 * Everything handed out here (framework kinds, device and queue handles, data pointers) belongs
 * to the host and is passed through by the plug-in without being interpreted.
 */
#ifndef GW_PREMIERE_SDK_GPUDEVICESUITE_H
#define GW_PREMIERE_SDK_GPUDEVICESUITE_H

#include <stddef.h>
#include <stdint.h>

#include "premiere_sdk/PrSdkTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define kPrGpuDeviceSuiteName "MediaCore GPU Device Suite"
#define kPrGpuDeviceSuiteVersion 2

/* The structure version a caller passes to GetDeviceInfo. */
#define kPrGpuDeviceInfoVersion 2

/* The host's GPU framework of a device: 0 to 3, host-defined. */
typedef int32_t PrGpuDeviceFramework;
#define kPrGpuDeviceFrameworkCount 4

typedef struct PrGpuDeviceInfo {
  PrGpuDeviceFramework outDeviceFramework;
  void* outDeviceHandle;
  void* outCommandQueueHandle;
} PrGpuDeviceInfo;

typedef struct PrGpuDeviceSuite {
  prSuiteError (*GetDeviceInfo)(uint32_t inStructVersion, uint32_t inDeviceIndex,
                                PrGpuDeviceInfo* outDeviceInfo);
  /* Exclusive use of a device; every successful acquire needs one release. */
  prSuiteError (*AcquireExclusiveDeviceAccess)(uint32_t inDeviceIndex);
  prSuiteError (*ReleaseExclusiveDeviceAccess)(uint32_t inDeviceIndex);
  prSuiteError (*AllocateDeviceMemory)(uint32_t inDeviceIndex, size_t inSizeInBytes,
                                       void** outMemory);
  prSuiteError (*FreeDeviceMemory)(uint32_t inDeviceIndex, void* inMemory);
  /* For a frame in a GPU pixel format: its device, its data in device memory and that data's size
   * in bytes (at least height x row bytes). */
  prSuiteError (*GetGpuPPixDeviceIndex)(PPixHand inPPixHand, uint32_t* outDeviceIndex);
  prSuiteError (*GetGpuPPixData)(PPixHand inPPixHand, void** outData);
  prSuiteError (*GetGpuPPixSize)(PPixHand inPPixHand, size_t* outSizeInBytes);
} PrGpuDeviceSuite;

#ifdef __cplusplus
}
#endif

#endif
