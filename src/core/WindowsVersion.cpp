#include "WindowsVersion.h"

#ifdef _WIN32
#include <windows.h>
#endif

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

#ifdef _WIN32

std::uint8_t GetWindowsVersion() {
  static_assert(sizeof(OSVERSIONINFOA) == 148, "OSVERSIONINFOA has the ANSI layout");
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof(info);
  // GetVersionExA is marked deprecated in newer SDKs; the classification wants exactly
  // what it reports. Its result is not looked at: on failure the zeroed fields classify.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#elif defined(_MSC_VER)
#pragma warning(push)
#pragma warning(disable : 4996)
#endif
  static_cast<void>(::GetVersionExA(&info));
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#elif defined(_MSC_VER)
#pragma warning(pop)
#endif

  OsVersionFields fields;
  fields.platformId = info.dwPlatformId;
  fields.majorVersion = info.dwMajorVersion;
  fields.minorVersion = info.dwMinorVersion;
  fields.buildNumber = info.dwBuildNumber;
  std::size_t length = 0;
  while (length < sizeof(info.szCSDVersion) && info.szCSDVersion[length] != '\0') ++length;
  fields.servicePack.assign(info.szCSDVersion, length);
  return ClassifyWindowsVersion(fields);
}

#else

std::uint8_t GetWindowsVersion() {
  return 0;
}

#endif

}  // namespace vivuve
