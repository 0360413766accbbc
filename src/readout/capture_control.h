// The two questions the readouts ask about a capture: the instrument's state
// byte and where the trigger lies in sample memory.
#pragma once

#include "transport.h"

namespace morvane {

// The state byte (0..255); ok only when the question and its first answer
// packet went through.
QueryResult cmdGetState(DeviceIndex device);
// The 24-bit sample-memory address of the trigger.
QueryResult cmdGetTriggerAddress(DeviceIndex device);

}  // namespace morvane
