// Show requests on Linux: connections to a listening socket, seen by a socket notifier.
#include <QSocketNotifier>

#include "ShowRequestWatch.h"

namespace vivuve {

QObject* WatchShowRequests(ShowRequests& requests, QObject* parent, std::function<void()> show) {
  if (!requests.Listening()) return nullptr;
  auto* notifier = new QSocketNotifier(static_cast<qintptr>(requests.WaitHandle()),
                                       QSocketNotifier::Read, parent);
  QObject::connect(notifier, &QSocketNotifier::activated, parent,
                   [&requests, show = std::move(show)] {
                     if (requests.Take()) show();
                   });
  return notifier;
}

}  // namespace vivuve
