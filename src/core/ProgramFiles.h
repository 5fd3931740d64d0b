// The programs of this system as the add-by-file dialog offers them first.
#pragma once

#include <string>

namespace vivuve {

struct ProgramFileFilter {
  // The dialog's first file type: its caption and, in parentheses, the name patterns of
  // the files it shows (in any letter case).
  std::string nameFilter;
  // Only files that the user may run are shown under it, whatever their names.
  bool runnableOnly = false;
};

// Windows: the files named *.EXE or *.COM. Linux: programs carry no name suffix there,
// so every file the user may run (an executable bit), whatever its name.
ProgramFileFilter ProgramFileFilterOfThisSystem();

}  // namespace vivuve
