// What the start triggers of every platform share: source names, test seams, and the
// one line said when no trigger can be had.
#include "StartTriggers.h"

#include <iostream>

namespace vivuve {

namespace {
const StartTriggerSeams* g_seams = nullptr;
bool g_reported = false;
}  // namespace

const char* StartTriggerSourceName(StartTriggerSource source) {
  switch (source) {
    case StartTriggerSource::ProcessEvents:
      return "process events connector";
    case StartTriggerSource::FolderWatches:
      return "folder watches";
    case StartTriggerSource::None:
      break;
  }
  return "none";
}

void SetStartTriggerSeamsForTesting(const StartTriggerSeams* seams) {
  g_seams = seams;
  g_reported = false;
}

const StartTriggerSeams& ActiveStartTriggerSeams() {
  static const StartTriggerSeams real;
  return g_seams != nullptr ? *g_seams : real;
}

void ReportStartTriggersUnavailableOnce(const std::string& line) {
  if (g_reported) return;
  g_reported = true;
  if (const auto& report = ActiveStartTriggerSeams().report) {
    report(line);
  } else {
    std::cerr << line << std::endl;
  }
}

}  // namespace vivuve
