// The look of cardmate's secondary windows (the logger information window,
// the network chooser, the clock window): one palette and one style sheet
// with a rule per widget class, applied to a window and everything in it.
// The main window keeps its own toolbar style, in the same colours.
#pragma once

#include <QColor>
#include <QString>

#include "theme/palette.hpp"

class QToolBar;
class QWidget;

namespace corax::cardmate::theme {

QColor toQColor(Rgb colour);
// The rules by class: flat frames, read-only fields on the read-only colour,
// selections, tabs and progress in the selected colour, buttons in
// brightness steps of the background.
QString styleSheet();
// Styles `form` and, through the style sheet's inheritance, every widget in
// it (the window's palette gets the same colours for what style sheets leave
// to the palette).
void applyStyle(QWidget* form);

// The main window's toolbar in the same colours: white, buttons lit in the
// hot colour, selections in the selected colour.
void applyToolbarStyle(QToolBar* toolbar);

}  // namespace corax::cardmate::theme
