// The version this build gives the program (the project version, passed to every target
// that links the core as VIVUVE_VERSION_*), so that the tests follow a version bump.
#pragma once

#include <string>

#include "ExeVersion.h"

namespace vivuve::testing {

inline TExeVersion BuildVersion() {
  return {VIVUVE_VERSION_MAJOR, VIVUVE_VERSION_MINOR, VIVUVE_VERSION_RELEASE, VIVUVE_VERSION_BUILD};
}

// The four numbers in decimal, joined by dots ("0.6.29.60").
inline std::string BuildVersionText() {
  return std::to_string(VIVUVE_VERSION_MAJOR) + "." + std::to_string(VIVUVE_VERSION_MINOR) + "." +
         std::to_string(VIVUVE_VERSION_RELEASE) + "." + std::to_string(VIVUVE_VERSION_BUILD);
}

// The main window's caption: the application title, " ver." and the version.
inline std::string BuildCaption() {
  return "VivuVE ver." + BuildVersionText();
}

}  // namespace vivuve::testing
