// sd-bus objects that release themselves: a connection, a message, a slot, an error.
#pragma once

#include <systemd/sd-bus.h>

#include <string_view>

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

// The error a call fills in, freed with it.
class SdBusError {
 public:
  SdBusError() = default;
  SdBusError(const SdBusError&) = delete;
  SdBusError& operator=(const SdBusError&) = delete;
  ~SdBusError() { sd_bus_error_free(&error_); }

  sd_bus_error* get() { return &error_; }
  const sd_bus_error& operator*() const { return error_; }
  std::string_view name() const { return error_.name != nullptr ? error_.name : ""; }
  // The bus's own words; nullptr when it gave none.
  const char* message() const { return error_.message; }

 private:
  sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

}  // namespace vivuve
