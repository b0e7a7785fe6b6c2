/*
 * Runs drvsetup's window. A 500 ms timer adds dots to the progress label while the system is
 * checked, and then it starts the Installer. FormMain::finished shows the result and closes the
 * window. PkexecInstaller runs the helper through pkexec as a child process and turns its exit
 * code and output into an InstallResult. Every answer reaches the window through the stored
 * callback, at most once. cancel, called on close or destruction, drops that callback so no late
 * answer reaches a closed window.
 */
#include "form_main.hpp"

#include <QCloseEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

namespace corax::drvsetup {

namespace {

constexpr char kCaption[] = "Corax Installer";
// What the window does in its first seconds on Linux: it looks at udev and
// logind, not at a Windows version.
constexpr char kChecking[] = "Checking the system";
// After three ticks the label equals this text, about 1.5 s after showing.
constexpr char kCheckingDone[] = "Checking the system...";
constexpr char kInstalling[] = "Installing the rule";

QFont boldFont(const QWidget* widget)
{
    QFont font = widget->font();
    font.setBold(true);
    return font;
}

}  // namespace

std::string successText(const InstallResult& result, const std::string& userName, bool inPlugdev)
{
    std::string text = "The USB access rule is installed. Unplug the logger and plug it in again.";
    if (result.access == Access::Plugdev) {
        text += "\n\nThe logger is now open to the members of the group plugdev. ";
        if (inPlugdev) {
            text += "You are a member already.";
        } else {
            // An unknown user name is replaced by the placeholder USER, so the command stays
            // readable.
            const std::string who = userName.empty() ? "USER" : userName;
            text += "Join it: an administrator runs \"adduser " + who +
                    " plugdev\"; then log out and in again, as a new group counts from the next login.";
        }
    } else {
        text += "\n\nWhoever is logged in at this computer can then use it.";
    }
    if (!result.message.empty())
        text += "\n\nNote: " + result.message;
    return text;
}

FormMain::FormMain(Setup setup, QWidget* parent) : QWidget(parent), setup_(std::move(setup))
{
    setObjectName("FormMain");
    setWindowTitle(kCaption);
    // A normal frame: the window can be moved while pkexec asks for a
    // password, and closed with its button.
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint);
    // Fixed 212 by 100; the 215-wide panel below overflows it by 3 pixels so no window edge shows.
    setFixedSize(212, 100);

    // The left panel is 215 wide in a 212 wide window: it fills the window,
    // and the labels sit on it.
    auto* panel = new QFrame(this);
    panel->setObjectName("PanelLocalDB");
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setGeometry(0, 0, 215, 100);
    auto* company = new QLabel("Ostrel Technology", panel);
    company->setObjectName("PanelLocalDBCaption");
    company->setGeometry(8, 6, 196, 18);
    auto* title = new QLabel(kCaption, panel);
    title->setObjectName("Label3");
    title->setFont(boldFont(title));
    title->setGeometry(8, 34, 196, 20);
    lblProgress_ = new QLabel(kChecking, panel);
    lblProgress_->setObjectName("lblProgress");
    lblProgress_->setFont(boldFont(lblProgress_));
    lblProgress_->setGeometry(8, 64, 200, 20);

    timer1_ = new QTimer(this);
    timer1_->setObjectName("Timer1");
    timer1_->setInterval(500);
    connect(timer1_, &QTimer::timeout, this, &FormMain::timer1Timer);

    // Centred on the usable area of the primary screen; with no screen the window stays where it
    // was placed.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void FormMain::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Show events repeat after the window is minimised or hidden, and probing must run only once.
    if (!shownOnce_) {
        shownOnce_ = true;
        formShow();
    }
}

void FormMain::formShow()
{
    timer1_->start();
    // With no probe the facts are all false, so udev is missing and the system counts as
    // unsupported.
    choice_ = chooseAccess(setup_.probe ? setup_.probe() : SystemFacts{});
    if (!choice_.supported) {
        ready_ = false;
        if (setup_.messages)
            setup_.messages->show({kCaption, "Unsupported OS!", ui::MessageIcon::Error});
        return;
    }
    ready_ = true;
}

void FormMain::timer1Timer()
{
    if (installing_ || attempted_)
        return;
    lblProgress_->setText(lblProgress_->text() + ".");
    // Each tick adds a dot until the label reads "Checking the system...". On an unsupported
    // system it falls back to three dots less, so the dots cycle until the window is closed.
    if (lblProgress_->text() != kCheckingDone)
        return;
    if (!ready_) {
        lblProgress_->setText(kChecking);
        return;
    }
    timer1_->stop();
    install();
}

