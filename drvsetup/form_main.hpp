// drvsetup's window: a small box that checks the system for three dots,
// then has the privileged helper install the USB access rule and says what
// came of it. The helper runs in the background (pkexec waits for a person),
// so the window stays responsive, movable and closable meanwhile. On a system
// it cannot serve it says "Unsupported OS!" and the dots cycle until the
// user closes it.
#pragma once

#include <QLabel>
#include <QProcess>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "access_rule.hpp"
#include "rule_install.hpp"
#include "ui/message_box.hpp"

namespace corax::drvsetup {

// Runs the install somewhere else and reports once, later, on the thread of
// the window's event loop.
class Installer {
public:
    using Done = std::function<void(const InstallResult&)>;
    virtual ~Installer() = default;
    virtual void start(Done done) = 0;
    // The window closes first: `done` is not called any more.
    virtual void cancel() = 0;
};

class FormMain : public QWidget {
    Q_OBJECT
public:
    struct Setup {
        std::function<SystemFacts()> probe;
        Installer* installer = nullptr;
        ui::MessageBox* messages = nullptr;
        // For the plugdev form: who is told to join the group, and whether
        // they are a member already.
        std::string userName;
        bool inPlugdev = false;
    };

    explicit FormMain(Setup setup, QWidget* parent = nullptr);

    bool ready() const { return ready_; }
    bool installing() const { return installing_; }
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
    void finished(const InstallResult& result);

    Setup setup_;
    QLabel* lblProgress_ = nullptr;
    QTimer* timer1_ = nullptr;
    bool ready_ = false;
    bool shownOnce_ = false;
    bool attempted_ = false;
    bool installing_ = false;
    AccessChoice choice_;
    InstallResult result_;
};

// What the window says after a successful install.
std::string successText(const InstallResult& result, const std::string& userName, bool inPlugdev);

// The real installer: pkexec (a fixed path, never looked up in PATH) runs
// the helper, which prints what it installed.
class PkexecInstaller final : public QObject, public Installer {
    Q_OBJECT
public:
    static constexpr char kPkexec[] = "/usr/bin/pkexec";
    PkexecInstaller(QString pkexec, QString helper, QObject* parent = nullptr);
    ~PkexecInstaller() override;
    void start(Done done) override;
    void cancel() override;

private:
    void report(const InstallResult& result);
    InstallResult outcome();

    QString pkexec_;
    QString helper_;
    QProcess* process_ = nullptr;
    Done done_;
};

}  // namespace corax::drvsetup
