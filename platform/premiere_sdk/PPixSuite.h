/* "Premiere PPix Suite" version 1: access to the host's frame buffers (PPix). Plain C.
 *
 * A frame reaches a transmit plug-in as a PPixHand inside tmPushVideo; the plug-in reads it through
 * this suite and gives it back with Dispose, exactly once per handle.
 */
#ifndef GW_PREMIERE_SDK_PPIXSUITE_H
#define GW_PREMIERE_SDK_PPIXSUITE_H

#include <stdint.h>

#include "premiere_sdk/PrSdkTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define kPrPPixSuiteName "Premiere PPix Suite"
#define kPrPPixSuiteVersion 1

typedef int32_t PrPPixBufferAccess;
enum {
  kPrPPixBufferAccessReadOnly = 0,
  kPrPPixBufferAccessWriteOnly = 1,
  kPrPPixBufferAccessReadWrite = 2
};

typedef struct PrPPixSuite {
  /* Gives the frame back to the host; the handle is invalid afterwards. */
  prSuiteError (*Dispose)(PPixHand inPPixHand);
  /* The address of the top row; rows follow at GetRowBytes intervals. CPU formats only: a GPU
   * frame answers an error and a null address. */
  prSuiteError (*GetPixels)(PPixHand inPPixHand, PrPPixBufferAccess inRequestedAccess,
                            char** outPixelAddress);
  prSuiteError (*GetBounds)(PPixHand inPPixHand, prRect* outBoundingRect);
  /* Bytes from one row to the next (at least 4 x width for 8-bit BGRA). */
  prSuiteError (*GetRowBytes)(PPixHand inPPixHand, int32_t* outRowBytes);
  prSuiteError (*GetPixelFormat)(PPixHand inPPixHand, PrPixelFormat* outPixelFormat);
} PrPPixSuite;

#ifdef __cplusplus
}
#endif

#endif
