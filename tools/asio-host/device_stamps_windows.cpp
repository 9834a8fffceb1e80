// Windows has no simulated bus driver, so there are no device stamps to match.

#include "device_stamps.h"

namespace brisel::asiohost {

bool DeviceStamps::begin() {
    error_ = "the device gives out no half stamps on this system";
    return false;
}

bool DeviceStamps::fetch() {
    return false;
}

} // namespace brisel::asiohost
