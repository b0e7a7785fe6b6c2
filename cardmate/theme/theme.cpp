/*
 * Turns the shared palette into Qt terms for cardmate's windows. css() writes one colour as style
 * sheet text, and styleSheet() fills a single template with fourteen colours. applyStyle() gives a
 * window both a palette and that sheet, and the widgets inside it inherit the sheet. Toolbars get
 * only a palette, with the hot colour as their button colour. Nothing is cached: every call builds
 * its strings again.
 */
#include "theme/theme.hpp"

#include <QPalette>
#include <QToolBar>
#include <QWidget>

namespace corax::cardmate::theme {

namespace {

// Writes a colour in the rgb() form that Qt style sheets accept; for example kSelected {0, 181,
// 173} becomes "rgb(0, 181, 173)".
QString css(Rgb c) { return QStringLiteral("rgb(%1, %2, %3)").arg(c.red).arg(c.green).arg(c.blue); }

}  // namespace

QColor toQColor(Rgb colour) { return QColor(colour.red, colour.green, colour.blue); }

QString styleSheet()
{
    // Placeholders in the template: %1 background, %2 read-only, %3 selected, %4 selected text, %5
    // caption, %6 panel border, %7 frame, %8 button face, %9 hover, %10 focus, %11 disabled face,
    // %12 disabled text, %13 read-only text, %14 pressed. The first .arg call fills %1 to %9 in
    // order. The second call then fills %10 to %14, because they are the lowest placeholders left.
    const QString background = css(kBackground);
    const QString readOnly = css(kReadOnly);
    const QString selected = css(kSelected);
    const QString selectedText = css(kSelectedText);
    const QString caption = css(kPanelCaption);
    const QString border = css(kPanelBorder);
    // The frame is the background shifted down by 40, so {255, 255, 255} becomes {215, 215, 215}.
    // It edges fields, lists, headers, buttons and splitter handles (placeholder %7).
    const QString frame = css(shift(kBackground, -40));
    // Every state is drawn: focus (a frame in the selected colour), hover,
    // pressed, checked, disabled (grey text on a grey face) and read-only
    // (the read-only colour, darker text, dotted frame).
    return QStringLiteral(
               "QDialog { background: %1; }\n"
               "QGroupBox { background: %1; border: 1px solid %6; margin-top: 18px; }\n"
               "QGroupBox::title { subcontrol-origin: margin; left: 0; right: 0; padding: 2px 6px;"
               " background: %5; color: black; border: 1px solid %6; }\n"
               "QGroupBox:disabled, QLabel:disabled, QCheckBox:disabled, QRadioButton:disabled { color: %12; }\n"
               "QSplitter::handle { background: %7; }\n"
               "QSplitter::handle:horizontal { width: 2px; }\n"
               "QSplitter::handle:vertical { height: 2px; }\n"
               "QLabel { background: transparent; }\n"
               "QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QDateEdit, QTimeEdit {"
               " background: %1; border: 1px solid %7; padding: 1px; }\n"
               "QLineEdit[readOnly=\"true\"], QPlainTextEdit[readOnly=\"true\"], QTextEdit[readOnly=\"true\"] {"
               " background: %2; color: %13; border-style: dotted; }\n"
               "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QSpinBox:focus, QComboBox:focus,"
               " QListView:focus, QListWidget:focus, QTreeView:focus, QTreeWidget:focus, QTableView:focus,"
               " QTableWidget:focus { border: 1px solid %10; }\n"
               "QLineEdit:disabled, QPlainTextEdit:disabled, QTextEdit:disabled, QSpinBox:disabled,"
               " QComboBox:disabled { background: %11; color: %12; border: 1px solid %7; }\n"
               "QComboBox { background: %1; border: 1px solid %7; padding: 1px 4px; }\n"
               "QComboBox:hover { border: 1px solid %3; }\n"
               "QComboBox[tag=\"1\"] { background: %5; }\n"
               "QCheckBox, QRadioButton { background: %1; border: 1px solid transparent; padding: 1px; }\n"
               "QCheckBox:focus, QRadioButton:focus { border: 1px solid %10; }\n"
               "QCheckBox:hover, QRadioButton:hover { background: %9; }\n"
               "QListView, QListWidget, QTreeView, QTreeWidget, QTableView, QTableWidget {"
               " background: %1; border: 1px solid %7;"
               " selection-background-color: %3; selection-color: %4; }\n"
               "QHeaderView::section { background: %5; color: black; border: 0; border-right: 1px solid %7;"
               " border-bottom: 1px solid %7; padding: 2px 4px; }\n"
               "QTabWidget::pane { background: %1; border: 1px solid %6; }\n"
               "QTabBar::tab { background: %1; border: 1px solid %1; padding: 2px 10px; min-height: 17px; }\n"
               "QTabBar::tab:hover { background: %9; }\n"
               "QTabBar::tab:selected { background: %3; color: %4; }\n"
               "QTabBar::tab:focus { border: 1px dotted %6; }\n"
               "QTabBar::tab:disabled { color: %12; }\n"
               "QPushButton { background: %8; border: 1px solid %7; padding: 3px 12px; }\n"
               "QPushButton:default { border: 1px solid %3; }\n"
               "QPushButton:hover { background: %9; }\n"
               "QPushButton:pressed { background: %14; }\n"
               "QPushButton:checked { background: %3; color: %4; }\n"
               "QPushButton:focus { border: 2px solid %10; padding: 2px 11px; }\n"
               "QPushButton:disabled { background: %11; color: %12; border: 1px solid %7; }\n"
               "QProgressBar { background: %1; border: 1px solid %7; text-align: center; }\n"
               "QProgressBar::chunk { background: %3; }\n")
        .arg(background, readOnly, selected, selectedText, caption, border, frame, css(kButtonFace), css(kButtonHover))
        .arg(css(kFocus), css(kDisabledFace), css(kDisabledText), css(kReadOnlyText), css(kButtonPressed));
}

namespace {

// The palette's colours on `widget`, with `button` as the button colour.
void setThemePalette(QWidget* widget, Rgb button)
{
    // The widget's current palette is the starting point, so any role not set below keeps the
    // value it already had.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, toQColor(kBackground));
    palette.setColor(QPalette::Base, toQColor(kBackground));
    palette.setColor(QPalette::AlternateBase, toQColor(kReadOnly));
    palette.setColor(QPalette::Highlight, toQColor(kSelected));
    palette.setColor(QPalette::HighlightedText, toQColor(kSelectedText));
    palette.setColor(QPalette::Button, toQColor(button));
    palette.setColor(QPalette::Dark, toQColor(kPanelBorder));
    widget->setPalette(palette);
    // Without auto-fill the widget would not paint its own Window colour, and whatever lies behind
    // it would show through.
    widget->setAutoFillBackground(true);
}

}  // namespace

void applyStyle(QWidget* form)
{
    // A null window is ignored, so callers need not check.
    if (form == nullptr) {
        return;
    }
    // The palette's button colour is the plain background here. Buttons under the sheet take their
    // face from %8 instead.
    setThemePalette(form, kBackground);
    form->setStyleSheet(styleSheet());
}

void applyToolbarStyle(QToolBar* toolbar)
{
    // Palette only: a style sheet on the toolbar changes its buttons' sizes,
    // and the last ones no longer fit the window.
    if (toolbar != nullptr) {
        // The toolbar's buttons use the hot colour as their palette button colour; the other roles
        // match applyStyle.
        setThemePalette(toolbar, kToolbarHot);
    }
}

}  // namespace corax::cardmate::theme
