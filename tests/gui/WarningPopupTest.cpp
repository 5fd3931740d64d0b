// The warning popup: its fade, its restart on a second warning, and a window that takes
// no focus.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <memory>

#include "Unit3.h"

namespace {

// The value after each tick, starting from 255 at activation.
constexpr std::uint8_t kFade[] = {250, 245, 240, 235, 230, 225, 220, 215,
                                  210, 205, 200, 160, 120, 80,  40,  0};

// Rounds instead of truncating, so a level stored as level/255 reads back as that level even when
// the product lands a little below it, e.g. 250/255 times 255 just under 250 still gives 250.
int OpacityLevel(const QWidget& w) {
  return static_cast<int>(std::lround(w.windowOpacity() * 255));
}

// Each test gets a popup of its own, and the message filter is in place only between SetUp and
// TearDown.
class WarningPopupTest : public ::testing::Test {
 protected:
  // The offscreen platform draws no opacity and says so at every fade step.
  static void QuietOpacityWarnings(QtMsgType type, const QMessageLogContext& context,
                                   const QString& message) {
    // Only these two messages are dropped; every other one goes to the handler that was installed
    // before.
    if (message.contains("does not support setting window opacity") ||
        message.contains("does not support raise()"))
      return;
    // With no earlier handler recorded, the message is dropped as well.
    if (previousHandler_) previousHandler_(type, context, message);
  }
  // qInstallMessageHandler returns the handler it replaces, which TearDown puts back.
  void SetUp() override { previousHandler_ = qInstallMessageHandler(&QuietOpacityWarnings); }
  void TearDown() override { qInstallMessageHandler(previousHandler_); }

