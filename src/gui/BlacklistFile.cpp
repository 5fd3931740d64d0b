// Reading and writing "blacklist.lst" through the core's file access, with the texts the
// user sees when it fails.
#include "BlacklistFile.h"

#include <QFile>
#include <QFileInfo>
#include <new>

#include "BlacklistFileAccess.h"
#include "BlacklistFormat.h"
#include "ErrorReport.h"

namespace vivuve {

namespace {

// Function-local static, built on first use and shared by BlacklistEntriesOf and
// SetLoadAllocationSeam; it stays empty unless a test sets it, and then nothing is called.
LoadAllocationSeam& AllocationSeam() {
  static LoadAllocationSeam seam;
  return seam;
}

}  // namespace

QString CannotOpenText(const QString& path, const std::string& reason) {
  return QStringLiteral("Cannot open file \"%1\". %2").arg(path, QString::fromLocal8Bit(reason));
}

QString CannotCreateText(const QString& path, const std::string& reason) {
  return QStringLiteral("Cannot create file \"%1\". %2").arg(path, QString::fromLocal8Bit(reason));
}

std::vector<std::string> BlacklistEntriesOf(const std::string& bytes) {
  return UnableToInsertLineWhenOutOfMemory([&] {
    // The seam gets the byte count before the split, so a std::bad_alloc it throws becomes "Unable
    // to insert a line", just as a real one in SplitBlacklistText would.
    if (AllocationSeam()) AllocationSeam()(bytes.size());
    return SplitBlacklistText(bytes);
  });
}

LoadAllocationSeam SetLoadAllocationSeam(LoadAllocationSeam seam) {
  // Moves the old seam out before installing the new one, so a test can restore it later.
  LoadAllocationSeam previous = std::move(AllocationSeam());
  AllocationSeam() = std::move(seam);
  return previous;
}

std::optional<std::vector<std::string>> LoadBlacklistFile(const QString& path) {
  // The message shows the absolute path, while the read uses the path as given.
  const QString fullPath = QFileInfo(path).absoluteFilePath();
  std::string bytes;
  // Only std::bad_alloc is converted here; the HandlerError thrown below passes through as it is.
  const bool found = UnableToInsertLineWhenOutOfMemory([&] {
    const FileOutcome outcome = ReadBlacklistFile(QFile::encodeName(path).toStdString(), bytes);
    switch (outcome.status) {
      case FileStatus::Ok:
        return true;
      case FileStatus::NotFound:
        return false;
      default:
        throw HandlerError(CannotOpenText(fullPath, outcome.reason));
    }
  });
  // Gives nullopt rather than an empty list, so a missing file differs from an empty one.
  if (!found) return std::nullopt;
  return BlacklistEntriesOf(bytes);
}

void SaveBlacklistFile(const QString& path, const std::vector<std::string>& entries) {
  const QString fullPath = QFileInfo(path).absoluteFilePath();
  const FileOutcome outcome =
      ReplaceBlacklistFile(QFile::encodeName(path).toStdString(), JoinBlacklistText(entries));
  switch (outcome.status) {
    case FileStatus::Ok:
      return;
    case FileStatus::WriteError:
      // A write error carries no path or reason; every other failure falls to the default with
      // both.
      throw HandlerError(QStringLiteral("Stream write error"));
    default:
      throw HandlerError(CannotCreateText(fullPath, outcome.reason));
  }
}

}  // namespace vivuve
