// Start triggers on Windows: none. A start notification needs administrator rights
// there, so the watch timer alone ends blacklisted programs.
#include "StartTriggers.h"

namespace vivuve {

namespace {

class NoStartTriggers : public StartTriggers {
 public:
  bool Start() override { return false; }
  void Stop() override {}
  StartTriggerSource Source() const override { return StartTriggerSource::None; }
  int Descriptor() const override { return -1; }
  void SetNames(const ListedNames&) override {}
  void WatchFolderOf(const std::string&) override {}
  void NoteListedProcess(std::uint32_t) override {}
  bool HandleEvents(std::vector<std::string>&) override { return true; }
  std::uint64_t EventsRead() const override { return 0; }
};

}  // namespace

std::unique_ptr<StartTriggers> CreateStartTriggers() {
  return std::make_unique<NoStartTriggers>();
}

}  // namespace vivuve