  // Static, because a plain function pointer used as handler has no fixture instance to reach.
  static inline QtMessageHandler previousHandler_ = nullptr;
  // Built with the fixture, before SetUp runs, so messages from the popup's construction are not
  // filtered.
  std::unique_ptr<TFormSmallWarnning> popup = std::make_unique<TFormSmallWarnning>();
};

// A 100 ms interval makes the whole 16-tick fade last about 1.6 s.
TEST_F(WarningPopupTest, OpaqueAndIdleUntilShown) {
  EXPECT_FALSE(popup->AlphaBlend());
  EXPECT_EQ(popup->AlphaBlendValue(), 255);
  EXPECT_FALSE(popup->TimerFadeOut->isActive());
  EXPECT_EQ(popup->TimerFadeOut->interval(), 100);
}

TEST_F(WarningPopupTest, FadeStepTable) {
  // Each result is fed back in: eleven steps of 5 take 255 down to 200, then steps of 40 reach 0
  // at the 16th tick.
  std::uint8_t value = 255;
  for (std::size_t tick = 0; tick < std::size(kFade); ++tick) {
    value = TFormSmallWarnning::NextFadeValue(value);
    EXPECT_EQ(value, kFade[tick]) << "tick " << tick + 1;
  }
}

// Sixteen ticks from 255: the window's opacity follows the 8-bit value, and the window
// hides itself with its timer stopped at the 16th tick, not before.
TEST_F(WarningPopupTest, ShowingFadesOutAndHidesAtSixteenthTick) {
  // Showing turns blending on and starts the timer at full opacity.
  popup->show();
  ASSERT_TRUE(popup->AlphaBlend());
  ASSERT_EQ(popup->AlphaBlendValue(), 255);
  ASSERT_TRUE(popup->TimerFadeOut->isActive());
  EXPECT_EQ(OpacityLevel(*popup), 255);

  for (std::size_t tick = 0; tick < std::size(kFade); ++tick) {
    SCOPED_TRACE(testing::Message() << "tick " << tick + 1);
    ASSERT_TRUE(popup->isVisible());
    // Calls the slot directly; no event loop runs between calls, so the running timer adds no
    // ticks of its own.
    popup->TimerFadeOutTimer();
    EXPECT_EQ(popup->AlphaBlendValue(), kFade[tick]);
    EXPECT_EQ(OpacityLevel(*popup), kFade[tick]);
    // Only the 16th tick, which reaches 0, may hide the window and stop the timer.
    const bool last = tick + 1 == std::size(kFade);
    EXPECT_EQ(popup->isVisible(), !last);
    EXPECT_EQ(popup->TimerFadeOut->isActive(), !last);
  }
}

TEST_F(WarningPopupTest, TheTimerDrivesTheFadeByItself) {
  popup->show();
  // The 20 s bound is far above the 1.6 s the timer needs.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !popup->isVisible(); }, 20000));
  EXPECT_EQ(popup->AlphaBlendValue(), 0);
  EXPECT_FALSE(popup->TimerFadeOut->isActive());
}

// What ShowWarning does for a warning that arrives while an earlier one is fading: new
// text, and a fade that starts again from full opacity.
TEST_F(WarningPopupTest, SecondWarningWhileFadingRestartsWithNewerText) {
  popup->LabelInfo->setText("first can not add to BLACKLIST.");
  popup->show();
  // Thirteen ticks: eleven steps of 5 reach 200, then 160 and 120.
  for (int i = 0; i < 13; ++i) popup->TimerFadeOutTimer();
  ASSERT_EQ(popup->AlphaBlendValue(), 120);

  popup->LabelInfo->setText("second can not add to BLACKLIST.");
  // FormActivate is called only for a visible popup; a hidden one gets its fresh fade from show
  // alone, as the next test checks.
  if (popup->isVisible()) popup->FormActivate();
  popup->show();
  EXPECT_EQ(popup->AlphaBlendValue(), 255);
  EXPECT_EQ(OpacityLevel(*popup), 255);
  EXPECT_TRUE(popup->TimerFadeOut->isActive());
  EXPECT_EQ(popup->LabelInfo->text(), "second can not add to BLACKLIST.");
  // The first step after the restart is again 255 to 250.
  popup->TimerFadeOutTimer();
  EXPECT_EQ(popup->AlphaBlendValue(), 250);
}

TEST_F(WarningPopupTest, ShowingAgainAfterItClosedStartsAFreshFade) {
  popup->show();
  // All 16 ticks, so the popup is hidden at 0 before it is shown again.
  for (std::size_t i = 0; i < std::size(kFade); ++i) popup->TimerFadeOutTimer();
  ASSERT_FALSE(popup->isVisible());
  popup->show();
  EXPECT_EQ(popup->AlphaBlendValue(), 255);
  EXPECT_EQ(OpacityLevel(*popup), 255);
  EXPECT_TRUE(popup->TimerFadeOut->isActive());
}

TEST_F(WarningPopupTest, FramelessOnTopWindowThatTakesNoFocus) {
  const Qt::WindowFlags flags = popup->windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
  // Either window type passes.
  EXPECT_TRUE(popup->windowType() == Qt::Tool || popup->windowType() == Qt::ToolTip);
  EXPECT_TRUE(popup->testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_TRUE(popup->testAttribute(Qt::WA_TransparentForMouseEvents));
  // Equal minimum and maximum sizes keep text from growing the window.
  EXPECT_EQ(popup->size(), QSize(229, 70));
  EXPECT_EQ(popup->minimumSize(), popup->maximumSize());
}

TEST_F(WarningPopupTest, ShowingLeavesTheActiveWindowActive) {
  QWidget main;
  main.resize(200, 100);
  main.show();
  main.activateWindow();
  // Main must be active before the popup shows, so any activation by show would move activeWindow
  // away from it.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
  popup->show();
  // Lets any activation that show queued take effect before the check.
  QApplication::processEvents();
  EXPECT_EQ(QApplication::activeWindow(), &main);
}

TEST_F(WarningPopupTest, LongTextIsCutToTheLabelArea) {
  // Eight copies make a line far wider than the label.
  popup->LabelInfo->setText(
      QString("averyveryverylongname.exe can not add to BLACKLIST. ").repeated(8));
  popup->show();
  QApplication::processEvents();
  // The label keeps its rectangle and the window its size: the text wraps inside them instead of
  // growing either.
  EXPECT_EQ(popup->LabelInfo->geometry(), QRect(8, 32, 217, 25));
  EXPECT_EQ(popup->size(), QSize(229, 70));
  EXPECT_TRUE(popup->LabelInfo->wordWrap());
}

}  // namespace
