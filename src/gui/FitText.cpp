// Shrinking a control's font until its text fits the laid-out size.
#include "FitText.h"

#include <QFontMetrics>
#include <QLabel>

namespace vivuve {

void ShrinkFontToFit(QWidget* widget, int available,
                     const std::function<int(const QFontMetrics&)>& needed) {
  QFont font = widget->font();
  const bool pixelSized = font.pointSizeF() <= 0;
  while (needed(QFontMetrics(font)) > available) {
    if (pixelSized) {
      if (font.pixelSize() <= 8) break;
      font.setPixelSize(font.pixelSize() - 1);
    } else {
      if (font.pointSizeF() <= 6.0) break;
      font.setPointSizeF(font.pointSizeF() - 0.5);
    }
  }
  if (font != widget->font()) widget->setFont(font);
}

void FitLabelText(QLabel* label) {
  const int width = label->width();
  const int height = label->height();
  ShrinkFontToFit(label, width, [label, width, height](const QFontMetrics& metrics) {
    // A font too tall for the label counts as too wide.
    return metrics.height() > height + 2 ? width + 1 : metrics.horizontalAdvance(label->text());
  });
}

QFont LaidOutFont() {
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(11);
  return font;
}

}  // namespace vivuve
