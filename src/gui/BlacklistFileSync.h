// Keeps the blacklist and "blacklist.lst" in step while the program runs: the file is
// watched after the first load and read again when it changes on disk, a save first
// takes in what the file gained since the program last read or wrote it, and a file the
// program could not read is never replaced.
#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

  // Before a save of `ours`: reads the file again and returns the entries to save, which
  // keep every entry the file gained since the program last read or wrote it. Raises
  // "Cannot create file ..." when the file exists but is not read: it is left as it is.
  std::vector<std::string> Reconcile(const std::vector<std::string>& ours);

  // Saves `entries` as SaveBlacklistFile does, and notes them as the file's.
  void Save(const std::vector<std::string>& entries);

  // Reads the file again and takes in what changed on disk, with the checks of the first
  // load; a file that is not read is reported once. Runs by itself when the file or its
  // folder changes.
  void Reload();

 private:
  // What a read of the file found.
  struct Read {
    enum class Kind { Entries, NoFile, NotRead } kind = Kind::NoFile;
    std::vector<std::string> entries;
    QString reason;  // NotRead: why
  };
  Read ReadNow() const;
  // Follows the current directory: the file there is another one, not yet read.
  void Retarget();
  void Changed();
  // Takes the file's entries as known and merges what the file gained or lost since it
  // was last known into `ours`; nullopt when the file is as it was known.
  std::optional<std::vector<std::string>> TakeRead(std::vector<std::string> read,
                                                   const std::vector<std::string>& ours);

  QString fileName_;
  std::function<std::vector<std::string>()> current_;
  std::function<void(std::vector<std::string>)> apply_;
  QWidget* parent_;
  bool watching_ = false;
  QString path_;                                   // the file the state below is about
  std::optional<std::vector<std::string>> known_;  // as last read or written; none: no file
  QString refusedReason_;                          // why the file was not read, if it was not
  QFileSystemWatcher watcher_;
  QTimer settle_;  // a writer's burst of changes is read once
};

}  // namespace vivuve
