// The digest of the program file a running process was started from, for the rules by
// content: known from an earlier read of the unchanged file, or read now.
#pragma once

#include <cstdint>
#include <string>

#include "ContentChecks.h"
#include "GuardPolicy.h"
#include "ProcessBackend.h"

namespace vivuve {

// 64 small hexadecimal digits; empty when the process or its file cannot be read (or,
// on Linux, the file is served by a process in user space, whose reads could wait on it).
std::string RunningProgramDigest(std::uint32_t pid, ContentDigestCache& cache);

}  // namespace vivuve

namespace vivuve {

// Ends, through `backend` and recorded as the guard's, the processes of everyone but
// root (on Windows, but the administrators: the backend spares them) whose program file
// has the content of a rule of `policy`: the copies already running when the guard
// starts or its rules change.
void EndRunningContentCopies(const GuardPolicy& policy, ProcessBackend& backend,
                             ContentDigestCache& cache);

}  // namespace vivuve
