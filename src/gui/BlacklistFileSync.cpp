// The blacklist file kept in step with the blacklist: watched through its folder (a save
// replaces the file, so a watch on the file alone would end with the first save) and on
// the file itself (a line appended in place changes only the file).
//
// Others may share the folder, and some of them may be hostile, so nothing another
// program does there may cost much or take over the program:
// - a change in the folder is looked at only as far as the file's stamp (identity, size,
//   times); other names' churn costs one stat each and never delays a reload;
// - a reload reads the file, and parses it only when its bytes differ from those known;
// - reloads come at most a bounded time after the first change of a burst, however long
//   the burst goes on, and keep a distance from each other that grows with their cost;
// - a file that cannot be read is reported in one box that holds up nothing; while any
//   dialog runs its own event loop, the file is not read at all (read after it closes).
//
// A save is compare-and-replace, retried: the new content is written and flushed beside
// the file, the file is read once more and compared with what the merge was made from,
// and only then renamed into place; when the file changed, what it gained is merged in
// and the save starts again. The old file is held open over the rename and read again
// after it, at once and a little later, so that a line a writer put into it just then (it
// opened the file before the rename) is merged in and saved as well. No lock is taken: an
// editor or a script that appends needs to know of no protocol.
#include "BlacklistFileSync.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QWidget>
#include <algorithm>
#include <chrono>

#include "BlacklistFile.h"
#include "BlacklistFormat.h"
#include "BlacklistMerge.h"
#include "ErrorReport.h"

