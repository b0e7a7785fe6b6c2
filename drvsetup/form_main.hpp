// drvsetup's window: a small borderless box that "detects" for three dots,
// then installs the USB access rule, hides and closes. On a system it cannot
// serve it says "Unsupported OS!" and the dots cycle until the user ends it
// (Escape, as the window has no close button).
#pragma once

#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "access_rule.hpp"
#include "rule_install.hpp"
#include "ui/message_box.hpp"

namespace corax::drvsetup {

class FormMain : public QWidget {
    Q_OBJECT
public:
    struct Setup {
        std::function<SystemFacts()> probe;
        std::vector<usb::UsbId> ids;
        // Writes the rule text with the needed privilege.
        std::function<InstallResult(const std::string& text)> install;
        ui::MessageBox* messages = nullptr;
        int closeDelayMs = 2000;
    };

    explicit FormMain(Setup setup, QWidget* parent = nullptr);

    bool ready() const { return ready_; }
    // What the last install attempt gave; nothing tried yet: Failed with no message.
    const InstallResult& result() const { return result_; }
    bool installed() const { return attempted_ && result_.status == InstallStatus::Installed; }

public slots:
    void timer1Timer();

signals:
    void closed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void formShow();
    void install();

    Setup setup_;
    QLabel* lblProgress_ = nullptr;
    QTimer* timer1_ = nullptr;
    bool ready_ = false;
    bool shownOnce_ = false;
    bool attempted_ = false;
    AccessChoice choice_;
    InstallResult result_;
};

// The installer of the real program: runs the privileged helper through
// pkexec with the rule text on its standard input.
InstallResult installWithPkexec(const std::string& helperPath, const std::string& text);

}  // namespace corax::drvsetup
