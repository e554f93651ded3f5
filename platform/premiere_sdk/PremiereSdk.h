/* Everything of the host's plug-in interface that the transmit plug-in uses. */
#ifndef GW_PREMIERE_SDK_PREMIERESDK_H
#define GW_PREMIERE_SDK_PREMIERESDK_H

#include "premiere_sdk/GpuDeviceSuite.h"
#include "premiere_sdk/PPixSuite.h"
#include "premiere_sdk/PlaymodAudioSuite.h"
#include "premiere_sdk/PrSdkTypes.h"
#include "premiere_sdk/SPBasic.h"
#include "premiere_sdk/SequenceInfoSuite.h"
#include "premiere_sdk/TimeSuite.h"
#include "premiere_sdk/TransmitSdk.h"

#endif
