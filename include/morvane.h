/*
 * morvane.h - the public interface of the Morvane oscilloscope library.
 *
 * A flat set of exported functions.  Every device function names one
 * instrument by its DeviceIndex (only the low 16 bits count), opens it,
 * performs its exchanges and closes it again before it returns; the library
 * keeps no state between calls.  Commands return 1 when every transfer they
 * sent was accepted and 0 otherwise; queries return the decoded value, 0 on
 * failure.  Two exchanges are left out of that count, as the instrument's
 * protocol has it: the port-mode request sent before every command, whose
 * outcome is not examined (a failed one does not make a command such as
 * dsoKXStartCollectData return 0), and the bus-speed probe, whose failure
 * means full speed (64-byte packets).
 *
 * The header is C and compiles as C and C++.
 */
#ifndef MORVANE_H
#define MORVANE_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(MORVANE_BUILDING)
#define MORVANE_API __declspec(dllexport)
#else
#define MORVANE_API __declspec(dllimport)
#endif
#if defined(_M_IX86) || defined(__i386__)
#define MORVANE_CALL __stdcall
#else
#define MORVANE_CALL
#endif
#else
#if defined(MORVANE_BUILDING)
#define MORVANE_API __attribute__((visibility("default")))
#else
#define MORVANE_API
#endif
#define MORVANE_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Records cross the interface little-endian at natural alignment. */

/* The host's channel and trigger settings, passed by value (60 bytes). */
typedef struct ChannelTriggerSettings {
    uint32_t channelOn[4];   /* 0: 1 = channel on, 0 = off */
    uint16_t rangeIndex[4];  /* 16: input range step 0..11 */
    uint16_t switchFlag[4];  /* 24: bit 0 is a channel option of the switch word */
    uint32_t controlFlag[4]; /* 32: bit 0 is a channel option of the front-end word */
    uint16_t triggerSource;  /* 48: 0..3 a channel, anything else no channel (2 bytes padding follow) */
    uint32_t triggerFlag;    /* 52: bit 0 is the trigger option */
    uint16_t alternateMode;  /* 56: 1 = alternate mode (2 bytes padding follow) */
} ChannelTriggerSettings;

/* The host's description of a capture, read by every readout (28 bytes). */
typedef struct AcquisitionControl {
    uint16_t channelMask;     /* 0: bit c set = channel c on */
    uint16_t timebase;        /* 2: timebase index 0..37 */
    uint16_t triggerSource;   /* 4: 0..3 a channel, anything else no channel */
    uint16_t triggerPosition; /* 6: percent of the record before the trigger */
    uint8_t reserved[8];      /* 8: not read or written by the readouts */
    uint32_t recordLength;    /* 16: samples per channel, at most 0xFFFBFF */
    uint32_t readProgress;    /* 20: progress of a scan or roll readout */
    uint16_t alternateMode;   /* 24: 1 = only the trigger-source channel is delivered */
    uint16_t rawCopy;         /* 26: non-zero = lanes copied to channels unprocessed */
} AcquisitionControl;

#ifdef __cplusplus
#define MORVANE_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define MORVANE_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
MORVANE_STATIC_ASSERT(sizeof(ChannelTriggerSettings) == 60, "ChannelTriggerSettings is 60 bytes");
MORVANE_STATIC_ASSERT(offsetof(ChannelTriggerSettings, rangeIndex) == 16, "rangeIndex at 16");
MORVANE_STATIC_ASSERT(offsetof(ChannelTriggerSettings, switchFlag) == 24, "switchFlag at 24");
MORVANE_STATIC_ASSERT(offsetof(ChannelTriggerSettings, controlFlag) == 32, "controlFlag at 32");
MORVANE_STATIC_ASSERT(offsetof(ChannelTriggerSettings, triggerSource) == 48, "triggerSource at 48");
MORVANE_STATIC_ASSERT(offsetof(ChannelTriggerSettings, triggerFlag) == 52, "triggerFlag at 52");
MORVANE_STATIC_ASSERT(offsetof(ChannelTriggerSettings, alternateMode) == 56, "alternateMode at 56");
MORVANE_STATIC_ASSERT(sizeof(AcquisitionControl) == 28, "AcquisitionControl is 28 bytes");
MORVANE_STATIC_ASSERT(offsetof(AcquisitionControl, triggerPosition) == 6, "triggerPosition at 6");
MORVANE_STATIC_ASSERT(offsetof(AcquisitionControl, reserved) == 8, "reserved at 8");
MORVANE_STATIC_ASSERT(offsetof(AcquisitionControl, recordLength) == 16, "recordLength at 16");
MORVANE_STATIC_ASSERT(offsetof(AcquisitionControl, readProgress) == 20, "readProgress at 20");
MORVANE_STATIC_ASSERT(offsetof(AcquisitionControl, alternateMode) == 24, "alternateMode at 24");
MORVANE_STATIC_ASSERT(offsetof(AcquisitionControl, rawCopy) == 26, "rawCopy at 26");

