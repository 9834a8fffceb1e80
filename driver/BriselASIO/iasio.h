/*
 * Fixes the binary interface between host and driver: IUnknown's three slots come first, then
 * these methods in declaration order, so adding, removing or reordering one breaks hosts already
 * built against it. Names, counts and rates are written through pointers the caller supplies.
 */
#pragma once
// The driver interface as hosts call it. No virtual destructor: it would shift every slot.

#include <windows.h>

#include <unknwn.h>

#include "asiotypes.h"

struct IASIO : public IUnknown {
    // Yields a boolean, so nonzero means success here, whereas the ASIOError calls report success
    // as zero.
    virtual ASIOBool init(void* sysHandle) = 0;
    virtual ASIOError getDriverName(char* name) = 0; // 32 bytes
    virtual int32_t getDriverVersion() = 0;
    virtual ASIOError getErrorMessage(char* string) = 0; // 124 bytes
    virtual ASIOError start() = 0;
    virtual ASIOError stop() = 0;
    virtual ASIOError getChannels(int32_t* numInputChannels, int32_t* numOutputChannels) = 0;
    virtual ASIOError getLatencies(int32_t* inputLatency, int32_t* outputLatency) = 0;
    virtual ASIOError getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize,
                                    int32_t* granularity) = 0;
    virtual ASIOError canSampleRate(ASIOSampleRate sampleRate) = 0;
    virtual ASIOError getSampleRate(ASIOSampleRate* sampleRate) = 0;
    virtual ASIOError setSampleRate(ASIOSampleRate sampleRate) = 0;
    virtual ASIOError getClockSources(ASIOClockSource* clocks, int32_t* numSources) = 0;
    virtual ASIOError setClockSource(int32_t reference) = 0;
    virtual ASIOError getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) = 0;
    virtual ASIOError getChannelInfo(ASIOChannelInfo* info) = 0;
    virtual ASIOError createBuffers(ASIOBufferInfo* bufferInfos, int32_t numChannels,
                                    int32_t bufferSize, ASIOCallbacks* callbacks) = 0;
    virtual ASIOError disposeBuffers() = 0;
    virtual ASIOError controlPanel() = 0;
    virtual ASIOError future(int32_t selector, void* opt) = 0;
    virtual ASIOError outputReady() = 0;

protected:
    // Protected, so deleting through an IASIO pointer does not compile; lifetime goes through
    // AddRef and Release.
    ~IASIO() = default;
};

// The caller's buffer sizes in bytes. getDriverName and getErrorMessage receive no length, so text
// and terminator must fit.
inline constexpr std::size_t kDriverNameSize = 32;
inline constexpr std::size_t kErrorMessageSize = 124;
