// The warning popup's fade as the X server sees it: each step's opacity reaches the
// display while the popup fades, not in one burst when it closes.
#include <gtest/gtest.h>

#include <QEvent>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <vector>

#include "Unit3.h"
#include "X11ServerView.h"

namespace {

// Reads the server's opacity at each tick of the fade timer, before the tick's step: by
// then the previous step has had a whole timer interval to reach the display.
class TickObserver : public QObject {
 public:
  TickObserver(const X11ServerView& server, std::uint32_t window)
      : server_(server), window_(window) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Timer) seen.push_back(server_.OpacityLevel(window_));
    return QObject::eventFilter(watched, event);
  }
  std::vector<int> seen;

 private:
  const X11ServerView& server_;
  std::uint32_t window_;
};

TEST(WarningPopupOnScreenTest, EachFadeStepReachesTheDisplayWhenItHappens) {
  X11ServerView server;
  ASSERT_TRUE(server.ok()) << "no X display";

  TFormSmallWarnning popup;
  popup.LabelInfo->setText(QStringLiteral("init can not add to BLACKLIST."));
  popup.move(40, 40);
  popup.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
  TickObserver ticks(server, static_cast<std::uint32_t>(popup.winId()));
  popup.TimerFadeOut->installEventFilter(&ticks);

  ASSERT_TRUE(QTest::qWaitFor([&] { return !popup.isVisible(); }, 20000));
  popup.TimerFadeOut->removeEventFilter(&ticks);

  // Before tick k the display holds the value after tick k - 1: 255 at the first, then
  // the fade's values down to 40 before the 16th tick closes the window. On a loaded
  // machine two ticks may run in one pass of the event loop, before the window system's
  // queue is sent: a step then reaches the display a tick or two late, never out of order
  // and never all at the close.
  const std::vector<int> expected = {255, 250, 245, 240, 235, 230, 225, 220,
                                     215, 210, 205, 200, 160, 120, 80,  40};
  ASSERT_EQ(ticks.seen.size(), expected.size());
  std::size_t onTime = 0;
  for (std::size_t k = 0; k < expected.size(); ++k) {
    const bool late = (k >= 1 && ticks.seen[k] == expected[k - 1]) ||
                      (k >= 2 && ticks.seen[k] == expected[k - 2]);
    EXPECT_TRUE(ticks.seen[k] == expected[k] || late)
        << "tick " << k << " saw " << ticks.seen[k] << ", the fade was at " << expected[k];
    if (ticks.seen[k] == expected[k]) ++onTime;
  }
  EXPECT_GE(onTime, expected.size() / 2) << "most steps reached the display late";
}

}  // namespace
