// Fitting texts into the fixed sizes of the windows' layouts, which were drawn for a
// narrower font than many desktops use.
#pragma once

#include <functional>

class QFont;
class QFontMetrics;
class QLabel;
class QWidget;

// Makes `widget`'s font smaller, half a point (or a pixel) at a time, until `needed`
// (the width its text takes in a font) is no more than `available`; not below 6 points
// (8 pixels).

namespace vivuve {

void ShrinkFontToFit(QWidget* widget, int available,
                     const std::function<int(const QFontMetrics&)>& needed);

// Shrinks a one-line label's font until its text fits the label's width and height.
void FitLabelText(QLabel* label);

// The font the secondary windows were laid out for: Tahoma, 11 pixels high (the
// desktop's closest match where Tahoma is missing).
QFont LaidOutFont();

}  // namespace vivuve
