// The stamps from the simulated bus driver, through its control socket.

#include "device_stamps.h"

#include "brisel/busdriver/control.h"
#include "brisel/busdriver/half_stamps.h"

#include <sstream>

namespace brisel::asiohost {

bool DeviceStamps::begin() {
    if (!fetch()) {
        return false;
    }
    // Only the list is emptied. lastSeq_ keeps the newest old stamp, so the next fetch asks from
    // there on.
    stamps_.clear();
    return true;
}

bool DeviceStamps::fetch() {
    std::ostringstream out, err;
    if (busdriver::sendControlCommand(busdriver::controlSocketPath(bus_),
                                      {"stamps", std::to_string(lastSeq_)}, out, err) != 0) {
        // stamps_ and lastSeq_ are untouched here, so a later fetch asks from the same place.
        error_ = err.str();
        return false;
    }
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);) {
        // A line that does not parse is passed over and leaves lastSeq_ alone.
        if (const auto stamp = busdriver::halfStampFromJson(line)) {
            stamps_.push_back({stamp->seq, stamp->half, stamp->ns, stamp->skipped});
            lastSeq_ = stamp->seq;
        }
    }
    return true;
}

} // namespace brisel::asiohost
