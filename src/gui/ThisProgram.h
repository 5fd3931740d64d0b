// What the program tells about itself: the About box text and the entry that starts it
// with the session.
#pragma once

#include <QString>

#include "Autostart.h"

namespace vivuve {

// The nine lines of the About box, joined by single LF bytes.
QString AboutText();

// The entry that starts this program, in the folder it runs in now (where its
// blacklist.lst is), with the session. It carries no /H: a hidden start would watch
// nothing until the window is first shown.
AutostartProgram ThisProgramsAutostart();

}  // namespace vivuve
