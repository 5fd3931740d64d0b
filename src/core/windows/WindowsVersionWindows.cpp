// The running Windows release, as GetVersionExA reports it.
#include <windows.h>

#include "WindowsVersion.h"

namespace vivuve {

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

}  // namespace vivuve
