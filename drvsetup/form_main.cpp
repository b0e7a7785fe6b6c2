#include "form_main.hpp"

#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>

namespace corax::drvsetup {

namespace {

constexpr char kCaption[] = "Corax Installer";
constexpr char kDetecting[] = "Detecting Windows Version";
constexpr char kDetectingDone[] = "Detecting Windows Version...";

QFont boldFont(const QWidget* widget)
{
    QFont font = widget->font();
    font.setBold(true);
    return font;
}

}  // namespace

FormMain::FormMain(Setup setup, QWidget* parent) : QWidget(parent), setup_(std::move(setup))
{
    setObjectName("FormMain");
    setWindowTitle(kCaption);
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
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
    lblProgress_ = new QLabel(kDetecting, panel);
    lblProgress_->setObjectName("lblProgress");
    lblProgress_->setFont(boldFont(lblProgress_));
    lblProgress_->setGeometry(8, 64, 200, 20);

    timer1_ = new QTimer(this);
    timer1_->setObjectName("Timer1");
    timer1_->setInterval(500);
    connect(timer1_, &QTimer::timeout, this, &FormMain::timer1Timer);

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void FormMain::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!shownOnce_) {
        shownOnce_ = true;
        formShow();
    }
}

void FormMain::formShow()
{
    timer1_->start();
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
    lblProgress_->setText(lblProgress_->text() + ".");
    if (lblProgress_->text() != kDetectingDone)
        return;
    if (!ready_) {
        lblProgress_->setText(kDetecting);
        return;
    }
    timer1_->stop();
    install();
}

void FormMain::install()
{
    attempted_ = true;
    const std::string text = ruleText(setup_.ids, choice_.access);
    result_ = setup_.install ? setup_.install(text) : InstallResult{InstallStatus::Failed, "no installer"};
    // Unlike a silent copy, a user who started the installer must learn
    // that nothing was installed, and why.
    if (result_.status != InstallStatus::Installed) {
        lblProgress_->setText("Nothing was installed");
        if (setup_.messages)
            setup_.messages->show(
                {kCaption, "The USB access rule was not installed: " + result_.message, ui::MessageIcon::Error});
    } else if (!result_.message.empty() && setup_.messages) {
        setup_.messages->show({kCaption, result_.message, ui::MessageIcon::Warning});
    }
    hide();
    QTimer::singleShot(setup_.closeDelayMs, this, &QWidget::close);
}

void FormMain::closeEvent(QCloseEvent* event)
{
    timer1_->stop();
    QWidget::closeEvent(event);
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

InstallResult installWithPkexec(const std::string& helperPath, const std::string& text)
{
    const QString pkexec = QStandardPaths::findExecutable("pkexec");
    if (pkexec.isEmpty())
        return {InstallStatus::Failed, "pkexec is not installed (package pkexec or policykit-1)"};
    QProcess process;
    process.start(pkexec, {QString::fromStdString(helperPath), QString::fromLatin1(kRulesPath)});
    if (!process.waitForStarted())
        return {InstallStatus::Failed, "pkexec could not be started"};
    process.write(text.data(), static_cast<qint64>(text.size()));
    process.closeWriteChannel();
    // The password prompt waits for the person: no short time-out.
    process.waitForFinished(-1);
    const QString said = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    if (process.exitStatus() != QProcess::NormalExit)
        return {InstallStatus::Failed, "the helper stopped unexpectedly"};
    switch (process.exitCode()) {
    case 0: return {InstallStatus::Installed, said.toStdString()};
    case 2: return {InstallStatus::Refused, said.toStdString()};
    case 126: return {InstallStatus::Failed, "the authorisation was cancelled"};
    case 127:
        return {InstallStatus::Failed, "not authorised" + (said.isEmpty() ? std::string() : ": " + said.toStdString())};
    default: return {InstallStatus::Failed, said.isEmpty() ? "the helper failed" : said.toStdString()};
    }
}

}  // namespace corax::drvsetup
