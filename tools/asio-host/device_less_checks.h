#pragma once
// What a driver with no bus driver behind it must answer, checked as a host sees it: the
// driver's identity, the failures of every device operation and the answers that need no
// device (latencies, sample rates, clocks, future selectors, COM identity).

#include "iasio.h"

#include <cstdio>

namespace brisel::asiohost {

// Runs every check on a freshly created driver, printing one line per check ("ok ..." or
// "FAIL ...") to out. Returns the number of failed checks. The driver keeps its reference.
int checkWithoutDevice(IASIO& driver, const CLSID& clsid, std::FILE* out);

} // namespace brisel::asiohost
