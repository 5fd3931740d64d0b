// The trust rule for the guard's policy files and folders on Windows, on a security
// descriptor, so that it can be checked apart from the file that carries it.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

namespace vivuve {

// Why an object with this descriptor (owner and access list present) is not trusted, or
// empty when it is: owned by the administrators or the system, and no allow entry that
// lets any other account write, append, delete, add to, re-own or re-permit it.
std::string UntrustedPolicyDescriptorReason(PSECURITY_DESCRIPTOR descriptor);

}  // namespace vivuve
