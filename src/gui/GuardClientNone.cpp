// The guard client where no guard takes a user's list (the Windows guard enforces the
// machine's policy alone): it never holds one.
#include "GuardClient.h"

namespace vivuve {

struct GuardClient::Bus {};

GuardClient::GuardClient(QObject* parent) : QObject(parent) {}

GuardClient::~GuardClient() = default;

void GuardClient::SetList(const std::vector<std::string>& names) {
  names_ = names;
}

void GuardClient::Send() {}

void GuardClient::SetHolds(bool holds) {
  if (holds == holds_) return;
  holds_ = holds;
  emit HoldsChanged(holds);
}

}  // namespace vivuve
