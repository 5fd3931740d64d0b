// The programs of a Linux system: files with an executable bit, whatever their names.
#include "ProgramFiles.h"

namespace vivuve {

ProgramFileFilter ProgramFileFilterOfThisSystem() {
  return {"Executive file (*)", true};
}

}  // namespace vivuve
