// The running instance's wait, inside the event loop, for show requests from later
// starts of the program.
#pragma once

#include <QObject>
#include <functional>

#include "SingleInstance.h"

namespace vivuve {

// Calls `show` on the GUI thread each time a request of this user's has come in to
// `requests`, which must outlive the watch. The watch is a child of `parent` (nullptr:
// nothing is watched, as `requests` does not listen).
QObject* WatchShowRequests(ShowRequests& requests, QObject* parent, std::function<void()> show);

}  // namespace vivuve
