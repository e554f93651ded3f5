/* The host's string service: strings the host and a control-surface plug-in exchange are host
 * objects, made from UTF-16 text, read back as UTF-8 and disposed of through this suite. Plain C.
 */
#ifndef GW_CONTROLSURFACE_SDK_STRINGSUITE_H
#define GW_CONTROLSURFACE_SDK_STRINGSUITE_H

#include <stdint.h>

#include "premiere_sdk/SPBasic.h"

#ifdef __cplusplus
extern "C" {
#endif

#define kADOBESDK_StringSuite "ADOBESDK StringSuite"
#define kADOBESDK_StringSuiteVersion 1

/* CopyToUTF8String's answer when the buffer is too small: 'sbts'. */
#define kADOBESDK_StringBufferTooSmall ((SPErr)0x73627473)

typedef uint16_t ADOBESDK_UTF16Char;

/* A string of the host: a handle, null when empty. Whoever receives one disposes of it once. */
typedef struct ADOBESDK_String {
  void* opaque;
} ADOBESDK_String;

typedef struct ADOBESDK_StringSuite1 {
  /* Frees the string and sets its handle to null; a null handle is left alone (0). */
  SPErr (*DisposeString)(ADOBESDK_String* string);
  /* Copies the text as UTF-8 with a terminating zero into buffer, whose size in bytes is
   * *ioBufferBytes. Answers 0 and sets *ioBufferBytes to the bytes written (terminator
   * included), or kADOBESDK_StringBufferTooSmall with *ioBufferBytes set to the size needed and
   * the buffer left as it was. */
  SPErr (*CopyToUTF8String)(const ADOBESDK_String* string, char* buffer, uint32_t* ioBufferBytes);
  /* A new string from zero-terminated UTF-16 text into *outString. */
  SPErr (*AllocateFromUTF16)(const ADOBESDK_UTF16Char* text, ADOBESDK_String* outString);
} ADOBESDK_StringSuite1;

#ifdef __cplusplus
}
#endif

#endif