void FormMain::install()
{
    // Set first, so later ticks return at once and no second install starts.
    attempted_ = true;
    if (!setup_.installer) {
        // Without an installer the attempt fails at once through the same path as a real result.
        finished({InstallStatus::Failed, "no installer", {}, {}});
        return;
    }
    installing_ = true;
    lblProgress_->setText(kInstalling);
    setup_.installer->start([this](const InstallResult& result) { finished(result); });
}

void FormMain::finished(const InstallResult& result)
{
    installing_ = false;
    result_ = result;
    // Unlike a silent copy, a user who started the installer must learn
    // what came of it: that it worked and what to do now, or why not.
    if (result_.status == InstallStatus::Installed) {
        lblProgress_->setText("Installed");
        if (setup_.messages)
            setup_.messages->show(
                {kCaption, successText(result_, setup_.userName, setup_.inPlugdev), ui::MessageIcon::Information});
    } else {
        lblProgress_->setText("Nothing was installed");
        if (setup_.messages)
            setup_.messages->show(
                {kCaption, "The USB access rule was not installed: " + result_.message, ui::MessageIcon::Error});
    }
    // Once the person has read the answer there is nothing left to do here.
    QTimer::singleShot(0, this, &QWidget::close);
}

void FormMain::closeEvent(QCloseEvent* event)
{
    timer1_->stop();
    // Cancelling here keeps the installer from calling finished on a window that is going away.
    if (installing_ && setup_.installer) {
        installing_ = false;
        setup_.installer->cancel();
    }
    QWidget::closeEvent(event);
    // main connects this to quit, so the program ends with the window.
    emit closed();
}

void FormMain::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

PkexecInstaller::PkexecInstaller(QString pkexec, QString helper, QObject* parent)
    : QObject(parent), pkexec_(std::move(pkexec)), helper_(std::move(helper))
{
}

PkexecInstaller::~PkexecInstaller() { cancel(); }

void PkexecInstaller::start(Done done)
{
    done_ = std::move(done);
    // The missing-pkexec result is delivered through a zero-delay timer, so start returns before
    // done runs, as it does for a process.
    if (!QFileInfo(pkexec_).isExecutable()) {
        const InstallResult missing{
            InstallStatus::Failed, pkexec_.toStdString() + " is not installed (Debian package pkexec)", {}, {}};
        QTimer::singleShot(0, this, [this, missing] { report(missing); });
        return;
    }
    process_ = new QProcess(this);
    // The child reads end-of-file on standard input, never the caller's terminal.
    process_->setStandardInputFile(QProcess::nullDevice());
    connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // Only a failed start is handled here; other errors end in finished, which reads the exit
        // status.
        if (error == QProcess::FailedToStart)
            report({InstallStatus::Failed, pkexec_.toStdString() + " could not be started", {}, {}});
    });
    connect(process_, &QProcess::finished, this, [this] { report(outcome()); });
    process_->start(pkexec_, {helper_});
}

InstallResult PkexecInstaller::outcome()
{
    const std::string said = QString::fromLocal8Bit(process_->readAllStandardError()).trimmed().toStdString();
    const std::string out = QString::fromLocal8Bit(process_->readAllStandardOutput()).toStdString();
    if (process_->exitStatus() != QProcess::NormalExit)
        return {InstallStatus::Failed, "the helper stopped unexpectedly", {}, {}};
    // Exit 0 needs the access form from stdout: a zero exit without it counts as failed. 2 is the
    // helper's refusal. 126 and 127 are the codes this code reads as cancelled or not authorised.
    switch (process_->exitCode()) {
    case 0: {
        InstallResult result{InstallStatus::Installed, said, {}, {}};
        const auto access = accessInLine(out);
        if (!access)
            return {InstallStatus::Failed, "the helper did not say what it installed", {}, {}};
        result.access = *access;
        return result;
    }
    case 2: return {InstallStatus::Refused, said.empty() ? "the helper refused" : said, {}, {}};
    case 126: return {InstallStatus::Failed, "the authorisation was cancelled", {}, {}};
    case 127: return {InstallStatus::Failed, "not authorised" + (said.empty() ? std::string() : ": " + said), {}, {}};
    default: return {InstallStatus::Failed, said.empty() ? "the helper failed" : said, {}, {}};
    }
}

void PkexecInstaller::report(const InstallResult& result)
{
    // Taking and clearing the callback means a second report does nothing.
    auto done = std::exchange(done_, nullptr);
    if (done)
        done(result);
}

void PkexecInstaller::cancel()
{
    done_ = nullptr;
    if (process_) {
        // Disconnecting drops the handlers that would report. The process deletes itself after it
        // ends, so process_ can be cleared without waiting.
        process_->disconnect(this);
        // pkexec still asking runs as the user and ends; a helper already
        // running as root finishes its few steps on its own.
        connect(process_, &QProcess::finished, process_, &QObject::deleteLater);
        process_->terminate();
        process_ = nullptr;
    }
}

}  // namespace corax::drvsetup
