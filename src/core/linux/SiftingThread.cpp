/*
 * Runs a thread that polls the source descriptor and a stop eventfd; when the source turns
 * readable it calls the sift and, if that kept something, adds to the ready eventfd the event loop
 * waits on. Stop wakes the thread through the stop eventfd and joins it before releasing anything.
 */
#include "SiftingThread.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

namespace vivuve {

namespace {

void Add(int fd) {
  const std::uint64_t one = 1;
  while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

}  // namespace

bool SiftingThread::Start(int sourceFd, std::function<bool()> sift) {
  // Stopping first means a second Start never leaves an earlier thread running on members it
  // replaces.
  Stop();
  if (sourceFd < 0) return false;
  UniqueFd ready(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  UniqueFd stop(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!ready.valid() || !stop.valid()) return false;
  ready_ = std::move(ready);
  stop_ = std::move(stop);
  // All members are set before the thread starts, since Run reads stop_ and sift_ at once.
  sift_ = std::move(sift);
  try {
    thread_ = std::thread([this, sourceFd] { Run(sourceFd); });
    ::pthread_setname_np(thread_.native_handle(), "start-triggers");  // as top -H shows it
  } catch (const std::system_error&) {
    ready_.reset();
    stop_.reset();
    sift_ = nullptr;
    return false;
  }
  return true;
}

void SiftingThread::Stop() {
  if (thread_.joinable()) {
    Add(stop_.get());
    thread_.join();
  }
  ready_.reset();
  stop_.reset();
  sift_ = nullptr;
}

void SiftingThread::Taken() {
  std::uint64_t count = 0;
  // One read resets the whole counter to zero, however many adds came in.
  while (::read(ready_.get(), &count, sizeof count) < 0 && errno == EINTR) {
  }
}

void SiftingThread::Signal() {
  Add(ready_.get());
}

void SiftingThread::Run(int sourceFd) {
  pollfd waits[2] = {{sourceFd, POLLIN, 0}, {stop_.get(), POLLIN, 0}};
  while (true) {
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A stop request, or a source descriptor that is no longer open, ends the thread.
    if (waits[1].revents != 0 || (waits[0].revents & POLLNVAL) != 0) return;
    // An error on the source (a full netlink queue) is read, and told, by the sift.
    if (waits[0].revents != 0 && sift_()) Add(ready_.get());
  }
}

}  // namespace vivuve
