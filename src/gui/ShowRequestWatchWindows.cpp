// Show requests on Windows: a named event set by a later start, seen by an event
// notifier.
#include <QWinEventNotifier>

#include "ShowRequestWatch.h"

namespace vivuve {

QObject* WatchShowRequests(ShowRequests& requests, QObject* parent, std::function<void()> show) {
  if (!requests.Listening()) return nullptr;
  auto* notifier =
      new QWinEventNotifier(reinterpret_cast<Qt::HANDLE>(requests.WaitHandle()), parent);
  QObject::connect(notifier, &QWinEventNotifier::activated, parent,
                   [&requests, show = std::move(show)] {
                     if (requests.Take()) show();
                   });
  return notifier;
}

}  // namespace vivuve
