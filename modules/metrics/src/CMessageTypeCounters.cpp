/*
 * Names the slots for export: slot 20 gives "20", 21 gives "99" and 22 gives "other".
 */
#include "CMessageTypeCounters.h"

namespace TargetAgent {
namespace Metrics {

std::string CMessageTypeCounters::slotLabel(size_t slot) {
    if (slot <= static_cast<size_t>(kHighestNumberedType)) return std::to_string(slot);
    return slot == kSlots - 2 ? std::to_string(kCalibrationType) : "other";
}

}  // namespace Metrics
}  // namespace TargetAgent
