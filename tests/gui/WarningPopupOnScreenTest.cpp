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
  // the fade's values down to 40 before the 16th tick closes the window.
  const std::vector<int> expected = {255, 250, 245, 240, 235, 230, 225, 220,
                                     215, 210, 205, 200, 160, 120, 80,  40};
  EXPECT_EQ(ticks.seen, expected);
}

}  // namespace
