/* Scalar types and small records shared by the host's transmit interface and its suites. Plain C.
 */
#ifndef GW_PREMIERE_SDK_PRSDKTYPES_H
#define GW_PREMIERE_SDK_PRSDKTYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t prBool;

/* Host time in ticks. */
typedef int64_t PrTime;

/* The host's time base when it gives no other: 254,016,000,000 ticks per second, divisible by
 * every common video frame rate (23.976 ... 120) and audio sample rate. */
#define kPrDefaultTicksPerSecond ((PrTime)254016000000LL)

/* Identifies a sequence (timeline) in the host; 0 means none. */
typedef int32_t PrTimelineID;

/* Result of a suite function: 0 success, negative failure. */
typedef int32_t prSuiteError;
enum {
  kPrSuiteErrorNone = 0,
  kPrSuiteErrorFail = -1,         /* generic failure */
  kPrSuiteErrorInvalidParms = -2, /* a null out-pointer or an unknown handle */
  kPrSuiteErrorOutOfMemory = -3,
  kPrSuiteErrorNotFound = -4,    /* unknown timeline, play or device */
  kPrSuiteErrorNotSupported = -5 /* e.g. CPU pixels asked of a GPU frame */
};

/* Pixel formats, as 32-bit values. Their bytes in memory (little-endian) spell the format. */
typedef uint32_t PrPixelFormat;
enum {
  kPrPixelFormatBgra8 = 0x61726762,      /* 8-bit BGRA: bytes 'b' 'g' 'r' 'a' */
  kPrPixelFormatGpuBgra32f = 0x41444340, /* BGRA 32-bit float in GPU memory: 40 43 44 41 */
  kPrPixelFormatGpuBgra16f = 0x61444340, /* BGRA 16-bit float in GPU memory: 40 43 44 61 */
  kPrPixelFormatInvalid = 0x66646162     /* "badf": preset before a query, so a failed query reads
                                          * as an unsupported format */
};

/* A pixel rectangle: width = right - left, height = bottom - top. */
typedef struct prRect {
  int16_t top;
  int16_t left;
  int16_t bottom;
  int16_t right;
} prRect;

/* A frame buffer of the host. Opaque: reached only through a PPixHand and the PPix suite. */
typedef struct PPix PPix;
typedef PPix** PPixHand;

/* Audio channel labels. */
typedef int32_t PrAudioChannelLabel;
enum { kPrAudioChannelLabelFrontLeft = 100, kPrAudioChannelLabelFrontRight = 101 };

#ifdef __cplusplus
}
#endif

#endif
