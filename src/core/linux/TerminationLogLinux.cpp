// The termination record on Linux: the systemd journal, or standard error where no
// journal listens.
#include "JournalSend.h"
#include "TerminationLog.h"

namespace vivuve {

namespace {

class JournalTerminationLog : public TerminationLog {
 public:
  void Write(const TerminationRecord& record) override {
    SendToJournalOrStandardError(JournalFields(record), record.program.c_str(),
                                 MessageText(record));
  }
};

}  // namespace

TerminationLog& SystemTerminationLog() {
  static JournalTerminationLog log;
  return log;
}

}  // namespace vivuve
