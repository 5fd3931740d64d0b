// The blacklist file kept in step with the blacklist: watched through its folder (a save
// replaces the file, so a watch on the file alone would end with the first save) and on
// the file itself (a line appended in place changes only the file).
#include "BlacklistFileSync.h"

#include <QFile>
#include <QFileInfo>
#include <QWidget>

#include "BlacklistFile.h"
#include "BlacklistFileAccess.h"
#include "BlacklistFormat.h"
#include "BlacklistMerge.h"
#include "ErrorReport.h"

namespace vivuve {

namespace {

// Changes that come within this time of each other are read once.
constexpr int kSettleMs = 50;

}  // namespace

BlacklistFileSync::BlacklistFileSync(QString fileName,
                                     std::function<std::vector<std::string>()> current,
                                     std::function<void(std::vector<std::string>)> apply,
                                     QWidget* parent)
    : QObject(parent),
      fileName_(std::move(fileName)),
      current_(std::move(current)),
      apply_(std::move(apply)),
      parent_(parent) {
  settle_.setSingleShot(true);
  settle_.setInterval(kSettleMs);
  connect(&settle_, &QTimer::timeout, this, [this] { Reload(); });
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { Changed(); });
  connect(&watcher_, &QFileSystemWatcher::fileChanged, this, [this] { Changed(); });
}

void BlacklistFileSync::Retarget() {
  const QFileInfo info(fileName_);
  const QString path = info.absoluteFilePath();
  if (path != path_) {
    path_ = path;
    known_.reset();
    refusedReason_.clear();
    if (!watcher_.files().isEmpty()) watcher_.removePaths(watcher_.files());
    if (!watcher_.directories().isEmpty()) watcher_.removePaths(watcher_.directories());
  }
  if (!watching_) return;
  const QString folder = info.absolutePath();
  if (!watcher_.directories().contains(folder)) watcher_.addPath(folder);
  // A file replaced or removed drops out of the watch: it is watched again as it now is.
  if (QFileInfo::exists(path_) && !watcher_.files().contains(path_)) watcher_.addPath(path_);
}

void BlacklistFileSync::Changed() {
  Retarget();
  settle_.start();
}

BlacklistFileSync::Read BlacklistFileSync::ReadNow() const {
  std::string bytes;
  const FileOutcome outcome = ReadBlacklistFile(QFile::encodeName(fileName_).toStdString(), bytes);
  Read read;
  switch (outcome.status) {
    case FileStatus::Ok:
      read.kind = Read::Kind::Entries;
      read.entries = SplitBlacklistText(bytes);
      break;
    case FileStatus::NotFound:
      read.kind = Read::Kind::NoFile;
      break;
    default:
      read.kind = Read::Kind::NotRead;
      read.reason = QString::fromLocal8Bit(outcome.reason);
      break;
  }
  return read;
}

std::optional<std::vector<std::string>> BlacklistFileSync::Load() {
  watching_ = true;
  Retarget();
  std::optional<std::vector<std::string>> entries;
  try {
    entries = LoadBlacklistFile(fileName_);
  } catch (const HandlerError&) {
    // Its reason is not shown again by a reload until it changes.
    if (const Read read = ReadNow(); read.kind == Read::Kind::NotRead) {
      refusedReason_ = read.reason;
    }
    throw;
  }
  known_ = entries;
  return entries;
}

std::vector<std::string> BlacklistFileSync::Reconcile(const std::vector<std::string>& ours) {
  Retarget();
  Read read = ReadNow();
  switch (read.kind) {
    case Read::Kind::NotRead:
      refusedReason_ = read.reason;
      throw HandlerError(
          QStringLiteral("Cannot create file \"%1\". The file could not be read, so it is left as "
                         "it is: %2")
              .arg(path_, read.reason));
    case Read::Kind::NoFile:
      refusedReason_.clear();
      known_.reset();
      return ours;
    case Read::Kind::Entries:
      break;
  }
  refusedReason_.clear();
  std::optional<std::vector<std::string>> merged = TakeRead(std::move(read.entries), ours);
  return merged ? std::move(*merged) : ours;
}

std::optional<std::vector<std::string>> BlacklistFileSync::TakeRead(
    std::vector<std::string> read, const std::vector<std::string>& ours) {
  if (known_ && read == *known_) return std::nullopt;
  std::vector<std::string> merged =
      MergeBlacklist(known_.value_or(std::vector<std::string>{}), ours, read);
  known_ = std::move(read);
  return merged;
}

void BlacklistFileSync::Save(const std::vector<std::string>& entries) {
  Retarget();
  SaveBlacklistFile(fileName_, entries);
  known_ = entries;
  Retarget();  // the file is a new one now
}

void BlacklistFileSync::Reload() {
  if (!watching_) return;
  Retarget();
  Read read = ReadNow();
  switch (read.kind) {
    case Read::Kind::NotRead:
      if (read.reason != refusedReason_) {
        refusedReason_ = read.reason;
        ReportHandlerError(parent_,
                           QStringLiteral("Cannot open file \"%1\". %2").arg(path_, read.reason));
      }
      return;
    case Read::Kind::NoFile:
      // Gone: the blacklist stays as it is, and the next save writes the file again.
      refusedReason_.clear();
      known_.reset();
      return;
    case Read::Kind::Entries:
      break;
  }
  refusedReason_.clear();
  const std::vector<std::string> ours = current_();
  std::optional<std::vector<std::string>> merged = TakeRead(std::move(read.entries), ours);
  if (merged && *merged != ours) {
    RunGuarded(parent_, [&] { apply_(std::move(*merged)); });
  }
}

}  // namespace vivuve
