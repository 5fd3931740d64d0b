// Classification of the running Windows release (0 where it is not recognised, and
// on platforms other than Windows).
#pragma once

#include <cstdint>
#include <string>

namespace vivuve {

// The fields of OSVERSIONINFOA that the classification looks at.
struct OsVersionFields {
  std::uint32_t platformId = 0;
  std::uint32_t majorVersion = 0;
  std::uint32_t minorVersion = 0;
  std::uint32_t buildNumber = 0;
  std::string servicePack;  // szCSDVersion
};

std::uint8_t ClassifyWindowsVersion(const OsVersionFields& v);

// Queries the OS and classifies it; always 0 off Windows.
std::uint8_t GetWindowsVersion();

}  // namespace vivuve
