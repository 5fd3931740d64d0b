// What the program tells about itself: the About box text and the entry that starts it
// with the session.
#include "ThisProgram.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>
#include <filesystem>

namespace vivuve {

QString AboutText() {
  const QStringList lines = {
      QStringLiteral("VivuVE - keeps unwanted programs from running"),
      QString(),
      QStringLiteral("Copyright (c) Dori.Brenvik (%1)").arg(QStringLiteral(VIVUVE_CONTACT)),
      QString(),
      QString(),
      QStringLiteral("Please visit following blogs for updating check :"),
      QString(),
      QStringLiteral("[KR] ") + QStringLiteral(VIVUVE_WEB_LINK_1) + QLatin1Char(' '),
      QStringLiteral("[EN] ") + QStringLiteral(VIVUVE_WEB_LINK_2),
  };
  // Joined with '\n' and no trailing newline; the empty entries become the blank lines of the box.
  return lines.join(QLatin1Char('\n'));
}

AutostartProgram ThisProgramsAutostart() {
  AutostartProgram autostart;
  autostart.appId = VIVUVE_APP_ID;
  autostart.displayName = "VivuVE";
  autostart.comment = "Keeps unwanted programs from running";
  // The path comes through UTF-16, so the file name reaches the filesystem path without passing
  // through the local 8-bit encoding.
  autostart.executable =
      std::filesystem::path(QCoreApplication::applicationFilePath().toStdU16String());
  // Taken from the current directory at the time of the call, so the entry records whatever folder
  // the program runs in then.
  autostart.workingFolder = std::filesystem::path(QDir::currentPath().toStdU16String());
  return autostart;
}

}  // namespace vivuve
