/*
 * Shows a ui::Message as a modal QMessageBox, translating between the toolkit-free button bits and
 * Qt's standard buttons through one table used in both directions.
 */
#include "qtui/qt_message_box.hpp"

#include <QMessageBox>
#include <array>
#include <utility>

namespace corax::qtui {
namespace {

using ui::MessageButton;

// Table order sets the order in which buttons are added; each entry pairs one bit with its Qt
// button.
constexpr std::array<std::pair<MessageButton, QMessageBox::StandardButton>, 7> kButtons{{
    {MessageButton::Ok, QMessageBox::Ok},
    {MessageButton::Cancel, QMessageBox::Cancel},
    {MessageButton::Yes, QMessageBox::Yes},
    {MessageButton::No, QMessageBox::No},
    {MessageButton::Abort, QMessageBox::Abort},
    {MessageButton::Retry, QMessageBox::Retry},
    {MessageButton::Ignore, QMessageBox::Ignore},
}};

QMessageBox::Icon toQt(ui::MessageIcon icon)
{
    switch (icon) {
    case ui::MessageIcon::Information: return QMessageBox::Information;
    case ui::MessageIcon::Warning: return QMessageBox::Warning;
    case ui::MessageIcon::Error: return QMessageBox::Critical;
    case ui::MessageIcon::Question: return QMessageBox::Question;
    // None falls through to NoIcon, as does any value outside the listed cases.
    case ui::MessageIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

}  // namespace

MessageButton QtMessageBox::show(const ui::Message& message)
{
    QMessageBox box(toQt(message.icon), QString::fromStdString(message.caption), QString::fromStdString(message.text),
                    QMessageBox::NoButton, parent_.data());
    for (const auto& [ours, theirs] : kButtons) {
        if ((message.buttons & static_cast<std::uint32_t>(ours)) != 0) {
            box.addButton(theirs);
            // A default button that is not among the offered buttons is never set on the box.
            if (ours == message.defaultButton) {
                box.setDefaultButton(theirs);
            }
        }
    }
    // exec returns the pressed standard button's value, which the next loop maps back to its bit.
    const int pressed = box.exec();
    for (const auto& [ours, theirs] : kButtons) {
        if (pressed == theirs) {
            return ours;
        }
    }
    // Closed without a button (Escape, window close).
    if ((message.buttons & static_cast<std::uint32_t>(MessageButton::Cancel)) != 0) {
        return MessageButton::Cancel;
    }
    return message.defaultButton;
}

}  // namespace corax::qtui
