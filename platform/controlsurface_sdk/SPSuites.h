/* The host's suite-list service: a plug-in builds a list of the suites it provides (name, API
 * version, internal version, function table) and hands the list to the host, which looks its
 * suites up in it. Plain C. The list's insides are the host's; plug-ins see an opaque pointer. */
#ifndef GW_CONTROLSURFACE_SDK_SPSUITES_H
#define GW_CONTROLSURFACE_SDK_SPSUITES_H

#include <stdint.h>

#include "premiere_sdk/SPBasic.h"

#ifdef __cplusplus
extern "C" {
#endif

#define kSPSuitesSuite "SP Suites Suite"
#define kSPSuitesSuiteVersion 2

typedef struct SPSuiteList SPSuiteList;
/* One suite added to a list; valid as long as the list. */
typedef struct SPSuite* SPSuiteRef;

typedef struct SPSuitesSuite {
  /* A new empty list into *outList (null on failure). */
  SPErr (*AllocateSuiteList)(SPSuiteList** outList);
  /* Frees the list and every entry; the function tables added stay the plug-in's. */
  SPErr (*FreeSuiteList)(SPSuiteList* list);
  /* Adds a suite; suiteProcs must outlive the list. outSuite may be null. A second suite of the
   * same name and API version is refused with kSPBadParameterError. */
  SPErr (*AddSuite)(SPSuiteList* list, const char* name, int32_t apiVersion,
                    int32_t internalVersion, const void* suiteProcs, SPSuiteRef* outSuite);
} SPSuitesSuite;

#ifdef __cplusplus
}
#endif

#endif