namespace vivuve {

namespace {

// Changes that come within this time of each other are read once...
constexpr std::int64_t kSettleMs = 50;
// ...but the first change of a burst is read at the latest after this time.
constexpr std::int64_t kMaxWaitMs = 300;
// Between the end of one reload and the start of the next: at least this, and at least
// this many times what the last one cost, to at most the last bound.
constexpr std::int64_t kMinGapMs = 250;
constexpr std::int64_t kCostFactor = 9;
constexpr std::int64_t kMaxGapMs = 2000;
// While a dialog runs its own event loop, the reload is tried again after this time.
constexpr int kDeferMs = 200;
// A file modified less than this before its stamp was taken may change again without
// the stamp showing it (file times are coarse): it is read again at its next event.
constexpr std::int64_t kRecentNs = std::int64_t{3'000'000'000};
// How long after a save the file it replaced is looked at once more.
constexpr int kReplacedCheckMs = 200;
// A save whose file keeps changing under it gives up after this many tries.
constexpr int kMaxSaveAttempts = 50;

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool Trusted(const FileStamp& stamp) {
  return !stamp.exists || NowNs() - stamp.modifiedNs > kRecentNs;
}

}  // namespace

BlacklistFileSync::BlacklistFileSync(QString fileName,
                                     std::function<std::vector<std::string>()> current,
                                     std::function<void(std::vector<std::string>)> apply,
                                     QWidget* parent)
    : QObject(parent),
      fileName_(std::move(fileName)),
      encodedName_(QFile::encodeName(fileName_).toStdString()),
      current_(std::move(current)),
      apply_(std::move(apply)),
      parent_(parent) {
  clock_.start();
  reload_.setSingleShot(true);
  connect(&reload_, &QTimer::timeout, this, [this] { Reload(); });
  replacedCheck_.setSingleShot(true);
  replacedCheck_.setInterval(kReplacedCheckMs);
  connect(&replacedCheck_, &QTimer::timeout, this, [this] { CheckReplaced(); });
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { Changed(); });
  connect(&watcher_, &QFileSystemWatcher::fileChanged, this, [this] { Changed(); });
}

void BlacklistFileSync::Retarget() {
  const QFileInfo info(fileName_);
  const QString path = info.absoluteFilePath();
  if (path != path_) {
    path_ = path;
    known_.reset();
    knownBytes_.reset();
    refusedReason_.clear();
    stamp_ = {};
    stampTrusted_ = false;
    replaced_.clear();
    if (!watcher_.files().isEmpty()) watcher_.removePaths(watcher_.files());
    if (!watcher_.directories().isEmpty()) watcher_.removePaths(watcher_.directories());
  }
  if (!watching_) return;
  const QString folder = info.absolutePath();
  if (!watcher_.directories().contains(folder)) watcher_.addPath(folder);
  // A file replaced or removed drops out of the watch, or the watch stays on the old
  // file: it is watched again as it now is.
  const bool watched = watcher_.files().contains(path_);
  if (watched &&
      (!stamp_.exists || stamp_.inode != watchedInode_ || stamp_.device != watchedDevice_)) {
    watcher_.removePath(path_);
  }
  if (stamp_.exists && !watcher_.files().contains(path_)) {
    watcher_.addPath(path_);
    watchedDevice_ = stamp_.device;
    watchedInode_ = stamp_.inode;
  }
}

bool BlacklistFileSync::MayHaveChanged() const {
  return !stampTrusted_ || StampBlacklistFile(encodedName_) != stamp_;
}

void BlacklistFileSync::Changed() {
  if (!watching_) return;
  if (!pending_) {
    if (!MayHaveChanged()) return;  // another name in the folder
    pending_ = true;
    firstChangeMs_ = clock_.elapsed();
  }
  Arm();
}

void BlacklistFileSync::Arm() {
  const std::int64_t now = clock_.elapsed();
  std::int64_t due = std::min(now + kSettleMs, firstChangeMs_ + kMaxWaitMs);
  due = std::max(due, nextAllowedMs_);
  reload_.start(static_cast<int>(std::max<std::int64_t>(0, due - now)));
}

BlacklistFileSync::Read BlacklistFileSync::ReadNow() {
  // The stamp first: a change after it shows in the next stamp, and is read then.
  stamp_ = StampBlacklistFile(encodedName_);
  stampTrusted_ = Trusted(stamp_);
  std::string bytes;
  const FileOutcome outcome = ReadBlacklistFile(encodedName_, bytes);
  Read read;
  switch (outcome.status) {
    case FileStatus::Ok:
      read.kind = Read::Kind::Entries;
      read.bytes = std::move(bytes);
      break;
    case FileStatus::NotFound:
      read.kind = Read::Kind::NoFile;
      break;
    default:
      read.kind = Read::Kind::NotRead;
      read.reason = QString::fromLocal8Bit(outcome.reason);
      // Read again at its next event, whatever its stamp says.
      stampTrusted_ = false;
      break;
  }
  return read;
}

std::optional<std::vector<std::string>> BlacklistFileSync::Load() {
  watching_ = true;
  Retarget();
  Read read = ReadNow();
  Retarget();
  switch (read.kind) {
    case Read::Kind::NotRead:
      // Its reason is not shown again by a reload until it changes.
      refusedReason_ = read.reason;
      throw HandlerError(CannotOpenText(path_, read.reason.toLocal8Bit().toStdString()));
    case Read::Kind::NoFile:
      knownBytes_.reset();
      return std::nullopt;
    case Read::Kind::Entries:
      break;
  }
  std::vector<std::string> entries = BlacklistEntriesOf(read.bytes);
  knownBytes_ = std::move(read.bytes);
  known_ = entries;
  return entries;
}

std::optional<std::vector<std::string>> BlacklistFileSync::TakeRead(
    std::vector<std::string> read, const std::vector<std::string>& ours) {
  if (known_ && read == *known_) return std::nullopt;
  std::vector<std::string> merged =
      MergeBlacklist(known_.value_or(std::vector<std::string>{}), ours, read);
  known_ = std::move(read);
  return merged;
}

void BlacklistFileSync::Save(std::vector<std::string> ours) {
  Retarget();
  std::vector<std::string> entries = std::move(ours);
  for (int attempt = 1;; ++attempt) {
    Read read = ReadNow();
    std::optional<std::string> expected;
    switch (read.kind) {
      case Read::Kind::NotRead:
        refusedReason_ = read.reason;
        throw HandlerError(
            QStringLiteral("Cannot create file \"%1\". The file could not be read, so it is left "
                           "as it is: %2")
                .arg(path_, read.reason));
      case Read::Kind::NoFile:
        // Removed on disk: the blacklist is written again as it is.
        refusedReason_.clear();
        knownBytes_.reset();
        break;
      case Read::Kind::Entries:
        refusedReason_.clear();
        if (knownBytes_ != read.bytes) {
          if (auto merged = TakeRead(BlacklistEntriesOf(read.bytes), entries)) {
            entries = std::move(*merged);
          }
        }
        knownBytes_ = read.bytes;
        expected = std::move(read.bytes);
        break;
    }
    // What the file gained is shown before it is written.
    if (entries != current_()) apply_(entries);

    std::string text = JoinBlacklistText(entries);
    GuardedReplaceOutcome outcome = ReplaceBlacklistFileIf(encodedName_, text, expected);
    switch (outcome.outcome.status) {
      case FileStatus::Ok:
        break;
      case FileStatus::WriteError:
        throw HandlerError(QStringLiteral("Stream write error"));
      case FileStatus::CannotOpen:
        // It became unreadable between the two reads: the next try says so.
        if (attempt < kMaxSaveAttempts) continue;
        [[fallthrough]];
      default:
        throw HandlerError(CannotCreateText(path_, outcome.outcome.reason));
    }
    if (outcome.changed) {
      if (attempt < kMaxSaveAttempts) continue;
      throw HandlerError(CannotCreateText(
          path_, "The file kept changing while it was saved; the list was not written"));
    }

    // In place.
    known_ = entries;
    knownBytes_ = text;
    stamp_ = StampBlacklistFile(encodedName_);
    stampTrusted_ = Trusted(stamp_);
    Retarget();  // the file is a new one now
    if (!outcome.replaced.Held()) return;
    // A writer that opened the old file before the rename may have written to it since
    // the comparison: what it added is merged in, and the save goes round again.
    const std::optional<std::string> late = outcome.replaced.Read();
    if (late && late != expected) {
      entries = MergeBlacklist(BlacklistEntriesOf(*expected), entries, BlacklistEntriesOf(*late));
      if (entries != current_()) apply_(entries);
      if (attempt < kMaxSaveAttempts) continue;
      return;
    }
    // ...or may still write to it, a moment later.
    replaced_.push_back({std::move(outcome.replaced), std::move(*expected)});
    replacedCheck_.start();
    return;
  }
}

void BlacklistFileSync::CheckReplaced() {
  std::vector<Replaced> replaced = std::move(replaced_);
  replaced_.clear();
  try {
    std::vector<std::string> ours = current_();
    bool gained = false;
    for (const Replaced& file : replaced) {
      const std::optional<std::string> late = file.file.Read();
      if (!late || *late == file.bytes) continue;
      ours = MergeBlacklist(BlacklistEntriesOf(file.bytes), ours, BlacklistEntriesOf(*late));
      gained = true;
    }
    if (gained) Save(std::move(ours));
  } catch (const std::exception& error) {
    ReportBackgroundError(parent_, QString::fromStdString(error.what()));
  }
}

void BlacklistFileSync::Reload() {
  if (!watching_) return;
  if (QApplication::activeModalWidget() != nullptr) {
    // A dialog runs its own event loop: nothing about the file happens inside it.
    pending_ = true;
    reload_.start(kDeferMs);
    return;
  }
  pending_ = false;
  QElapsedTimer cost;
  cost.start();
  const auto spaced = qScopeGuard([this, &cost] {
    nextAllowedMs_ = clock_.elapsed() +
                     std::clamp<std::int64_t>(kCostFactor * cost.elapsed(), kMinGapMs, kMaxGapMs);
  });
  Retarget();
  Read read = ReadNow();
  Retarget();
  switch (read.kind) {
    case Read::Kind::NotRead:
      if (read.reason != refusedReason_) {
        refusedReason_ = read.reason;
        ReportBackgroundError(parent_,
                              CannotOpenText(path_, read.reason.toLocal8Bit().toStdString()));
      }
      return;
    case Read::Kind::NoFile:
      // Gone: the blacklist stays as it is, and the next save writes the file again. What
      // the file was is kept: a file written anew (as some editors save) is compared
      // with it, so that what the editor removed stays removed.
      refusedReason_.clear();
      knownBytes_.reset();
      return;
    case Read::Kind::Entries:
      break;
  }
  refusedReason_.clear();
  if (knownBytes_ == read.bytes) return;  // touched, or written with the same bytes
  try {
    std::vector<std::string> entries = BlacklistEntriesOf(read.bytes);
    knownBytes_ = std::move(read.bytes);
    const std::vector<std::string> ours = current_();
    std::optional<std::vector<std::string>> merged = TakeRead(std::move(entries), ours);
    if (merged && *merged != ours) apply_(std::move(*merged));
  } catch (const std::exception& error) {
    ReportBackgroundError(parent_, QString::fromStdString(error.what()));
  }
}

}  // namespace vivuve
