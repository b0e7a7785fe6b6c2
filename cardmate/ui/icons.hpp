// The lists' images, drawn here (no image files to ship or to lose): 0 a
// card drive, 4 a structure folder, 5 the active structure folder; and the
// program's own icon.
#pragma once

#include <QIcon>

namespace corax::cardmate {

QIcon listImage(int index);
QIcon programIcon();

}  // namespace corax::cardmate
