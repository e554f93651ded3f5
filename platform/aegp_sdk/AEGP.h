/* The After Effects plug-in interface (AEGP) as our plug-in uses it: the entry point, the hooks,
 * and the five suites, each laid out so that every entry our plug-in calls sits at its place in the
 * table. Entries we do not call are reserved slots, which a host fills with a function answering
 * A_Err_NOT_IMPLEMENTED. Plain C. Suites are acquired through the SP basic suite (SPBasic.h).
 *
 * Time is an A_Time: value in units of 1/scale second.
 */
#ifndef GW_AEGP_SDK_AEGP_H
#define GW_AEGP_SDK_AEGP_H

#include <stdbool.h>
#include <stdint.h>

#include "premiere_sdk/SPBasic.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t A_Err;
enum {
  A_Err_NONE = 0,
  A_Err_GENERIC = 1,
  A_Err_PARAMETER = 3,       /* a null or out-of-range argument */
  A_Err_NOT_IMPLEMENTED = 4, /* a reserved entry */
  A_Err_NO_ITEM = 5          /* no composition or item to work on */
};

typedef struct A_Time {
  int32_t value;
  uint32_t scale;
} A_Time;

typedef double A_FpLong;
typedef int32_t AEGP_PluginID;
typedef int32_t AEGP_Command; /* 0 in a command hook's registration: every command */
typedef int32_t AEGP_HookPriority;
enum { AEGP_HP_BeforeAE = 1, AEGP_HP_AfterAE = 2 };

typedef struct AEGP_Item* AEGP_ItemH;
typedef struct AEGP_Comp* AEGP_CompH;
typedef void* AEGP_GlobalRefcon;
typedef void* AEGP_IdleRefcon;
typedef void* AEGP_DeathRefcon;
typedef void* AEGP_CommandRefcon;

/* The host's main thread calls the idle hooks now and then; *maxSleep is how long (ms) the hook
 * lets the host wait before the next call. */
typedef A_Err (*AEGP_IdleHook)(AEGP_GlobalRefcon global, AEGP_IdleRefcon refcon, int32_t* maxSleep);
/* The host is quitting: the plug-in's last call. */
typedef A_Err (*AEGP_DeathHook)(AEGP_GlobalRefcon global, AEGP_DeathRefcon refcon);
/* A menu command is about to run (priority before) or ran; *handled true: the host runs it not. */
typedef A_Err (*AEGP_CommandHook)(AEGP_GlobalRefcon global, AEGP_CommandRefcon refcon,
                                  AEGP_Command command, AEGP_HookPriority priority,
                                  bool alreadyHandled, bool* handled);

/* The exported entry point, by this name. */
#define kAEGP_EntryPointName "EntryPointFunc"
typedef A_Err (*AEGP_EntryPointFunc)(SPBasicSuite* basic, int32_t majorVersion,
                                     int32_t minorVersion, AEGP_PluginID pluginId,
                                     AEGP_GlobalRefcon* globalRefcon);

typedef A_Err (*AEGP_ReservedProc)(void);

#define kAEGPUtilitySuite "AEGP Utility Suite"
#define kAEGPUtilitySuiteVersion13 13
typedef struct AEGP_UtilitySuite13 {
  AEGP_ReservedProc reserved0[23]; /* entries 0 to 22 */
  /* entry 23: ask the host to call the idle hooks soon; any thread */
  A_Err (*CauseIdleRoutinesToBeCalled)(void);
} AEGP_UtilitySuite13;

#define kAEGPRegisterSuite "AEGP Register Suite"
#define kAEGPRegisterSuiteVersion6 6
typedef struct AEGP_RegisterSuite6 {
  /* entry 0: command 0 hooks every command */
  A_Err (*RegisterCommandHook)(AEGP_PluginID pluginId, AEGP_HookPriority priority,
                               AEGP_Command command, AEGP_CommandHook hook,
                               AEGP_CommandRefcon refcon);
  AEGP_ReservedProc reserved1[1]; /* entry 1 */
  /* entry 2 */
  A_Err (*RegisterDeathHook)(AEGP_PluginID pluginId, AEGP_DeathHook hook, AEGP_DeathRefcon refcon);
  AEGP_ReservedProc reserved3[5]; /* entries 3 to 7 */
  /* entry 8 */
  A_Err (*RegisterIdleHook)(AEGP_PluginID pluginId, AEGP_IdleHook hook, AEGP_IdleRefcon refcon);
} AEGP_RegisterSuite6;

#define kAEGPCommandSuite "AEGP Command Suite"
#define kAEGPCommandSuiteVersion1 1
typedef struct AEGP_CommandSuite1 {
  AEGP_ReservedProc reserved0[7]; /* entries 0 to 6 */
  /* entry 7: runs a menu command as if the user chose it */
  A_Err (*DoCommand)(AEGP_Command command);
} AEGP_CommandSuite1;

#define kAEGPItemSuite "AEGP Item Suite"
#define kAEGPItemSuiteVersion14 14
typedef struct AEGP_ItemSuite14 {
  AEGP_ReservedProc reserved0[2]; /* entries 0, 1 */
  /* entry 2: the item the user works on; null when none */
  A_Err (*GetActiveItem)(AEGP_ItemH* item);
  AEGP_ReservedProc reserved3[11]; /* entries 3 to 13 */
  /* entry 14 */
  A_Err (*GetItemDuration)(AEGP_ItemH item, A_Time* duration);
  /* entry 15: the playhead */
  A_Err (*GetItemCurrentTime)(AEGP_ItemH item, A_Time* time);
  AEGP_ReservedProc reserved16[4]; /* entries 16 to 19 */
  /* entry 20: moves the playhead */
  A_Err (*SetItemCurrentTime)(AEGP_ItemH item, const A_Time* time);
} AEGP_ItemSuite14;

#define kAEGPCompSuite "AEGP Comp Suite"
#define kAEGPCompSuiteVersion26 26
typedef struct AEGP_CompSuite26 {
  /* entry 0: the composition an item is; null when it is none */
  A_Err (*GetCompFromItem)(AEGP_ItemH item, AEGP_CompH* comp);
  /* entry 1 */
  A_Err (*GetItemFromComp)(AEGP_CompH comp, AEGP_ItemH* item);
  AEGP_ReservedProc reserved2[9]; /* entries 2 to 10 */
  /* entry 11: frames per second */
  A_Err (*GetCompFramerate)(AEGP_CompH comp, A_FpLong* fps);
  AEGP_ReservedProc reserved12[7]; /* entries 12 to 18 */
  /* entry 19 */
  A_Err (*GetCompWorkAreaStart)(AEGP_CompH comp, A_Time* start);
  /* entry 20 */
  A_Err (*GetCompWorkAreaDuration)(AEGP_CompH comp, A_Time* duration);
  AEGP_ReservedProc reserved21[17]; /* entries 21 to 37 */
  /* entry 38: null when no composition was used yet */
  A_Err (*GetMostRecentlyUsedComp)(AEGP_CompH* comp);
} AEGP_CompSuite26;

#ifdef __cplusplus
}
#endif

#endif
