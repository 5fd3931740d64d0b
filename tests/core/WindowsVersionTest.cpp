// The Windows version classification, as a table.
#include "WindowsVersion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include "ExeVersion.h"
#endif

namespace vivuve {
namespace {

using namespace std::string_literals;

constexpr std::uint32_t kWin32s = 0;
constexpr std::uint32_t k9x = 1;
constexpr std::uint32_t kNT = 2;
constexpr std::uint32_t kMeBuild = 0x045A0BB8;

struct VersionCase {
  const char* what;
  OsVersionFields fields;  // platform, major, minor, build, service-pack text
  int code;
};

const VersionCase kVersionCases[] = {
    // Win32s, whatever the rest says.
    {"Win32s", {kWin32s, 3, 10, 0, ""}, 1},
    {"Win32s with NT-like numbers", {kWin32s, 5, 1, kMeBuild, " B"}, 1},

    // Windows 9x: the minor version decides.
    {"95", {k9x, 4, 0, 950, ""}, 3},
    {"95 with one character", {k9x, 4, 0, 950, "B"}, 3},
    {"95 with 'xb'", {k9x, 4, 0, 950, "xb"}, 3},
    {"95 with 'B' first", {k9x, 4, 0, 950, "Bx"}, 3},
    {"95 OSR2 with ' B'", {k9x, 4, 0, 1111, " B"}, 4},
    {"95 OSR2 with 'xB'", {k9x, 4, 0, 1111, "xB"}, 4},
    {"95 OSR2 with 'xBxyz'", {k9x, 4, 0, 1111, "xBxyz"}, 4},
    {"95 with 'A' second", {k9x, 4, 0, 950, " A"}, 3},
    {"98", {k9x, 4, 10, 1998, ""}, 5},
    {"98 with ' a'", {k9x, 4, 10, 1998, " a"}, 5},
    {"98 with ' B'", {k9x, 4, 10, 1998, " B"}, 5},
    {"98 with 'A' alone", {k9x, 4, 10, 1998, "A"}, 5},
    {"98 SE with ' A'", {k9x, 4, 10, 2222, " A"}, 6},
    {"98 SE with 'xA '", {k9x, 4, 10, 2222, "xA "}, 6},
    {"Me", {k9x, 4, 90, kMeBuild, ""}, 7},
    {"Me whatever the service pack says", {k9x, 4, 90, kMeBuild, " A"}, 7},
    {"minor 90 with build 3000 only", {k9x, 4, 90, 3000, ""}, 0},
    {"minor 90 with build 0", {k9x, 4, 90, 0, ""}, 0},
    {"minor 90 with build one off", {k9x, 4, 90, kMeBuild + 1, ""}, 0},
    {"other 9x, minor 1", {k9x, 4, 1, 0, " B"}, 2},
    {"other 9x, minor 89", {k9x, 4, 89, kMeBuild, ""}, 2},
    {"other 9x, minor 91", {k9x, 4, 91, kMeBuild, ""}, 2},
    {"other 9x, major ignored", {k9x, 99, 11, 0, ""}, 2},

    // Windows NT: the major version decides, then the minor one for version 5.
    {"NT 3", {kNT, 3, 51, 1057, "Service Pack 5"}, 9},
    {"NT 4.0", {kNT, 4, 0, 1381, "Service Pack 6"}, 10},
    {"2000", {kNT, 5, 0, 2195, ""}, 11},
    {"XP", {kNT, 5, 1, 2600, "Service Pack 3"}, 12},
    {"other NT 5 (Server 2003)", {kNT, 5, 2, 3790, ""}, 8},
    {"other NT 5, minor 90", {kNT, 5, 90, kMeBuild, ""}, 8},
    {"Vista", {kNT, 6, 0, 6000, ""}, 13},
    {"Windows 10 behind the compatibility shim", {kNT, 6, 2, 9200, ""}, 13},
    {"major 7", {kNT, 7, 0, 0, ""}, 14},
    {"NT major 0", {kNT, 0, 0, 0, ""}, 0},
    {"NT major 2", {kNT, 2, 0, 0, ""}, 0},
    {"NT major 8", {kNT, 8, 0, 0, ""}, 0},
    {"Windows 10 reporting its own version", {kNT, 10, 0, 19045, ""}, 0},

    // Any other platform identifier.
    {"platform 3 (CE)", {3, 5, 0, 0, ""}, 0},
    {"platform 0xFFFFFFFF", {0xFFFFFFFF, 5, 1, 2600, ""}, 0},
};

TEST(WindowsVersionTest, ClassifiesByTheWholeCodeTable) {
  for (const VersionCase& c : kVersionCases) {
    EXPECT_EQ(ClassifyWindowsVersion(c.fields), c.code) << c.what;
  }
}

TEST(WindowsVersionTest, ServicePackCharacterTestKeepsLetterCaseAndPosition) {
  // Every byte in the second place: only 'B' (95) and 'A' (98) change the code.
  for (int byte = 0; byte < 256; ++byte) {
    const std::string servicePack = " "s + static_cast<char>(byte) + "x";
    const int code95 = ClassifyWindowsVersion({k9x, 4, 0, 950, servicePack});
    const int code98 = ClassifyWindowsVersion({k9x, 4, 10, 1998, servicePack});
    EXPECT_EQ(code95, byte == 'B' ? 4 : 3) << "byte " << byte;
    EXPECT_EQ(code98, byte == 'A' ? 6 : 5) << "byte " << byte;
  }
}

#ifdef _WIN32
// Under Wine the release a program is told can be chosen for it by its file name
// (HKCU\Software\Wine\AppDefaults\<name>\Version): a copy of this program is run under
// each chosen release, and in it the query must give that release's code.
constexpr const char* kExpectedCodeVariable = "VIVUVE_EXPECTED_WINDOWS_VERSION";

bool UnderWine() {
  const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Runs a copy of this program named `fileName` as Wine's release `release`, running only
// this test, with the code it must find; returns its exit code.
DWORD RunAsRelease(const std::string& fileName, const char* release, int code) {
  const std::string own = OwnExecutablePath();
  const std::string copy = own.substr(0, own.find_last_of("\\:") + 1) + fileName;
  if (!::CopyFileA(own.c_str(), copy.c_str(), FALSE)) return 0xFFFFFFF0;
  const std::string key = "Software\\Wine\\AppDefaults\\" + fileName;
  HKEY appKey = nullptr;
  DWORD status = 0xFFFFFFF1;
  if (::RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &appKey, nullptr) == ERROR_SUCCESS) {
    ::RegSetValueExA(appKey, "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(release),
                     static_cast<DWORD>(std::strlen(release) + 1));
    ::RegCloseKey(appKey);
    ::SetEnvironmentVariableA(kExpectedCodeVariable, std::to_string(code).c_str());
    std::string commandLine =
        "\"" + copy + "\" --gtest_filter=WindowsVersionTest.QueryGivesTheCodeOfTheRunningRelease";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (::CreateProcessA(copy.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                         nullptr, &startup, &info)) {
      ::WaitForSingleObject(info.hProcess, 120'000);
      ::GetExitCodeProcess(info.hProcess, &status);
      ::CloseHandle(info.hThread);
      ::CloseHandle(info.hProcess);
    }
    ::SetEnvironmentVariableA(kExpectedCodeVariable, nullptr);
    ::RegDeleteKeyA(HKEY_CURRENT_USER, key.c_str());
  }
  ::DeleteFileA(copy.c_str());
  return status;
}

TEST(WindowsVersionTest, QueryGivesTheCodeOfTheRunningRelease) {
  if (const char* expected = std::getenv(kExpectedCodeVariable)) {
    EXPECT_EQ(static_cast<int>(GetWindowsVersion()), std::atoi(expected));
    return;
  }
  if (!UnderWine()) GTEST_SKIP() << "the release can be chosen only under Wine";
  // Without a manifest that names Windows 8.1 or later, newer releases say 6.2.
  const struct {
    const char* release;
    int code;
  } cases[] = {{"winxp64", 8}, {"vista", 13}, {"win7", 13}, {"win10", 13}};
  for (const auto& c : cases) {
    EXPECT_EQ(RunAsRelease(std::string("vvversion-") + c.release + ".exe", c.release, c.code), 0u)
        << c.release;
  }
}
#else
TEST(WindowsVersionTest, QueryRecognisesNoReleaseOffWindows) {
  EXPECT_EQ(GetWindowsVersion(), 0);
}
#endif

}  // namespace
}  // namespace vivuve
