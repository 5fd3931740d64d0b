// Window messages on Windows: not built yet, so every request reports that honestly.
#include "WindowMessages.h"

namespace vivuve {

std::optional<std::uint64_t> RunningProcessStartTimeOf(std::uint32_t) {
  return std::nullopt;
}

bool WindowMessagesNeedX11() {
  return false;
}

WindowMessageOutcome SendWindowMessage(const MessageTarget&, WindowMessage, const std::string&, int,
                                       int) {
  return {WindowMessageResult::NotAvailable, 0, {}};
}

}  // namespace vivuve
