// The warning popup: a small yellow window at the mouse cursor that fades out and
// closes by itself.
#pragma once

#include <QWidget>
#include <cstdint>

class QLabel;
class QTimer;

class TFormSmallWarnning : public QWidget {
  Q_OBJECT

 public:
  explicit TFormSmallWarnning(QWidget* parent = nullptr);

  // Blending on, fully opaque, fade timer on. Runs when the window is shown, and again
  // when it is shown anew while still visible.
  void FormActivate();
  // One fade step.
  void TimerFadeOutTimer();

  // The fade step in 8-bit unsigned arithmetic: the value after one tick.
  static std::uint8_t NextFadeValue(std::uint8_t value);

  bool AlphaBlend() const { return FAlphaBlend; }
  std::uint8_t AlphaBlendValue() const { return FAlphaBlendValue; }

  QLabel* Label1 = nullptr;
  QLabel* LabelInfo = nullptr;
  QTimer* TimerFadeOut = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void SetAlphaBlendValue(std::uint8_t value);

  bool FAlphaBlend = false;
  std::uint8_t FAlphaBlendValue = 255;
};

extern TFormSmallWarnning* FormSmallWarnning;
