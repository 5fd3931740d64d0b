// The Windows version classification: which release a set of OSVERSIONINFOA fields names.
#include "WindowsVersion.h"

namespace vivuve {

namespace {

constexpr std::uint32_t kPlatformWin32s = 0;   // VER_PLATFORM_WIN32s
constexpr std::uint32_t kPlatformWindows = 1;  // VER_PLATFORM_WIN32_WINDOWS
constexpr std::uint32_t kPlatformNT = 2;       // VER_PLATFORM_WIN32_NT

// Major 4, minor 90, build 3000 packed into the build number field by Windows Me.
constexpr std::uint32_t kWindowsMeBuildField = 0x045A0BB8;

// The second character of the service-pack text; a text shorter than two characters
// has none, and then no test against a character succeeds.
bool SecondCharacterIs(const std::string& servicePack, char expected) {
  return servicePack.size() >= 2 && servicePack[1] == expected;
}

std::uint8_t ClassifyWindows9x(const OsVersionFields& v) {
  switch (v.minorVersion) {
    case 0:
      return SecondCharacterIs(v.servicePack, 'B') ? 4 : 3;  // 95 OSR2 : 95
    case 10:
      return SecondCharacterIs(v.servicePack, 'A') ? 6 : 5;  // 98 SE : 98
    case 90:
      return v.buildNumber == kWindowsMeBuildField ? 7 : 0;  // Me : not recognised
    default:
      return 2;  // other 9x
  }
}

std::uint8_t ClassifyWindowsNT(const OsVersionFields& v) {
  switch (v.majorVersion) {
    case 3:
      return 9;
    case 4:
      return 10;
    case 5:
      if (v.minorVersion == 0) return 11;  // 2000
      if (v.minorVersion == 1) return 12;  // XP
      return 8;                            // other NT 5
    case 6:
      return 13;
    case 7:
      return 14;
    default:
      return 0;
  }
}

}  // namespace

std::uint8_t ClassifyWindowsVersion(const OsVersionFields& v) {
  switch (v.platformId) {
    case kPlatformWin32s:
      return 1;
    case kPlatformWindows:
      return ClassifyWindows9x(v);
    case kPlatformNT:
      return ClassifyWindowsNT(v);
    default:
      return 0;
  }
}

}  // namespace vivuve
