// sd-bus objects that release themselves: a connection, a message, a slot.
#pragma once

#include <systemd/sd-bus.h>

#include "UniqueResource.h"

namespace vivuve {

// Closed without a flush: sd_bus_flush() first waits for the connection to be set up,
// which a bus that never answers would turn into a long wait.
struct SdBusTraits : PointerTraits<sd_bus> {
  static void Close(sd_bus* bus) { sd_bus_close_unref(bus); }
};
using SdBusPtr = UniqueResource<SdBusTraits>;

struct SdBusMessageTraits : PointerTraits<sd_bus_message> {
  static void Close(sd_bus_message* message) { sd_bus_message_unref(message); }
};
using SdBusMessagePtr = UniqueResource<SdBusMessageTraits>;

struct SdBusSlotTraits : PointerTraits<sd_bus_slot> {
  static void Close(sd_bus_slot* slot) { sd_bus_slot_unref(slot); }
};
using SdBusSlotPtr = UniqueResource<SdBusSlotTraits>;

}  // namespace vivuve