/* Discovery. deviceTable has 32 entries: 0 = present, 0xFFFF = absent. */
MORVANE_API uint16_t MORVANE_CALL dsoKXSearchDevice(uint16_t *deviceTable);
MORVANE_API uint16_t MORVANE_CALL dsoKXDeviceConnect(uint32_t deviceIndex);

/* Channel and trigger setup. */
MORVANE_API uint16_t MORVANE_CALL dsoKXSetCHAndTrigger(uint32_t deviceIndex, ChannelTriggerSettings settings);
MORVANE_API uint16_t MORVANE_CALL dsoKXSetCHAndTriggerVB(uint32_t deviceIndex, const uint16_t *channelOn,
                                                         const uint16_t *rangeIndex,
                                                         const uint16_t *switchFlag,
                                                         const uint16_t *controlFlag, uint32_t triggerSource,
                                                         uint32_t triggerFlag, uint32_t alternateMode);

/* Offsets and trigger level. */
MORVANE_API uint16_t MORVANE_CALL dsoKXSetCHPos(uint32_t deviceIndex, const uint16_t *calibration,
                                                uint32_t calibrationRange, uint32_t position,
                                                uint32_t channel);
MORVANE_API uint16_t MORVANE_CALL dsoKXSetVTriggerLevel(uint32_t deviceIndex, uint32_t unused,
                                                        uint32_t level);

/* Timebase, record length, buffer size. */
MORVANE_API uint16_t MORVANE_CALL dsoKXSetSampleRate(uint32_t deviceIndex, uint32_t timebase,
                                                     uint32_t rateFlag);
MORVANE_API uint16_t MORVANE_CALL dsoKXSetHTriggerLength(uint32_t deviceIndex, uint32_t recordLength,
                                                         uint32_t triggerPosition, uint32_t timebase,
                                                         uint32_t lengthMode);
MORVANE_API uint16_t MORVANE_CALL dsoKXSetBufferSize(uint32_t deviceIndex, uint32_t bufferSizeCode);

/* Trigger and sync output. */
MORVANE_API uint16_t MORVANE_CALL dsoKXSetTriggerAndSyncOutput(uint32_t deviceIndex, uint32_t mode,
                                                               uint32_t flag, uint32_t selector,
                                                               uint32_t count, uint32_t optionFlag,
                                                               uint32_t optionCode, uint32_t value,
                                                               uint32_t highFlag);

/* Peak detect, roll mode, frequency counter. */
MORVANE_API uint16_t MORVANE_CALL dsoKXSetPeakDetect(uint32_t deviceIndex, uint32_t timebase,
                                                     uint32_t unused);
MORVANE_API uint16_t MORVANE_CALL dsoKXClosePeakDetect(uint32_t deviceIndex);
MORVANE_API uint16_t MORVANE_CALL dsoKXOpenRollMode(uint32_t deviceIndex);
MORVANE_API uint16_t MORVANE_CALL dsoKXCloseRollMode(uint32_t deviceIndex);
MORVANE_API uint16_t MORVANE_CALL dsoKXSetHardFC(uint32_t deviceIndex, uint32_t control);
MORVANE_API uint16_t MORVANE_CALL dsoKXResetCnter(uint32_t deviceIndex);
MORVANE_API uint32_t MORVANE_CALL dsoKXGetHardFC(uint32_t deviceIndex);

/* Capture control and status. */
MORVANE_API uint16_t MORVANE_CALL dsoKXInitSDRam(uint32_t deviceIndex);
MORVANE_API uint16_t MORVANE_CALL dsoKXStartCollectData(uint32_t deviceIndex);
MORVANE_API uint16_t MORVANE_CALL dsoKXStartTrigger(uint32_t deviceIndex);
MORVANE_API uint32_t MORVANE_CALL dsoKXForceTrigger(uint32_t deviceIndex);
MORVANE_API uint32_t MORVANE_CALL dsoKXGetState(uint32_t deviceIndex);
MORVANE_API uint32_t MORVANE_CALL dsoKXGetPackState(uint32_t deviceIndex);
MORVANE_API uint32_t MORVANE_CALL dsoKXGetSDRamInit(uint32_t deviceIndex);

/* Readouts.  Each buffer has room for recordLength words (see the README for the roll forms). */
MORVANE_API uint16_t MORVANE_CALL dsoKXGetData(uint32_t deviceIndex, uint16_t *ch0, uint16_t *ch1,
                                               uint16_t *ch2, uint16_t *ch3, AcquisitionControl *control);
MORVANE_API uint32_t MORVANE_CALL dsoKXStartRoll(uint32_t deviceIndex);
MORVANE_API uint16_t MORVANE_CALL dsoKXGetScanData(uint32_t deviceIndex, uint16_t *ch0, uint16_t *ch1,
                                                   uint16_t *ch2, uint16_t *ch3, AcquisitionControl *control);
