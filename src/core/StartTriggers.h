// Start triggers: the kernel tells the program when a blacklisted program starts, so that
// it is ended at once instead of at the next tick of the watch timer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ListedProcessEnder.h"

namespace vivuve {

// The sources a platform may have, best first. On Linux: the process events connector
// (every exec and every name change on the machine, with its PID; needs root or
// CAP_NET_ADMIN), else inotify watches on the folders that blacklisted programs start
// from. Windows has none: the watch timer alone ends blacklisted programs there.
enum class StartTriggerSource { None, FolderWatches, ProcessEvents };

const char* StartTriggerSourceName(StartTriggerSource source);

class StartTriggers {
 public:
  virtual ~StartTriggers() = default;

  // Opens the best source there is. False when none could be had; then Descriptor() is
  // -1 and the program goes on with its timer alone.
  virtual bool Start() = 0;
  // Closes the source. Folders to watch are remembered for the next Start().
  virtual void Stop() = 0;
  virtual StartTriggerSource Source() const = 0;

  // The descriptor that turns readable when HandleEvents() has something to do; -1 when
  // stopped or without a source.
  virtual int Descriptor() const = 0;

  // The names that count: the entries of the blacklist that are acted on, compared byte
  // for byte.
  virtual void SetNames(const ListedNames& names) = 0;

  // Folder watches: also watch the folder that holds this file (a file the user chose).
  virtual void WatchFolderOf(const std::string& filePath) = 0;
  // Folder watches: a process whose name is listed is running; watch the folder its
  // program was started from, so that its next start is seen.
  virtual void NoteListedProcess(std::uint32_t pid) = 0;

  // Reads what the descriptor holds. A listed process that the event names by its PID is
  // ended here, through the shared kill path (ListedProcessEnder: the identity check,
  // the service fallback, the record). The names put into `passNeeded` (each once) still
  // need the kill pass for that entry: a folder watch saw a program of that name start.
  // Never walks the process list itself. False when the kernel dropped events (its
  // queue overflowed): then one kill pass over the whole blacklist is due.
  virtual bool HandleEvents(std::vector<std::string>& passNeeded) = 0;

  // Events read since creation (for tests and measurements).
  virtual std::uint64_t EventsRead() const = 0;
};

// The triggers of the platform the program was built for.
std::unique_ptr<StartTriggers> CreateStartTriggers();

// When a program seen starting by a folder watch may be caught: right away (its exec may
// still be running and its name not yet set), then again this many milliseconds after
// the event, until a pass ends something. Every millisecond at first: a program that
// maps a window at once has it on the screen within a few.
inline constexpr std::array<int, 13> kStartedProgramRetryMs = {1,  2,  3,  4,  5,  6,  8,
                                                               10, 13, 16, 20, 50, 100};

// Test seams. Empty functions mean the real thing.
struct StartTriggerSeams {
  bool allowProcessEvents = true;
  // Stands in for inotify_add_watch(fd, path, mask).
  std::function<int(int fd, const char* path, std::uint32_t mask)> addWatch;
  // Runs on the thread that reads the source, before each read (a test holds it there to
  // let the kernel's queue fill).
  std::function<void()> beforeRead;
  // When not 0: how many listed starts the connector's reading thread keeps for the
  // window's thread at most (a test fills that up); past it they count as lost.
  std::size_t maxKeptStarts = 0;
  // Receives the one line said on standard error when no trigger can be had.
  std::function<void(const std::string& line)> report;
};

// Installs `seams` (nullptr restores the real ones) for triggers started from then on.
void SetStartTriggerSeamsForTesting(const StartTriggerSeams* seams);
const StartTriggerSeams& ActiveStartTriggerSeams();

// Says `line` on standard error (or to the seam), once in the run.
void ReportStartTriggersUnavailableOnce(const std::string& line);

}  // namespace vivuve
