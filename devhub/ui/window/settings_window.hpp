// The communication settings window: a thin Qt view over a SettingsPanel.
// It draws the panel's view, forwards each click to it and asks through
// one message box. Text the engine changes on other threads reaches the
// widgets only through queued calls on the window's thread.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

#include "reprogramming/firmware_page.hpp"
#include "reprogramming/reprogramming_run.hpp"
#include "ui/message_box.hpp"
#include "ui/settings_panel.hpp"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QRadioButton;
class QTimer;
class QPushButton;
class QTabWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace corax::devhub::ui {

class SettingsWindow final : public QDialog {
    Q_OBJECT
public:
    // `box`: where questions go (null: a Qt message box over this window).
    explicit SettingsWindow(SettingsPanel& panel, corax::ui::MessageBox* box = nullptr, QWidget* parent = nullptr);
    ~SettingsWindow() override;

    // Chooses the file a Save writes: (caption, default file name, filter)
    // -> path, empty for none. A file-save window by default.
    using FileChooser = std::function<QString(const QString& caption, const QString& name, const QString& filter)>;
    void setFileChooser(FileChooser chooser) { chooseFile_ = std::move(chooser); }
    // Chooses the firmware file "Browse firmware" copies in (empty: none).
    using FirmwareChooser = std::function<QString()>;
    void setFirmwareChooser(FirmwareChooser chooser) { chooseFirmware_ = std::move(chooser); }
    // The firmware page's logic and the reprogramming run (tests look in).
    reprogramming::FirmwarePage& firmwarePage() { return *firmware_; }
    reprogramming::ReprogrammingRun& run() { return *run_; }

    // Applies the panel's show(): caption, tabs, fields, the opening page.
    void prepare();
    // The USB job waits for an answer to its compatibility question.
    bool questionPending() const;
    // Draws the Interface page from the panel's view.
    void refresh();
    // Selects a page as the person would (hidden pages included).
    void selectPage(Page page);
    Page currentPage() const;

    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void done(int result) override;

private:
    QWidget* buildInterfacePage();
    QWidget* buildFirmwarePage();
    QWidget* buildDiagnosticsPage();
    QWidget* buildEventsPage();
    QWidget* buildStatusPage();
    QWidget* buildCardPage();
    QWidget* buildGprsPage();
    void connectInterfacePage();

    InterfaceFields editedFields() const;
    void onFieldsEdited();
    void onOk();
    void onFind();
    void onRefreshModems();
    void onTabChanged(int index);
    void refreshReport();
    void refreshEvents();
    void saveLines(const QString& defaultName, const QStringList& lines);
    void listCard();
    void refreshStatus();
    void expandCardItem(QTreeWidgetItem* item);
    void deleteCardItem(QTreeWidgetItem* item);
    void tell(const QString& text);
    void refreshFirmware();
    void onReprogram();
    void onBrowseFirmware();
    void askCompatibility(const std::string& text, const std::string& caption);

    // The USB job's question on its way to this window's thread and back.
    struct Questions;
    std::shared_ptr<Questions> questions_;

    SettingsPanel& panel_;
    std::unique_ptr<corax::ui::MessageBox> ownBox_;
    corax::ui::MessageBox* box_ = nullptr;
    FileChooser chooseFile_;
    FirmwareChooser chooseFirmware_;
    std::unique_ptr<reprogramming::FirmwarePage> firmware_;
    std::unique_ptr<reprogramming::ReprogrammingRun> run_;
    QTimer* runTimer_ = nullptr;
    bool closing_ = false;
    int shownTab_ = 0;

    QTabWidget* tabs_ = nullptr;
    // Interface page
    QComboBox* cbComms_ = nullptr;
    QLabel* loggerLabel_ = nullptr;
    QComboBox* loggers_ = nullptr;
    QLabel* lblSpeed_ = nullptr;
    QLineEdit* serverIp_ = nullptr;
    QLineEdit* serverPort_ = nullptr;
    QCheckBox* directConn_ = nullptr;
    QToolButton* proxyCaption_ = nullptr;
    QWidget* proxyBody_ = nullptr;
    QLineEdit* proxyIp_ = nullptr;
    QLineEdit* proxyPort_ = nullptr;
    QGroupBox* dialUp_ = nullptr;
    QLineEdit* gsmNumber_ = nullptr;
    QComboBox* modems_ = nullptr;
    QPushButton* refreshModems_ = nullptr;
    QPushButton* discovery_ = nullptr;
    QPushButton* stopLive_ = nullptr;
    QPushButton* startLive_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    // GPRS page
    QLineEdit* gprsUser_ = nullptr;
    QLineEdit* gprsPass_ = nullptr;
    // Diagnostics and Events pages
    QPlainTextEdit* report_ = nullptr;
    QListWidget* events_ = nullptr;
    QCheckBox* cbLog_ = nullptr;
    // SD Card and Status pages
    QTreeWidget* cardTree_ = nullptr;
    QWidget* statusLines_ = nullptr;
    // Firmware page
    QWidget* selectionView_ = nullptr;    // Panel3
    QWidget* progressView_ = nullptr;     // Panel2
    std::vector<QRadioButton*> filters_;  // in the page model's filter order
    QComboBox* firmwareFiles_ = nullptr;
    QLabel* picture_ = nullptr;
    QLabel* currentVersion_ = nullptr;
    QLabel* selectedVersion_ = nullptr;
    QLabel* firmwareDate_ = nullptr;
    QLabel* developer_ = nullptr;
    std::vector<QWidget*> versionInfo_;  // version fields, their labels and the log path
    QPushButton* browse_ = nullptr;
    QPushButton* releaseNotes_ = nullptr;
    QPushButton* reprogram_ = nullptr;
    QLabel* firmwareHint_ = nullptr;
    QLineEdit* logFile_ = nullptr;
    QLabel* processor_ = nullptr;
    QLabel* percent_ = nullptr;
    QProgressBar* mainBar_ = nullptr;
    QProgressBar* secondaryBar_ = nullptr;
    QLabel* cypressInit_ = nullptr;
};

}  // namespace corax::devhub::ui
