/*
 * Reads the boot-time clock and cuts nanoseconds to whole milliseconds.
 */
#include "platform/Tick.h"

#include <ctime>

uint64_t TickCount() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000;
}
