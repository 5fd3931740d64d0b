// Keeps the blacklist and "blacklist.lst" in step while the program runs: the file is
// watched after the first load and read again when it changes on disk, a save takes in
// what the file gained since the program last read or wrote it (also while the save
// runs), and a file the program could not read is never replaced.
#pragma once

#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "BlacklistFileAccess.h"

class QWidget;

namespace vivuve {

class BlacklistFileSync : public QObject {
  Q_OBJECT

 public:
  // `fileName`: the file, resolved against the current directory at each use.
  // `current`: the blacklist's entries now. `apply`: puts entries into the blacklist, as
  // a load does, when the file changed on disk. Errors of a reload are shown over
  // `parent`, which owns the object.
  BlacklistFileSync(QString fileName, std::function<std::vector<std::string>()> current,
                    std::function<void(std::vector<std::string>)> apply, QWidget* parent);

  // The first load, as LoadBlacklistFile (and raising the same errors); from then on the
  // file is watched, also when it could not be read.
  std::optional<std::vector<std::string>> Load();

  // Saves `ours` with every entry the file gained since the program last read or wrote
  // it, and puts the saved entries into the blacklist. Raises "Cannot create file ..."
  // when the file exists but is not read (it is left as it is), and the errors of
  // SaveBlacklistFile.
  void Save(std::vector<std::string> ours);

  // Reads the file again and takes in what changed on disk, with the checks of the first
  // load; a file that is not read is reported, again only when the reason changes. Runs
  // by itself after the file changes.
  void Reload();

 private:
  // What a read of the file found.
  struct Read {
    enum class Kind { Entries, NoFile, NotRead } kind = Kind::NoFile;
    std::string bytes;  // Entries: the file's content
    QString reason;     // NotRead: why
  };
  // Reads the file, and notes how it looked just before.
  Read ReadNow();
  // Follows the current directory: the file there is another one, not yet read.
  void Retarget();
  // The watcher saw a change in the folder or the file.
  void Changed();
  // Whether the file may have changed since it was last read (cheap: no read).
  bool MayHaveChanged() const;
  // Starts (or moves) the timer of the next reload.
  void Arm();
  // Takes the file's entries as known and merges what the file gained or lost since it
  // was last known into `ours`; nullopt when the file is as it was known.
  std::optional<std::vector<std::string>> TakeRead(std::vector<std::string> read,
                                                   const std::vector<std::string>& ours);
  // Looks at the files recent saves replaced once more: a writer that opened one before
  // the rename may have added to it after.
  void CheckReplaced();

  QString fileName_;
  std::string encodedName_;  // fileName_ as the system takes it
  std::function<std::vector<std::string>()> current_;
  std::function<void(std::vector<std::string>)> apply_;
  QWidget* parent_;
  bool watching_ = false;
  QString path_;  // the file the state below is about
  // The file's entries as last read or written; none: no file was ever known. Kept while
  // the file is away, so that a file written anew is compared with what it was.
  std::optional<std::vector<std::string>> known_;
  // The file's bytes as last read or written; none: there was no file.
  std::optional<std::string> knownBytes_;
  QString refusedReason_;      // why the file was not read, if it was not
  FileStamp stamp_;            // how the file looked when it was last read or written
  bool stampTrusted_ = false;  // false: a change might not show in the stamp (too recent)
  QFileSystemWatcher watcher_;
  std::uint64_t watchedDevice_ = 0;  // the file the watch is on
  std::uint64_t watchedInode_ = 0;

  // Reload timing: a burst of changes is read once, at the latest a bounded time after
  // its first change, and reloads keep a distance that grows with what they cost.
  QElapsedTimer clock_;
  QTimer reload_;
  bool pending_ = false;
  std::int64_t firstChangeMs_ = 0;
  std::int64_t nextAllowedMs_ = 0;

  struct Replaced {
    ReplacedFile file;
    std::string bytes;  // what it held when it was replaced
  };
  std::vector<Replaced> replaced_;
  QTimer replacedCheck_;
};

}  // namespace vivuve