MORVANE_API uint16_t MORVANE_CALL dsoKXGetRollData(uint32_t deviceIndex, uint16_t *ch0, uint16_t *ch1,
                                                   uint16_t *ch2, uint16_t *ch3, AcquisitionControl *control);
MORVANE_API uint16_t MORVANE_CALL dsoSDKXGetScanData(uint32_t deviceIndex, uint16_t *ch0, uint16_t *ch1,
                                                     uint16_t *ch2, uint16_t *ch3,
                                                     AcquisitionControl *control);
MORVANE_API uint16_t MORVANE_CALL dsoSDKXGetRollData(uint32_t deviceIndex, uint16_t *ch0, uint16_t *ch1,
                                                     uint16_t *ch2, uint16_t *ch3,
                                                     AcquisitionControl *control);
MORVANE_API uint16_t MORVANE_CALL dsoSDGetData(uint32_t deviceIndex, uint16_t *ch0, uint16_t *ch1,
                                               uint16_t *ch2, uint16_t *ch3, AcquisitionControl *control,
                                               uint32_t interpolation);

/* Calibration table (at most 4096 words). */
MORVANE_API uint16_t MORVANE_CALL dsoKXReadCalibrationData(uint32_t deviceIndex, uint16_t *table,
                                                           uint32_t wordCount);
MORVANE_API uint16_t MORVANE_CALL dsoKXWriteCalibrationData(uint32_t deviceIndex, const uint16_t *table,
                                                            uint32_t wordCount);

/* Identity and versions. */
MORVANE_API uint32_t MORVANE_CALL dsoSetHardInfo(uint32_t deviceIndex, const uint8_t *block /* 68 bytes */);
MORVANE_API uint32_t MORVANE_CALL dsoGetHardInfo(uint32_t deviceIndex, uint8_t *block /* 68 bytes */);
MORVANE_API uint32_t MORVANE_CALL dsoGetDeviceSN(uint32_t deviceIndex, uint8_t *serial /* 8 bytes */);
MORVANE_API uint32_t MORVANE_CALL dsoGetHardVersion(uint32_t deviceIndex);
MORVANE_API uint16_t MORVANE_CALL dsoGetFPGAVersion(uint32_t deviceIndex);

/* Flash image and bus selection. */
MORVANE_API uint32_t MORVANE_CALL dsoWriteFlash(uint32_t deviceIndex,
                                                const uint8_t *image /* 524288 bytes */);
MORVANE_API uint32_t MORVANE_CALL dsoReadFlash(uint32_t deviceIndex, uint8_t *image /* 524288 bytes */);
MORVANE_API uint32_t MORVANE_CALL dsoSetUSBBus(uint32_t deviceIndex);
MORVANE_API uint32_t MORVANE_CALL dsoSetSPIBus(uint32_t deviceIndex);

/* Network settings. */
MORVANE_API uint16_t MORVANE_CALL dsoUSBModeSetIPAddr(uint32_t deviceIndex, uint32_t address, uint32_t second,
                                                      uint32_t third, uint32_t value16,
                                                      const uint8_t *hardwareAddress /* 6 bytes */);
MORVANE_API uint16_t MORVANE_CALL dsoUSBModeGetIPAddr(uint32_t deviceIndex, uint32_t *address,
                                                      uint32_t *second, uint32_t *third, uint16_t *value16,
                                                      uint8_t *hardwareAddress /* 6 bytes */);
MORVANE_API uint16_t MORVANE_CALL dsoOpenLan(uint32_t deviceIndex, uint32_t on);
MORVANE_API uint16_t MORVANE_CALL dsoGetLANEnable(uint32_t deviceIndex);
MORVANE_API uint16_t MORVANE_CALL dsoOpenWIFIPower(uint32_t deviceIndex);
MORVANE_API uint16_t MORVANE_CALL dsoResetWIFI(uint32_t deviceIndex);

/* Signal generator. */
MORVANE_API uint32_t MORVANE_CALL ddsSetOnOff(uint32_t deviceIndex, uint32_t on);
MORVANE_API uint32_t MORVANE_CALL ddsSetSyncOut(uint32_t deviceIndex, uint32_t on);
MORVANE_API uint32_t MORVANE_CALL ddsSetCmd(uint32_t deviceIndex, uint32_t value);
MORVANE_API uint32_t MORVANE_CALL ddsSetFrequency(uint32_t deviceIndex, double frequency,
                                                  uint16_t *pointCount, uint16_t *periodCount);
MORVANE_API uint32_t MORVANE_CALL ddsDownload(uint32_t deviceIndex, uint32_t pointCount,
                                              const uint16_t *table);

#ifdef __cplusplus
}
#endif

#endif /* MORVANE_H */
