// The streaming clock: hands over half 0 and half 1 alternately on an absolute monotonic
// schedule, writing the input tones into the half it hands over and taking the playback
// peaks from the half the host filled before.

#include "device_impl.h"

#include <cerrno>
#include <cmath>
#include <numbers>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

namespace brisel::busdriver {
namespace {

constexpr double kToneHz = 1000.0;
constexpr int64_t kSpinMarginNs = 20'000;

int64_t nowNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void sleepUntil(int64_t deadlineNs) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(deadlineNs / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(deadlineNs % 1'000'000'000);
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

int32_t channelPeak(const int32_t* samples, uint32_t frames) {
    int64_t peak = 0;
    for (uint32_t i = 0; i < frames; ++i) {
        peak = std::max(peak, std::abs(static_cast<int64_t>(samples[i])));
    }
    return static_cast<int32_t>(std::min<int64_t>(peak, INT32_MAX));
}

} // namespace

// Ordinary scheduling where the system refuses it.
void tryRealtimePriority() {
    // Wake at the deadline, not up to the default 50 us slack after it.
    (void)::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 10;
    (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

int64_t clockDeadlineNs(int64_t t0Ns, uint64_t tick, uint32_t frames, uint32_t rate) {
    // Whole seconds and the remainder apart, so the product never overflows and the
    // result is exact: floor(tick * frames * 1e9 / rate).
    const uint64_t samples = tick * frames;
    const uint64_t seconds = samples / rate;
    const uint64_t rest = samples % rate;
    return t0Ns + static_cast<int64_t>(seconds * 1'000'000'000 + rest * 1'000'000'000 / rate);
}

bool Device::Impl::startClock() {
    const std::lock_guard clockLock(clockMutex);
    if (running.load()) {
        return true;
    }
    uint32_t frames = 0, rate = 0, inputs = 0;
    {
        const std::lock_guard lock(mutex);
        frames = state.bufferSize;
        rate = state.sampleRate;
        inputs = state.inputs;
    }
    clockStop = false;
    stopEventDue = false;
    halvesSignalled = 0;
    missedPeriods = 0;
    lastHalf = -1;
    streamFrames = frames;
    streamRate = rate;
    running = true;
    clockThread = std::thread([this, frames, rate, inputs] { clockLoop(frames, rate, inputs); });
    return true;
}

bool Device::Impl::stopClock(bool withStopEvent) {
    const std::lock_guard clockLock(clockMutex);
    const bool wasRunning = clockThread.joinable();
    stopEventDue = withStopEvent;
    clockStop = true;
    if (wasRunning) {
        clockThread.join();
    }
    running = false;
    for (auto& peak : asioPeaks) {
        peak.store(0, std::memory_order_relaxed);
    }
    if (wasRunning && options.onStreamEnded && outputArea.samples() != nullptr) {
        options.onStreamEnded(
            std::span(outputArea.samples(), outputArea.bytes() / sizeof(int32_t)));
    }
    clearAreas();
    return wasRunning;
}

void Device::Impl::clearAreas() {
    inputArea.clear();
    outputArea.clear();
}

bool Device::Impl::stopStreamWithEvent() {
    return stopClock(true);
}

void Device::Impl::signalEvent(EventWriter& writer, std::size_t index) {
    if (index < 2 && eventsStarved.load(std::memory_order_relaxed)) {
        writer.disarm();
    } else if (const auto held = currentEvents()) {
        writer.write(*held, index);
    } else {
        writer.disarm(); // withdrawn while the clock spun to the deadline
    }
}

void Device::Impl::clockLoop(uint32_t frames, uint32_t rate, uint32_t inputs) {
    tryRealtimePriority();
    EventWriter writer(options.eventWriteLimit);
    const int64_t period = clockDeadlineNs(0, 1, frames, rate);
    const uint32_t toneChannels = std::min<uint32_t>(inputs, 128);
    const double phaseStep = 2.0 * std::numbers::pi * kToneHz / rate;
    uint64_t sampleIndex = 0;
    // The device owns the half the host is not working on: it records into it and plays
    // what the host left there, then hands it over at the next deadline.
    auto prepare = [&](int half) {
        int32_t* in = inputArea.samples();
        for (uint32_t c = 0; c < toneChannels; ++c) {
            int32_t* dst = in + (2 * c + half) * frames;
            const double amplitude = inputToneAmplitude(c);
            for (uint32_t i = 0; i < frames; ++i) {
                dst[i] = static_cast<int32_t>(
                    std::lround(amplitude * std::sin(phaseStep * double(sampleIndex + i))));
            }
        }
        sampleIndex += frames;
        const int32_t* out = outputArea.samples();
        for (uint32_t c = 0; c < kMaxChannels; ++c) {
            asioPeaks[c].store(channelPeak(out + (2 * c + half) * frames, frames),
                               std::memory_order_relaxed);
        }
    };
    int half = 0;
    prepare(half);
    const int64_t t0 = nowNs();
    // Timer wake-ups come late by the system's latency (tens of microseconds on a virtual
    // machine), so the thread sleeps that much ahead and spins the rest of the way.
    const int64_t maxLead = period / 4;
    int64_t lead = 0;
    uint64_t skippedBefore = 0;
    for (uint64_t tick = 1; !clockStop.load(std::memory_order_relaxed); ++tick) {
        const int64_t deadline = clockDeadlineNs(t0, tick, frames, rate);
        const int64_t wake = deadline - lead;
        sleepUntil(wake);
        // A rise in latency is followed at once, a fall only slowly.
        const int64_t latency = std::max<int64_t>(0, nowNs() - wake);
        lead = std::min(maxLead, std::max(latency + kSpinMarginNs, lead - lead / 64));
        if (const auto held = currentEvents(); held && !held->stalled()) {
            // Stalled events are written only when they have room: no limit to start.
            writer.armAhead();
        }
        while (nowNs() < deadline) {
        }
        if (clockStop.load(std::memory_order_relaxed)) {
            break;
        }
        // Stamped before the signal, so no host can see the half before its stamp.
        halfStamps.push(half, nowNs(), skippedBefore);
        skippedBefore = 0;
        if (options.onStamped) {
            options.onStamped(writer);
        }
        signalEvent(writer, static_cast<std::size_t>(half));
        const int64_t signalled = nowNs();
        lastHalf.store(half);
        halvesSignalled.fetch_add(1);
        if (options.onSignal) {
            options.onSignal(SignalRecord{tick, half, deadline, signalled});
        }
        half = 1 - half;
        prepare(half);
        // More than a period behind: skip the deadlines that passed, keep the phase.
        const int64_t late = nowNs() - deadline;
        if (late > period) {
            const auto skipped = static_cast<uint64_t>(late / period);
            missedPeriods.fetch_add(skipped);
            skippedBefore = skipped;
            tick += skipped;
        }
    }
    // After the last half, so no half can follow the stop.
    if (stopEventDue.load()) {
        signalEvent(writer, 2);
    }
}

} // namespace brisel::busdriver
