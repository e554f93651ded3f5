/* The host's suite broker: every host suite is acquired from it by name and version and released
 * the same way. Plain C, so that the plug-ins and the hosts that load them agree on the layout.
 *
 * Only the two functions the plug-ins call are laid out; a host may keep more behind them, but no
 * caller of ours reaches past ReleaseSuite.
 */
#ifndef GW_PREMIERE_SDK_SPBASIC_H
#define GW_PREMIERE_SDK_SPBASIC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Builds a four-character result code: the first character lands in the highest byte. */
#define PR_FOURCC(a, b, c, d) \
  ((int32_t)(((uint32_t)(a) << 24) | ((uint32_t)(b) << 16) | ((uint32_t)(c) << 8) | (uint32_t)(d)))

typedef int32_t SPErr;

/* Result codes of the suite broker and of the plug-in entry points that speak its language. */
enum {
  kSPNoError = 0,
  kSPBadParameterError = 0x5061726D,  /* 'Parm': a null or out-of-range argument */
  kSPSuiteNotFoundError = 0x53214664, /* 'S!Fd': no suite of that name and version */
  kSPUnimplementedError = 0x21494D50  /* '!IMP': the operation is not implemented */
};

typedef struct SPBasicSuite {
  /* On success *suite points at the suite's function table, which stays valid until the matching
   * ReleaseSuite. Acquires are counted: every successful acquire needs one release. On failure the
   * result is non-zero and *suite is left null. A host may also answer 0 with a null suite; callers
   * treat that as a failure too. */
  SPErr (*AcquireSuite)(const char* name, int32_t version, const void** suite);
  /* Gives back one acquire of (name, version). */
  SPErr (*ReleaseSuite)(const char* name, int32_t version);
} SPBasicSuite;

#ifdef __cplusplus
}
#endif

#endif
