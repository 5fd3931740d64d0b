// The programs of a Windows system: files named *.EXE or *.COM.
#include "ProgramFiles.h"

namespace vivuve {

ProgramFileFilter ProgramFileFilterOfThisSystem() {
  return {"Executive file (*.EXE *.COM)", false};
}

}  // namespace vivuve
