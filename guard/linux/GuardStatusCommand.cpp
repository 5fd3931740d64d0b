/*
 * Connects to the system bus, or to a given address, and calls the guard's details method, whose
 * reply is an array of key and variant entries. Each entry is read into text, or, for the "files"
 * and "warnings" keys, into a list of strings. The known keys are printed with their labels in a
 * fixed order, then the files (quoted) and the warnings. With `list`, a second call returns
 * (source, name) pairs, which are printed with each name quoted. The result tells a guard that
 * answered (0) apart from no guard running and from any other failure.
 */
#include "GuardStatusCommand.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "SystemGuardBusContract.h"
#include "LogQuoting.h"
#include "SdBusHandles.h"

namespace vivuve {

namespace {

// Ten seconds, in the microseconds that sd_bus_set_method_call_timeout takes.
constexpr std::uint64_t kCallTimeoutUsec = 10'000'000;

// Nobody owns the guard's name, or there is no bus to ask on: no guard runs.
bool MeansNoGuard(int r, const sd_bus_error& error) {
  if (sd_bus_error_has_name(&error, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
      sd_bus_error_has_name(&error, SD_BUS_ERROR_NAME_HAS_NO_OWNER)) {
    return true;
  }
  // These are the errors of a bus socket that is missing or that nobody listens on.
  return r == -ENOENT || r == -ECONNREFUSED;
}

// An empty address opens the system bus. Any other address gets a fresh bus set up as a client and
// started. `r` keeps the first negative result, and any failure returns an empty handle, which
// frees a half-made bus.
SdBusPtr Connect(const std::string& address, int& r) {
  sd_bus* raw = nullptr;
  if (address.empty()) {
    r = sd_bus_open_system(&raw);
    return SdBusPtr(r >= 0 ? raw : nullptr);
  }
  if ((r = sd_bus_new(&raw)) < 0) return SdBusPtr();
  SdBusPtr bus(raw);
  if ((r = sd_bus_set_address(bus.get(), address.c_str())) < 0 ||
      (r = sd_bus_set_bus_client(bus.get(), 1)) < 0 || (r = sd_bus_start(bus.get())) < 0) {
    return SdBusPtr();
  }
  return bus;
}

// Reads one "{sv}" entry's value of the types the guard sends, as text.
bool ReadValue(sd_bus_message* m, std::string& text, std::vector<std::string>& list) {
  char type = 0;
  const char* contents = nullptr;
  // The peeked contents signature, such as "s" for a string, picks which branch below reads the
  // value.
  if (sd_bus_message_peek_type(m, &type, &contents) < 0 || type != SD_BUS_TYPE_VARIANT ||
      contents == nullptr) {
    return false;
  }
  if (std::strcmp(contents, "s") == 0) {
    const char* s = nullptr;
    if (sd_bus_message_read(m, "v", "s", &s) < 0) return false;
    text = s;
  } else if (std::strcmp(contents, "u") == 0) {
    std::uint32_t u = 0;
    if (sd_bus_message_read(m, "v", "u", &u) < 0) return false;
    text = std::to_string(u);
  } else if (std::strcmp(contents, "t") == 0) {
    std::uint64_t t = 0;
    if (sd_bus_message_read(m, "v", "t", &t) < 0) return false;
    text = std::to_string(t);
  } else if (std::strcmp(contents, "as") == 0) {
    char** strv = nullptr;
    // The string array needs the variant entered first. read_strv allocates the array and each
    // string, which are copied and freed here before the variant is left.
    if (sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, "as") < 0 ||
        sd_bus_message_read_strv(m, &strv) < 0) {
      return false;
    }
    for (char** s = strv; s != nullptr && *s != nullptr; ++s) {
      list.emplace_back(*s);
      std::free(*s);
    }
    std::free(strv);
    if (sd_bus_message_exit_container(m) < 0) return false;
  } else {
    // An unknown type is skipped rather than failed, so the entries after it are still read.
    return sd_bus_message_skip(m, "v") >= 0;  // a key of a newer guard
  }
  return true;
}

// What each key is called for a person, in the order printed.
struct Shown {
  const char* key;
  const char* label;
};
// Keys the reply holds but this table lacks are read but never printed.
constexpr Shown kShown[] = {
    {"mode", "mode"},
    {"policy-id", "policy id"},
    {"system-names", "system names"},
    {"content-rules", "content rules"},
    {"audit-names", "audit names"},
    {"user-lists", "users' lists"},
    {"user-names", "users' names"},
    {"refusals", "refusals since start"},
    {"audit-records", "audit records since start"},
    {"events-read", "events read"},
    {"ignore-marks", "ignore marks"},
};

}  // namespace

int PrintGuardStatus(const std::string& busAddress, bool list) {
  int r = 0;
  SdBusPtr bus = Connect(busAddress, r);
  // A missing or refusing bus socket means no guard (exit 3); any other connect error is a failure
  // (exit 1).
  if (!bus.valid()) {
    std::fprintf(stderr, "vivuve-guard: no bus to ask the guard on: %s\n", std::strerror(-r));
    return r == -ENOENT || r == -ECONNREFUSED ? kGuardStatusNoGuard : kGuardStatusFailed;
  }
  sd_bus_set_method_call_timeout(bus.get(), kCallTimeoutUsec);
  SdBusError error;
  sd_bus_message* raw = nullptr;
  r = sd_bus_call_method(bus.get(), kGuardBusName, kGuardObjectPath, kGuardInterface,
                         kGuardGetDetails, error.get(), &raw, "");
  // Wrapped before `r` is checked, so the reply is released on every return below.
  SdBusMessagePtr reply(raw);
  if (r < 0) {
    if (MeansNoGuard(r, *error)) {
      std::fprintf(stderr, "vivuve-guard: no guard runs (nobody owns %s)\n", kGuardBusName);
      return kGuardStatusNoGuard;
    }
    std::fprintf(stderr, "vivuve-guard: the guard did not answer: %s\n",
                 error.message() != nullptr ? error.message() : std::strerror(-r));
    return kGuardStatusFailed;
  }
  std::vector<std::pair<std::string, std::string>> values;
  std::vector<std::string> files;
  std::vector<std::string> warnings;
  sd_bus_message* m = reply.get();
  if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}") < 0) {
    std::fprintf(stderr, "vivuve-guard: the guard's answer is not understood\n");
    return kGuardStatusFailed;
  }
  // Returns 0 once the array has no further entry, which ends the loop.
  while (sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv") > 0) {
    const char* key = nullptr;
    std::string text;
    std::vector<std::string> strings;
    if (sd_bus_message_read(m, "s", &key) < 0 || !ReadValue(m, text, strings) ||
        sd_bus_message_exit_container(m) < 0) {
      std::fprintf(stderr, "vivuve-guard: the guard's answer is not understood\n");
      return kGuardStatusFailed;
    }
    // A list under any other key is dropped, and that key's text stays empty.
    if (std::strcmp(key, "files") == 0) {
      files = std::move(strings);
    } else if (std::strcmp(key, "warnings") == 0) {
      warnings = std::move(strings);
    } else {
      values.emplace_back(key, std::move(text));
    }
  }
  // The table, not the reply, sets the order: a reply giving "refusals" before "mode" still prints
  // mode first.
  for (const Shown& shown : kShown) {
    for (const auto& [key, text] : values) {
      if (key == shown.key) std::printf("%s: %s\n", shown.label, text.c_str());
    }
  }
  for (const std::string& file : files) std::printf("file: %s\n", QuotedForLog(file).c_str());
  for (const std::string& warning : warnings) std::printf("warning: %s\n", warning.c_str());

  if (list) {
    SdBusError listError;
    raw = nullptr;
    r = sd_bus_call_method(bus.get(), kGuardBusName, kGuardObjectPath, kGuardInterface,
                           kGuardListNames, listError.get(), &raw, "");
    SdBusMessagePtr names(raw);
    // The message falls back to strerror of `r`, or of EBADMSG when the call succeeded but its
    // reply is not an array of (ss).
    if (r < 0 || sd_bus_message_enter_container(names.get(), SD_BUS_TYPE_ARRAY, "(ss)") < 0) {
      std::fprintf(stderr, "vivuve-guard: the guard did not list its names: %s\n",
                   listError.message() != nullptr ? listError.message()
                                                  : std::strerror(r < 0 ? -r : EBADMSG));
      return kGuardStatusFailed;
    }
    const char* source = nullptr;
    const char* name = nullptr;
    // Returns 0 at the array's end.
    while (sd_bus_message_read(names.get(), "(ss)", &source, &name) > 0) {
      // A user's names reach root's terminal: quoted, so no byte of them can steer it.
      std::printf("%s: %s\n", source, QuotedForLog(name).c_str());
    }
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace vivuve
