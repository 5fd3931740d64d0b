// Start triggers on Linux: the kernel's process events connector where the program may
// open it (root or CAP_NET_ADMIN), else inotify watches on the folders that blacklisted
// programs start from. Either is read on a thread of its own, which wakes the program
// only for what may be listed.
#include <functional>
#include <memory>

#include "FolderWatchTriggers.h"
#include "ListedProcessEnder.h"
#include "ProcessEventTriggers.h"
#include "SiftingThread.h"
#include "StartTriggers.h"

namespace vivuve {

namespace {

class LinuxStartTriggers : public StartTriggers {
 public:
  ~LinuxStartTriggers() override { Stop(); }

  bool Start() override {
    if (source_ != StartTriggerSource::None) return true;
    if (ActiveStartTriggerSeams().maxKeptStarts != 0) {
      events_.LimitKept(ActiveStartTriggerSeams().maxKeptStarts);
    }
    if (ActiveStartTriggerSeams().allowProcessEvents && events_.Open()) {
      source_ = StartTriggerSource::ProcessEvents;
    } else if (folders_.Open()) {
      source_ = StartTriggerSource::FolderWatches;
    }
    const std::function<void()> beforeRead = ActiveStartTriggerSeams().beforeRead;
    if (source_ == StartTriggerSource::ProcessEvents) {
      sifter_.Start(events_.Descriptor(), [this, beforeRead] {
        if (beforeRead) beforeRead();
        return events_.Sift();
      });
    } else if (source_ == StartTriggerSource::FolderWatches) {
      sifter_.Start(folders_.Descriptor(), [this, beforeRead] {
        if (beforeRead) beforeRead();
        return folders_.Sift();
      });
    }
    // Without that thread the source is read here, on the program's own.
    return source_ != StartTriggerSource::None;
  }

  void Stop() override {
    sifter_.Stop();
    events_.Close();
    folders_.Close();
    source_ = StartTriggerSource::None;
  }

  StartTriggerSource Source() const override { return source_; }

  int Descriptor() const override {
    if (source_ != StartTriggerSource::None && sifter_.Running()) return sifter_.Descriptor();
    switch (source_) {
      case StartTriggerSource::ProcessEvents:
        return events_.Descriptor();
      case StartTriggerSource::FolderWatches:
        return folders_.Descriptor();
      case StartTriggerSource::None:
        break;
    }
    return -1;
  }

  void SetNames(const ListedNames& names) override {
    events_.SetNames(names);
    // A folder event names a file: only the entries that are acted on count.
    folders_.SetNames(names.ActedOnEntries());
  }

  void WatchFolderOf(const std::string& filePath) override { folders_.WatchFolderOf(filePath); }

  void NoteListedProcess(std::uint32_t pid) override {
    // The connector sees every start wherever it comes from.
    if (source_ == StartTriggerSource::FolderWatches) folders_.NoteListedProcess(pid);
  }

  bool HandleEvents(std::vector<std::string>& passNeeded) override {
    if (source_ != StartTriggerSource::None && sifter_.Running()) {
      sifter_.Taken();
      if (source_ == StartTriggerSource::FolderWatches) return folders_.HandleSifted(passNeeded);
      bool more = false;
      const bool complete = events_.HandleSifted(more);
      if (more) sifter_.Signal();
      return complete;
    }
    switch (source_) {
      case StartTriggerSource::ProcessEvents:
        return events_.HandleEvents();
      case StartTriggerSource::FolderWatches:
        return folders_.HandleEvents(passNeeded);
      case StartTriggerSource::None:
        break;
    }
    return true;
  }

  std::uint64_t EventsRead() const override { return events_.EventsRead() + folders_.EventsRead(); }

 private:
  StartTriggerSource source_ = StartTriggerSource::None;
  ProcessEventTriggers events_;
  FolderWatchTriggers folders_;
  SiftingThread sifter_;  // last: it ends before the sources it reads
};

}  // namespace

std::unique_ptr<StartTriggers> CreateStartTriggers() {
  return std::make_unique<LinuxStartTriggers>();
}

}  // namespace vivuve
