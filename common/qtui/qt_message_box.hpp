#pragma once
// The windows' MessageBox: a modal QMessageBox over a parent window.
#include "ui/message_box.hpp"

#include <QPointer>
#include <QWidget>

namespace corax::qtui {

class QtMessageBox final : public ui::MessageBox {
public:
    explicit QtMessageBox(QWidget* parent = nullptr) : parent_(parent) {}
    ui::MessageButton show(const ui::Message& message) override;

private:
    QPointer<QWidget> parent_;
};

}  // namespace corax::qtui
