#include "BlacklistFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "BlacklistFormat.h"
#include "ErrorReport.h"

namespace {

QString CannotOpen(const QString& path, const QString& reason) {
  return QStringLiteral("Cannot open file \"%1\". %2").arg(path, reason);
}

QString CannotCreate(const QString& path, const QString& reason) {
  return QStringLiteral("Cannot create file \"%1\". %2").arg(path, reason);
}

// Whether the write bits allow writing `path`. The superuser passes the kernel's own
// check whatever the bits say, so for it a file or folder with no write bit at all
// counts as read-only too.
bool WriteBitsAllow(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  if (::access(native.constData(), W_OK) != 0) return false;
  if (::geteuid() != 0) return true;
  struct stat st {};
  return ::stat(native.constData(), &st) == 0 && (st.st_mode & 0222) != 0;
}

}  // namespace

std::optional<std::vector<std::string>> LoadBlacklistFile(const QString& path) {
  const QFileInfo info(path);
  if (!info.exists() || info.isDir()) return std::nullopt;
  // A pipe or device would block the program or never end: only plain files are read.
  if (!info.isFile()) {
    throw HandlerError(CannotOpen(info.absoluteFilePath(), QStringLiteral("Not a regular file")));
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    throw HandlerError(CannotOpen(info.absoluteFilePath(), file.errorString()));
  }
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    throw HandlerError(CannotOpen(info.absoluteFilePath(), file.errorString()));
  }
  return vivuve::SplitBlacklistText(std::string_view(bytes.constData(), bytes.size()));
}

void SaveBlacklistFile(const QString& path, const std::vector<std::string>& entries) {
  const QFileInfo info(path);
  const QString fullPath = info.absoluteFilePath();
  if (info.exists() && (info.isDir() || !WriteBitsAllow(fullPath))) {
    throw HandlerError(CannotCreate(fullPath, QStringLiteral("Permission denied")));
  }
  if (!WriteBitsAllow(info.absolutePath())) {
    throw HandlerError(CannotCreate(fullPath, QStringLiteral("Permission denied")));
  }

  QSaveFile file(fullPath);
  if (!file.open(QIODevice::WriteOnly)) {
    throw HandlerError(CannotCreate(fullPath, file.errorString()));
  }
  const std::string text = vivuve::JoinBlacklistText(entries);
  const qint64 written = file.write(text.data(), static_cast<qint64>(text.size()));
  // Some Qt versions report a successful commit after a failed write on a full disk:
  // flush and look at the error first, and give up the new file on any error.
  const bool flushed = file.flush() && ::fsync(file.handle()) == 0;
  if (written != static_cast<qint64>(text.size()) || !flushed ||
      file.error() != QFileDevice::NoError) {
    file.cancelWriting();
    throw HandlerError(QStringLiteral("Stream write error"));
  }
  if (!file.commit()) throw HandlerError(QStringLiteral("Stream write error"));
}
