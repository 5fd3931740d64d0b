// The guard's policy files on Windows: the trust rule on security descriptors built by the
// system's own SDDL parser, and a real folder that an ordinary user made refused whole.
// (Wine shows every file as owned by its user, whatever was set: a file the
// administrators own can only be checked through its descriptor here.)
#include <gtest/gtest.h>

// clang-format off
#include <windows.h>
#include <sddl.h>
// clang-format on

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "GuardPolicyFiles.h"
#include "GuardPolicyFilesWindows.h"

namespace vivuve {
namespace {

namespace fs = std::filesystem;

std::string ReasonFor(const char* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
    return "unparsed";
  }
  std::string reason = UntrustedPolicyDescriptorReason(descriptor);
  ::LocalFree(descriptor);
  return reason;
}

TEST(GuardPolicyFilesWindowsTest, OnlyAdministratorsOrSystemOwnAndMayChange) {
  const std::string owner = "Not owned by the administrators or the system";
  const std::string writable = "Writable by users other than the administrators and the system (";
  const struct {
    const char* sddl;
    std::string reason;
  } cases[] = {
      {"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;BU)", ""},
      {"O:SYD:P(A;;FA;;;SY)(A;;0x1200a9;;;WD)", ""},
      // Inherit-only entries give nothing on the object itself.
      {"O:BAD:P(A;;FA;;;BA)(A;OICIIO;FA;;;BU)", ""},
      {"O:BUD:P(A;;FA;;;BA)", owner},
      {"O:WDD:P(A;;FA;;;BA)", owner},
      {"O:BAD:P(A;;FA;;;BA)(A;;FW;;;BU)", writable + "BUILTIN\\Users)"},
      {"O:BAD:P(A;;FA;;;BA)(A;;0x4;;;BU)", writable + "BUILTIN\\Users)"},  // append / add folder
      {"O:BAD:P(A;;FA;;;BA)(A;;SD;;;WD)", writable + "\\Everyone)"},       // delete, rename
      {"O:BAD:P(A;;FA;;;BA)(A;;WD;;;AU)", writable + "NT AUTHORITY\\Authenticated Users)"},
      {"O:BAD:P(A;;FA;;;BA)(A;;GA;;;BG)", writable + "BUILTIN\\Guests)"},
      {"O:BA", "Writable by everyone: it has no access list"},
  };
  for (const auto& c : cases) {
    const std::string reason = ReasonFor(c.sddl);
    // Account names differ between Windows and Wine: compare up to the name.
    EXPECT_EQ(reason.substr(
                  0, c.reason.find('(') == std::string::npos ? std::string::npos : writable.size()),
              c.reason.substr(
                  0, c.reason.find('(') == std::string::npos ? std::string::npos : writable.size()))
        << c.sddl << ": " << reason;
  }
}

TEST(GuardPolicyFilesWindowsTest, FolderAnOrdinaryUserMadeIsNotRead) {
  const fs::path dir = fs::temp_directory_path() /
                       ("vivuve-guard-policy-" + std::to_string(::GetCurrentProcessId()));
  fs::create_directories(dir / "blacklist.d");
  std::ofstream(dir / "blacklist.lst", std::ios::binary) << "zzvva\r\n";
  std::ofstream(dir / "blacklist.d" / "a.lst", std::ios::binary) << "zzvvb\n";

  const GuardPolicyLoad load = LoadGuardPolicy(dir.string());
  EXPECT_TRUE(load.names.empty());
  ASSERT_EQ(load.refused.size(), 1u);
  EXPECT_EQ(load.refused[0].path, dir.string());
  EXPECT_EQ(load.refused[0].reason, "Not owned by the administrators or the system");

  const GuardPolicyLoad none = LoadGuardPolicy((dir / "missing").string());
  EXPECT_TRUE(none.names.empty());
  EXPECT_TRUE(none.refused.empty());
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace
}  // namespace vivuve
