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

QString CannotOpen(const QString& path, const std::string& reason) {
  return QStringLiteral("Cannot open file \"%1\". %2").arg(path, QString::fromLocal8Bit(reason));
}

QString CannotCreate(const QString& path, const std::string& reason) {
  return QStringLiteral("Cannot create file \"%1\". %2").arg(path, QString::fromLocal8Bit(reason));
}

LoadAllocationSeam& AllocationSeam() {
  static LoadAllocationSeam seam;
  return seam;
}

}  // namespace

LoadAllocationSeam SetLoadAllocationSeam(LoadAllocationSeam seam) {
  LoadAllocationSeam previous = std::move(AllocationSeam());
  AllocationSeam() = std::move(seam);
  return previous;
}

std::optional<std::vector<std::string>> LoadBlacklistFile(const QString& path) {
  const QString fullPath = QFileInfo(path).absoluteFilePath();
  try {
    std::string bytes;
    const FileOutcome outcome = ReadBlacklistFile(QFile::encodeName(path).toStdString(), bytes);
    switch (outcome.status) {
      case FileStatus::Ok:
        break;
      case FileStatus::NotFound:
        return std::nullopt;
      default:
        throw HandlerError(CannotOpen(fullPath, outcome.reason));
    }
    if (AllocationSeam()) AllocationSeam()(bytes.size());
    return SplitBlacklistText(bytes);
  } catch (const std::bad_alloc&) {
    throw HandlerError(QString::fromLatin1(kUnableToInsertLine));
  }
}

void SaveBlacklistFile(const QString& path, const std::vector<std::string>& entries) {
  const QString fullPath = QFileInfo(path).absoluteFilePath();
  const FileOutcome outcome =
      ReplaceBlacklistFile(QFile::encodeName(path).toStdString(), JoinBlacklistText(entries));
  switch (outcome.status) {
    case FileStatus::Ok:
      return;
    case FileStatus::WriteError:
      throw HandlerError(QStringLiteral("Stream write error"));
    default:
      throw HandlerError(CannotCreate(fullPath, outcome.reason));
  }
}

}  // namespace vivuve
