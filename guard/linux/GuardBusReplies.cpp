/*
 * Builds and sends the replies to GetStatus, GetDetails and ListNames for a caller whose uid has
 * already been learned from the bus daemon. Uid 0 gets counts and names over every user's lists;
 * any other uid gets only its own, along with the system counts. Each reply is built in full in a
 * fresh method return and sent only when every append and container close succeeded. On any
 * failure nothing is sent.
 */
#include "GuardBusReplies.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <climits>
#include <cstddef>

#include "SdBusHandles.h"

namespace vivuve {

namespace {

// Counts above UINT32_MAX are reported as UINT32_MAX, not wrapped: 2^32 + 5 would otherwise arrive
// as 5.
std::uint32_t Clamped(std::size_t n) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(n, UINT32_MAX));
}

// A method return for `call`; empty when none could be made (no memory).
SdBusMessagePtr NewReturn(sd_bus_message* call) {
  sd_bus_message* raw = nullptr;
  if (sd_bus_message_new_method_return(call, &raw) < 0) return {};
  return SdBusMessagePtr(raw);
}

}  // namespace

void ReplyGuardStatus(sd_bus_message* call, const GuardPolicy& policy, std::uint32_t uid,
                      const std::string& mode, const std::vector<std::string>& warnings) {
  // Root counts the names of every user's lists, anyone else only their own.
  const std::size_t users = uid == 0 ? policy.UserCount() : policy.UserCountOf(uid);
  SdBusMessagePtr reply = NewReturn(call);
  if (!reply.valid()) return;
  if (sd_bus_message_append(reply.get(), "suu", mode.c_str(), Clamped(policy.SystemCount()),
                            Clamped(users)) < 0 ||
      sd_bus_message_open_container(reply.get(), SD_BUS_TYPE_ARRAY, "s") < 0) {
    return;
  }
  for (const std::string& warning : warnings) {
    if (sd_bus_message_append_basic(reply.get(), SD_BUS_TYPE_STRING, warning.c_str()) < 0) return;
  }
  if (sd_bus_message_close_container(reply.get()) < 0) return;
  // With a null bus, sd_bus_send uses the connection the reply belongs to.
  sd_bus_send(nullptr, reply.get(), nullptr);
}

void ReplyGuardDetails(sd_bus_message* call, const GuardPolicy& policy, std::uint32_t uid,
                       const std::string& mode, const GuardDetails& details,
                       const std::vector<std::string>& warnings) {
  // For anyone but root, user-lists is 1 when the caller has any names and 0 otherwise, however
  // many connections set them.
  const std::size_t userNames = uid == 0 ? policy.UserCount() : policy.UserCountOf(uid);
  const std::size_t userLists =
      uid == 0 ? policy.UserListCount() : (policy.UserCountOf(uid) > 0 ? 1 : 0);
  SdBusMessagePtr reply = NewReturn(call);
  if (!reply.valid()) return;
  sd_bus_message* m = reply.get();
  // Adds one "key → variant(as)" entry: a dict entry, a variant and an array are opened, then
  // closed again in the reverse order.
  const auto strings = [m](const char* key, const std::vector<std::string>& values) {
    if (sd_bus_message_open_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv") < 0 ||
        sd_bus_message_append_basic(m, SD_BUS_TYPE_STRING, key) < 0 ||
        sd_bus_message_open_container(m, SD_BUS_TYPE_VARIANT, "as") < 0 ||
        sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "s") < 0) {
      return false;
    }
    for (const std::string& value : values) {
      if (sd_bus_message_append_basic(m, SD_BUS_TYPE_STRING, value.c_str()) < 0) return false;
    }
    return sd_bus_message_close_container(m) >= 0 && sd_bus_message_close_container(m) >= 0 &&
           sd_bus_message_close_container(m) >= 0;
  };
  // The && chain stops at the first failed append, and the half-built reply is then released
  // unsent along with `reply`.
  const bool ok =
      sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "{sv}") >= 0 &&
      sd_bus_message_append(m, "{sv}", "mode", "s", mode.c_str()) >= 0 &&
      sd_bus_message_append(m, "{sv}", "policy-id", "s", details.policyId.c_str()) >= 0 &&
      strings("files", details.files) &&
      sd_bus_message_append(m, "{sv}", "system-names", "u", Clamped(policy.SystemCount())) >= 0 &&
      sd_bus_message_append(m, "{sv}", "audit-names", "u", details.auditNames) >= 0 &&
      sd_bus_message_append(m, "{sv}", "content-rules", "u", details.contentRules) >= 0 &&
      sd_bus_message_append(m, "{sv}", "user-lists", "u", Clamped(userLists)) >= 0 &&
      sd_bus_message_append(m, "{sv}", "user-names", "u", Clamped(userNames)) >= 0 &&
      sd_bus_message_append(m, "{sv}", "refusals", "t", details.refusals) >= 0 &&
      sd_bus_message_append(m, "{sv}", "audit-records", "t", details.auditRecords) >= 0 &&
      sd_bus_message_append(m, "{sv}", "events-read", "t", details.eventsRead) >= 0 &&
      sd_bus_message_append(m, "{sv}", "ignore-marks", "t", details.ignoreMarks) >= 0 &&
      strings("warnings", warnings) && sd_bus_message_close_container(m) >= 0;
  if (ok) sd_bus_send(nullptr, m, nullptr);
}

void ReplyGuardNames(sd_bus_message* call, const GuardPolicy& policy, std::uint32_t uid) {
  SdBusMessagePtr reply = NewReturn(call);
  if (!reply.valid()) return;
  sd_bus_message* m = reply.get();
  if (sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "(ss)") < 0) return;
  const auto put = [m](const std::string& source, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      if (sd_bus_message_append(m, "(ss)", source.c_str(), name.c_str()) < 0) return false;
    }
    return true;
  };
  bool ok = true;
  // Root gets the system names, then the audit names, then each user's names with the source "user
  // <uid>", e.g. "user 1000"; a non-root caller gets only that last form.
  if (uid == 0) {
    ok = put("system", policy.SystemNames());
    ok = ok && put("audit", policy.AuditNames());
    for (const auto& [user, names] : policy.UserLists()) {
      ok = ok && put("user " + std::to_string(user), names);
    }
  } else {
    ok = put("user " + std::to_string(uid), policy.UserNamesOf(uid));
  }
  // Sent only if every entry went in; otherwise the reply is dropped unsent.
  if (ok && sd_bus_message_close_container(m) >= 0) sd_bus_send(nullptr, m, nullptr);
}

}  // namespace vivuve
