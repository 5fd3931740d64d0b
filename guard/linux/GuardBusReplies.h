// The answers of the guard's bus methods that tell what is in force: GetStatus,
// GetDetails and ListNames, each for a caller whose user the bus daemon has given.
// Root's call tells every user's lists; anyone else's only their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "GuardPolicy.h"

struct sd_bus_message;

namespace vivuve {

// What GetDetails tells beyond the policy's names, asked on every call.
struct GuardDetails {
  std::string policyId;
  std::vector<std::string> files;
  std::uint32_t auditNames = 0;
  std::uint32_t contentRules = 0;
  std::uint64_t refusals = 0;
  std::uint64_t auditRecords = 0;
  std::uint64_t eventsRead = 0;
  std::uint64_t ignoreMarks = 0;
};

// (s mode, u systemEntries, u userEntries, as warnings)
void ReplyGuardStatus(sd_bus_message* call, const GuardPolicy& policy, std::uint32_t uid,
                      const std::string& mode, const std::vector<std::string>& warnings);

// a{sv}: the keys of SystemGuardBusContract.h.
void ReplyGuardDetails(sd_bus_message* call, const GuardPolicy& policy, std::uint32_t uid,
                       const std::string& mode, const GuardDetails& details,
                       const std::vector<std::string>& warnings);

// a(ss): (source, name) for each name in force.
void ReplyGuardNames(sd_bus_message* call, const GuardPolicy& policy, std::uint32_t uid);

}  // namespace vivuve
