// The start trigger of an ordinary user: inotify watches on the folders that blacklisted
// programs start from; the kernel reports the open of a file executed there.
#pragma once

#include <sys/inotify.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "UniqueFd.h"

namespace vivuve {

class FolderWatchTriggers {
 public:
  // Opens the inotify descriptor and watches every folder known so far. False (and said
  // once on standard error) when inotify cannot be had.
  bool Open();
  // Closes the descriptor; the folders are remembered for the next Open().
  void Close();
  bool IsOpen() const { return fd_.valid(); }
  int Descriptor() const { return fd_.get(); }

  // The file names that count (the blacklist entries acted on).
  void SetNames(const std::vector<std::string>& names);
  void WatchFolderOf(const std::string& filePath);
  void NoteListedProcess(std::uint32_t pid);

  // Puts each listed name a watched folder saw executed into `passNeeded`, once. False
  // when the kernel's queue overflowed.
  bool HandleEvents(std::vector<std::string>& passNeeded);

  // HandleEvents in two parts, for a reader on a thread of its own. Sift (on that thread)
  // reads what the kernel queued and keeps every event but the opens of unlisted files;
  // true when it kept any. HandleSifted acts on what was kept, as HandleEvents would.
  bool Sift();
  bool HandleSifted(std::vector<std::string>& passNeeded);

  std::uint64_t EventsRead() const { return events_.load(std::memory_order_relaxed); }

 private:
  void HandleEvent(const inotify_event& event, const char* name, bool& complete,
                   std::vector<std::string>& passNeeded);
  bool AddWatch(const std::string& folder);
  void AddProcessFolder(const std::string& rawFolder);
  void DropProcessFolder(const std::string& folder);
  void ForgetWatch(int wd);
  void Unavailable(const char* why);

  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  UniqueFd fd_;
  std::mutex siftLock_;  // names_ (changed), kept_ and keptLost_, between Sift and the rest
  std::unordered_set<std::string, NameHash, std::equal_to<>> names_;
  std::atomic<std::uint64_t> events_ = 0;
  std::vector<char> kept_;                  // the events Sift kept, as the kernel wrote them
  bool keptLost_ = false;                   // Sift dropped events: there were too many kept
  std::vector<char> handling_;              // what HandleSifted took from kept_
  std::vector<std::string> pathFolders_;    // the folders of PATH
  std::vector<std::string> chosenFolders_;  // folders of files the user added
  std::deque<std::string> processFolders_;  // folders listed processes were started from
  std::unordered_map<int, std::string> folderByWatch_;
  std::unordered_set<std::string> watched_;
};

}  // namespace vivuve
