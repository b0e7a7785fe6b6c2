/*
 * Builds the Qt dialog over a SettingsPanel: seven tab pages whose widgets carry fixed object
 * names, all drawn from the panel's state (and, on the firmware page, from a FirmwarePage model
 * and a ReprogrammingRun) and all forwarding clicks back to it. The pattern throughout is to call
 * the panel, then read its view again through refresh(), refreshFirmware(), refreshReport() or
 * refreshEvents(), blocking signals while widgets are set so that writing a value is not taken for
 * a new edit. prepare() must run before each showing; it reopens the question channel, applies the
 * panel's layout and fills every page. Traffic from other threads, the report listener and the USB
 * job's compatibility questions, becomes queued calls on the window's thread, and the Questions
 * block makes a waiting job hear Cancel once the window hides or is destroyed.
 */
#include "settings_window.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QPixmap>
#include <QProgressBar>
#include <QTabBar>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <condition_variable>
#include <mutex>

#include "qtui/qt_message_box.hpp"
#include "text_file.hpp"

namespace corax::devhub::ui {

namespace {

// Tab captions, spaces included, in page order.
constexpr const char* kTabCaptions[kPageCount] = {
    "  Interface ", "     Firmware    ", " Diagnostics    ", "     Events    ", "Status", "SD Card", "GPRS"};
// Object names put on each page widget in the constructor, in the same page order as the captions
// above.
constexpr const char* kTabNames[kPageCount] = {
    "TabSheetCommSettings", "Reprog", "TabSheetEventLog", "TabSheetEvent", "CoraxDash", "TabSheetSD", "TabSheet1"};
// The Events page has no change listener, so a timer polls the engine's lines at this interval,
// and only while that page is current.
constexpr int kEventRefreshMs = 300;
// How often the run timer drains the reprogramming run while a run is going.
constexpr int kRunDrainMs = 50;
// Card tree item data: the entry's first cluster, and whether it is a folder.
constexpr int kClusterRole = Qt::UserRole;
constexpr int kFolderRole = Qt::UserRole + 1;
// Marks the dummy child that gives a folder not yet listed its expand arrow; expandCardItem
// replaces it with the folder's entries on the first expansion.
constexpr int kPlaceholderRole = Qt::UserRole + 2;

// Both conversions go through UTF-8, the encoding QString::fromStdString and toStdString use.
QString q(const std::string& text) { return QString::fromStdString(text); }
std::string s(const QString& text) { return text.toStdString(); }

// Sets the object name and hands the same pointer back, so a widget can be created, named and
// stored in one expression.
template <typename W>
W* named(W* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// The text is UTF-8; an '&' in it marks the Alt shortcut letter.
QPushButton* button(const char* text, const char* name)
{
    return named(new QPushButton(QString::fromUtf8(text)), name);
}

// Sets a line edit's text only when it differs, so typing keeps its cursor.
void setText(QLineEdit* edit, const std::string& text)
{
    if (edit->text() != q(text)) {
        edit->setText(q(text));
    }
}

// Rebuilds a combo box's list only when its entries differ, so an unchanged list keeps its popup
// and selection, then sets the current text: an editable box keeps what was typed if it already
// matches, a fixed box selects by exact text. A fixed box whose current text is missing from the
// list, say "COM3" among "COM1" and "COM2", gets index -1 and shows nothing.
void setEntries(QComboBox* box, const std::vector<std::string>& entries, const std::string& current)
{
    QStringList wanted;
    for (const auto& entry : entries) {
        wanted << q(entry);
    }
    QStringList now;
    for (int i = 0; i < box->count(); ++i) {
        now << box->itemText(i);
    }
    if (now != wanted) {
        // Clearing and refilling emits index and text change signals; every caller in this file
        // blocks the box's signals around this.
        box->clear();
        box->addItems(wanted);
    }
    if (box->isEditable()) {
        if (box->currentText() != q(current)) {
            box->setEditText(q(current));
        }
    } else {
        box->setCurrentIndex(box->findText(q(current)));
    }
}

// Adds one row per entry with its cluster and folder flag in column 0's data, where expandCardItem
// and deleteCardItem read them back.
void addCardItems(QTreeWidgetItem* parent, const std::vector<CardItem>& items)
{
    for (const auto& entry : items) {
        auto* item = new QTreeWidgetItem(parent, QStringList{q(entry.caption), q(entry.size), q(entry.created)});
        item->setData(0, kClusterRole, entry.cluster);
        item->setData(0, kFolderRole, entry.folder);
        if (entry.folder) {
            item->setIcon(0, QApplication::style()->standardIcon(QStyle::SP_DirIcon));
            // A folder gets a placeholder child so the tree shows an expand arrow before its
            // contents are asked for.
            auto* placeholder = new QTreeWidgetItem(item);
            placeholder->setData(0, kPlaceholderRole, true);
        } else {
            item->setIcon(0, QApplication::style()->standardIcon(QStyle::SP_FileIcon));
        }
    }
}

}  // namespace

// usbbridge's job thread asks and waits; the question is shown on the
// window's thread by a queued call, which answers through here. A window that
// closes answers Cancel to what is pending and to what comes later, so the
// job never waits for a window that is gone.
struct SettingsWindow::Questions {
    // Guards every field below; the job thread and the window's thread both take it.
    std::mutex mutex;
    std::condition_variable answered;
    // Set in the constructor and again by prepare(), cleared by close(); an ask while it is null
    // is answered Cancel at once without posting anything.
    SettingsWindow* window = nullptr;  // null once closed
    bool pending = false;
    bool answer = false;
    // Each ask takes the next number; its wait ends when the pending question is answered or a
    // later ask has taken a newer number.
    std::uint64_t asked = 0;  // questions so far; an answer is for the latest

    // On the job thread.
    bool ask(std::string_view text, std::string_view caption)
    {
        std::unique_lock lock(mutex);
        if (window == nullptr) {
            return false;
        }
        const std::uint64_t id = ++asked;
        pending = true;
        // Reset to Cancel so that a close(), or a wake with no reply, reads false.
        answer = false;
        // Posted under the lock: the window cannot be destroyed meanwhile
        // (its destructor closes this first, under the same lock).
        QMetaObject::invokeMethod(
            window, [self = window, t = std::string(text), c = std::string(caption)] { self->askCompatibility(t, c); },
            Qt::QueuedConnection);
        // The wait releases the mutex, so reply() and close() on the window's thread can take it;
        // the predicate also covers spurious wakeups.
        answered.wait(lock, [&] { return !pending || asked != id; });
        return answer;
    }

    // Does nothing when no question is pending, so a reply that arrives after close() cannot turn
    // its Cancel into OK.
    void reply(bool ok)
    {
        std::lock_guard lock(mutex);
        if (pending) {
            pending = false;
            answer = ok;
            answered.notify_all();
        }
    }

    // Called from done() and from the destructor; a second call finds nothing pending and only
    // keeps window null.
    void close()
    {
        std::lock_guard lock(mutex);
        window = nullptr;
        if (pending) {
            pending = false;
            answer = false;
            answered.notify_all();
        }
    }
};

// Builds every page and connection at once; prepare() has to be called before each showing to load
// the panel's state into them.
SettingsWindow::SettingsWindow(SettingsPanel& panel, corax::ui::MessageBox* box, QWidget* parent)
    : QDialog(parent), panel_(panel)
{
    setObjectName(QStringLiteral("FormSerialCommunication"));
    // Without a box from the caller the window makes and owns one; the panel and the run are both
    // given this same box.
    if (box == nullptr) {
        ownBox_ = std::make_unique<qtui::QtMessageBox>(this);
        box = ownBox_.get();
    }
    box_ = box;
    panel_.setMessageBox(box_);
    // File choices go through stored callables: saveLines asks chooseFile_ for the target path and
    // onBrowseFirmware asks chooseFirmware_.
    chooseFile_ = [this](const QString& caption, const QString& name, const QString& filter) {
        return QFileDialog::getSaveFileName(this, caption, name, filter);
    };

    // The firmware model and the run are made before the pages because the page builders connect
    // widgets to lambdas that use them, and the run needs box_ settled above.
    firmware_ = std::make_unique<reprogramming::FirmwarePage>(panel_.firmwareLink(), panel_.programFolder());
    firmware_->setTemplatesFolder(panel_.templatesFolder());
    run_ = std::make_unique<reprogramming::ReprogrammingRun>(panel_.firmwareLink(), *box_, panel_.usbLoader(),
                                                             panel_.reprogrammingLog());
    // The handler holds its own shared pointer to Questions rather than this, so it never reaches
    // the window directly and the block lives as long as any copy of the handler.
    questions_ = std::make_shared<Questions>();
    questions_->window = this;
    panel_.setQuestionHandler([questions = questions_](std::string_view text, std::string_view caption) {
        return questions->ask(text, caption);
    });
    chooseFirmware_ = [this] {
        return QFileDialog::getOpenFileName(this, tr("Select firmware file"), q(panel_.programFolder().string()),
                                            tr("Corax firmware files (*.FRM *.frm)"));
    };

    // Tabs are added in Page order, so a tab index cast to Page names its page; currentPage,
    // selectPage and onTabChanged rely on that.
    tabs_ = named(new QTabWidget(this), "PageControl1");
    tabs_->addTab(buildInterfacePage(), QString::fromLatin1(kTabCaptions[0]));
    tabs_->addTab(buildFirmwarePage(), QString::fromLatin1(kTabCaptions[1]));
    tabs_->addTab(buildDiagnosticsPage(), QString::fromLatin1(kTabCaptions[2]));
    tabs_->addTab(buildEventsPage(), QString::fromLatin1(kTabCaptions[3]));
    tabs_->addTab(buildStatusPage(), QString::fromLatin1(kTabCaptions[4]));
    tabs_->addTab(buildCardPage(), QString::fromLatin1(kTabCaptions[5]));
    tabs_->addTab(buildGprsPage(), QString::fromLatin1(kTabCaptions[6]));
    for (int i = 0; i < kPageCount; ++i) {
        tabs_->widget(i)->setObjectName(QString::fromLatin1(kTabNames[i]));
    }
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_);
    // Connected only after every page exists, since the connections reach widgets from several
    // pages, the GPRS fields among them.
    connectInterfacePage();
    connect(tabs_, &QTabWidget::currentChanged, this, &SettingsWindow::onTabChanged);

    // The engine fills the report on whatever thread runs it: queued.
    panel_.onReportChanged(
        [this] { QMetaObject::invokeMethod(this, &SettingsWindow::refreshReport, Qt::QueuedConnection); });
    auto* eventTimer = new QTimer(this);
    connect(eventTimer, &QTimer::timeout, this, [this] {
        if (currentPage() == Page::Events) {
            refreshEvents();
        }
    });
    eventTimer->start(kEventRefreshMs);

    // Changes of the firmware model and of the run redraw the firmware page, and the model code
    // the run learns is handed on to the model.
    firmware_->setOnChanged([this] { refreshFirmware(); });
    run_->setOnChanged([this] { refreshFirmware(); });
    run_->setOnModelCode([this](std::uint8_t code) { firmware_->setModelCode(code); });
    // Applies the loader's queued reports and the run's timers (the blinking label).
    runTimer_ = new QTimer(this);
    runTimer_->setInterval(kRunDrainMs);
    connect(runTimer_, &QTimer::timeout, this, [this] {
        run_->drain();
        // Until the job's last status has been applied (also after a stop).
        if (run_->settled()) {
            runTimer_->stop();
        }
    });
    // Filled once: the log path is taken from the panel here and not read again.
    logFile_->setText(q(panel_.reprogrammingLog().string()));
    // This first refreshFirmware also makes OK the default button, now that it sits inside the
    // dialog.
    refreshFirmware();
}

// Order matters: the handler is cleared first so no new question reaches Questions through the
// panel, close() then answers any waiting job with Cancel, and the report listener and message box
// are taken from the panel so it calls nothing of this window afterwards.
SettingsWindow::~SettingsWindow()
{
    panel_.setQuestionHandler({});
    questions_->close();
    panel_.onReportChanged({});
    panel_.setMessageBox(nullptr);
}

// Reads pending under the lock, since the job thread writes it.
bool SettingsWindow::questionPending() const
{
    std::lock_guard lock(questions_->mutex);
    return questions_->pending;
}

// Runs on the window's thread from the queued call that ask() posts; between posting and delivery
// the window may have closed and the question been answered Cancel already.
void SettingsWindow::askCompatibility(const std::string& text, const std::string& caption)
{
    {
        std::lock_guard lock(questions_->mutex);
        if (!questions_->pending) {
            return;  // answered Cancel already (the window closed)
        }
    }
    // The lock is released before this modal box opens, because close() and reply() need it while
    // the box's event loop runs; Cancel is the default button.
    const corax::ui::Message question{caption, text, corax::ui::MessageIcon::Warning,
                                      corax::ui::MessageButton::Ok | corax::ui::MessageButton::Cancel,
                                      corax::ui::MessageButton::Cancel};
    // If the window closed while the box was open, close() has answered Cancel already and this
    // reply is ignored.
    questions_->reply(box_->show(question) == corax::ui::MessageButton::Ok);
}

// accept() and reject() both end here, so every way of hiding the window closes the question
// channel; prepare() opens it again for the next showing.
void SettingsWindow::done(int result)
{
    // Hidden: a question of the job cannot be answered here any more.
    questions_->close();
    QDialog::done(result);
}

QWidget* SettingsWindow::buildInterfacePage()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);

    auto* top = new QFormLayout;
    cbComms_ = named(new QComboBox, "cbComms");
    auto* commsLabel = new QLabel(tr("&Active Interface"));
    commsLabel->setBuddy(cbComms_);
    top->addRow(commsLabel, cbComms_);
    loggers_ = named(new QComboBox, "ComportComboBox");
    // Editable: a logger name can be typed as well as picked, and setEntries then keeps the typed
    // text.
    loggers_->setEditable(true);
    loggerLabel_ = named(new QLabel(tr("Corax &SN:")), "lblSN");
    loggerLabel_->setBuddy(loggers_);
    top->addRow(loggerLabel_, loggers_);
    lblSpeed_ = named(new QLabel, "lblSpeed");
    top->addRow(lblSpeed_);
    layout->addLayout(top);

    auto* tcp = named(new QGroupBox(tr("TCP/IP Settings")), "GroupBoxTCP");
    auto* tcpForm = new QFormLayout(tcp);
    serverIp_ = named(new QLineEdit, "server_ip");
    serverIp_->setPlaceholderText(tr("relay server address, e.g. 192.0.2.10"));
    tcpForm->addRow(tr("Server &IP"), serverIp_);
    serverPort_ = named(new QLineEdit, "server_port");
    tcpForm->addRow(tr("Server p&ort"), serverPort_);
    auto* serverSlot = named(new QComboBox, "CommServerSlot");
    serverSlot->addItem(QStringLiteral("0"));
    tcpForm->addRow(tr("Slot"), serverSlot);
    // The box named DirectConn is the "Use Proxy" tick; its state is InterfaceFields::useProxy.
    directConn_ = named(new QCheckBox(tr("&Use Proxy")), "DirectConn");
    tcpForm->addRow(directConn_);
    // Clicking the caption asks the panel to expand or fold the proxy body; refresh() then shows
    // or hides the body and turns the arrow.
    proxyCaption_ = named(new QToolButton, "ProxyPanel");
    proxyCaption_->setText(QStringLiteral("   Proxy"));
    proxyCaption_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    tcpForm->addRow(proxyCaption_);
    proxyBody_ = named(new QWidget, "ProxyBody");
    auto* proxyForm = new QFormLayout(proxyBody_);
    proxyIp_ = named(new QLineEdit, "proxy_ip");
    proxyForm->addRow(tr("Proxy IP"), proxyIp_);
    proxyPort_ = named(new QLineEdit, "proxy_port");
    proxyForm->addRow(tr("Proxy Port"), proxyPort_);
    auto* types = new QHBoxLayout;
    auto* http = named(new QRadioButton(QStringLiteral("HTTP")), "rbHTTP");
    http->setChecked(true);
    types->addWidget(http);
    types->addWidget(named(new QRadioButton(QStringLiteral("SOCK4")), "rbSOCK4"));
    types->addWidget(named(new QRadioButton(QStringLiteral("SOCK5")), "rbSOCK5"));
    proxyForm->addRow(types);
    auto* proxySlot = named(new QComboBox, "corax_port");
    proxySlot->addItem(QStringLiteral("0"));
    proxyForm->addRow(tr("Slot"), proxySlot);
    tcpForm->addRow(proxyBody_);
    layout->addWidget(tcp);

    dialUp_ = named(new QGroupBox(tr("DialUp settings")), "GroupBoxDialUp");
    auto* dialForm = new QFormLayout(dialUp_);
    gsmNumber_ = named(new QLineEdit, "gsm_number");
    dialForm->addRow(tr("Corax GSM number"), gsmNumber_);
    auto* modemRow = new QHBoxLayout;
    modems_ = named(new QComboBox, "ComboBoxModems");
    modemRow->addWidget(modems_, 1);
    refreshModems_ = button("&Refresh", "bttnRefresh");
    modemRow->addWidget(refreshModems_);
    dialForm->addRow(tr("Modem"), modemRow);
    layout->addWidget(dialUp_);

    auto* buttons = new QHBoxLayout;
    discovery_ = button("&Find Coraxes", "Discovery");
    stopLive_ = button("S&top Live Data", "bttnStopLive");
    startLive_ = button("St&art Live Data", "bttnStartLive");
    // OK becomes the default button in refreshFirmware(), once it is inside
    // the dialog: a button made default before it has a dialog is not the
    // dialog's, and Enter would press nothing.
    ok_ = button("OK", "bttnOK");
    cancel_ = button("Cancel", "bttnCancel");
    buttons->addWidget(discovery_);
    buttons->addWidget(stopLive_);
    buttons->addWidget(startLive_);
    buttons->addStretch(1);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    layout->addStretch(1);
    layout->addLayout(buttons);
    return page;
}

QWidget* SettingsWindow::buildFirmwarePage()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);

    selectionView_ = named(new QWidget, "Panel3");
    auto* selection = new QGridLayout(selectionView_);
    auto* arm = named(new QGroupBox(QStringLiteral("ARM")), "ARMGRP");
    auto* crx = named(new QGroupBox(QStringLiteral("CRX")), "CRXGRP");
    auto* armRow = new QHBoxLayout(arm);
    auto* crxRow = new QHBoxLayout(crx);
    // One radio per entry of kFilters, kept in filters_ in that order, which refreshFirmware
    // matches index for index with the model's filters.
    for (const auto filter : reprogramming::kFilters) {
        const auto name = reprogramming::filterObjectName(filter);
        auto* radio =
            new QRadioButton(QString::fromUtf8(reprogramming::filterCaption(filter).data(),
                                               static_cast<int>(reprogramming::filterCaption(filter).size())));
        radio->setObjectName(QString::fromUtf8(name.data(), static_cast<int>(name.size())));
        // The page model decides which one is checked.
        radio->setAutoExclusive(false);
        // Arm34 and Arm2 go in the ARM group, every other filter in CRX.
        const bool armFilter = filter == reprogramming::Filter::Arm34 || filter == reprogramming::Filter::Arm2;
        (armFilter ? armRow : crxRow)->addWidget(radio);
        // A click only tells the model; the checked marks are set back from the model's state in
        // refreshFirmware.
        connect(radio, &QRadioButton::clicked, this, [this, filter] { firmware_->chooseFilter(filter); });
        filters_.push_back(radio);
    }
    selection->addWidget(arm, 0, 0);
    selection->addWidget(crx, 0, 1);
    firmwareFiles_ = named(new QComboBox, "ComboBox1");
    // Room for a whole firmware file name; an empty list must not shrink it.
    firmwareFiles_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    firmwareFiles_->setMinimumContentsLength(24);
    auto* filesLabel = new QLabel(tr("&Firmware file"));
    filesLabel->setBuddy(firmwareFiles_);
    selection->addWidget(filesLabel, 1, 0);
    selection->addWidget(firmwareFiles_, 1, 1);
    picture_ = named(new QLabel, "HwVersionImage");
    picture_->setMinimumSize(120, 90);
    picture_->setAlignment(Qt::AlignCenter);
    selection->addWidget(picture_, 0, 2, 2, 1);
    auto* info = new QFormLayout;
    currentVersion_ = named(new QLabel, "cur_firmware_vrsion");
    selectedVersion_ = named(new QLabel, "selected_firmware_fersion");
    firmwareDate_ = named(new QLabel, "firmware_date");
    developer_ = named(new QLabel, "engeneer");
    logFile_ = named(new QLineEdit, "logfile");
    logFile_->setReadOnly(true);
    const std::pair<const char*, QWidget*> rows[] = {{"Connected Corax firmware", currentVersion_},
                                                     {"Selected firmware", selectedVersion_},
                                                     {"Firmware date", firmwareDate_},
                                                     {"Developer", developer_},
                                                     {"Log file", logFile_}};
    for (const auto& [caption, field] : rows) {
        auto* label = new QLabel(tr(caption));
        info->addRow(label, field);
        // The date and developer rows stay visible; the other labels and fields follow the run's
        // infoShown.
        if (field != firmwareDate_ && field != developer_) {
            versionInfo_.push_back(label);
            versionInfo_.push_back(field);
        }
    }
    // Full width, so the log file's path is not cut off beside the picture.
    selection->addLayout(info, 2, 0, 1, 3);
    auto* buttons = new QHBoxLayout;
    browse_ = button("&Browse firmware", "AdvGlowButtonBrowse");
    releaseNotes_ = button("Firmware Release &Notes", "StaticText1");
    reprogram_ = button("&Reprogram", "ReprogButton");
    for (auto* b : {browse_, releaseNotes_, reprogram_}) {
        // Push buttons in a dialog are auto-default, so focus on one would make Enter press it;
        // turned off so Enter stays with OK or Cancel.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    selection->addLayout(buttons, 3, 0, 1, 3);
    // Why Reprogram cannot be pressed, or what the last run left.
    firmwareHint_ = named(new QLabel, "firmwareHint");
    firmwareHint_->setWordWrap(true);
    firmwareHint_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    selection->addWidget(firmwareHint_, 4, 0, 1, 3);
    layout->addWidget(selectionView_);

    progressView_ = named(new QWidget, "Panel2");
    auto* progress = new QVBoxLayout(progressView_);
    processor_ = named(new QLabel, "processor");
    percent_ = named(new QLabel, "percent");
    mainBar_ = named(new QProgressBar, "ProgressBar");
    secondaryBar_ = named(new QProgressBar, "Secondary");
    cypressInit_ = named(new QLabel(QString::fromUtf8(reprogramming::text::kCypressInit.data(),
                                                      static_cast<int>(reprogramming::text::kCypressInit.size()))),
                         "LabelCypressInit");
    for (QWidget* w : std::initializer_list<QWidget*>{processor_, percent_, mainBar_, secondaryBar_, cypressInit_}) {
        progress->addWidget(w);
    }
    layout->addWidget(progressView_);
    layout->addStretch(1);

    // activated fires only for the person's pick, not when the list is refilled from the model.
    connect(firmwareFiles_, &QComboBox::activated, this,
            [this](int index) { firmware_->chooseFile(s(firmwareFiles_->itemText(index))); });
    connect(browse_, &QPushButton::clicked, this, &SettingsWindow::onBrowseFirmware);
    connect(releaseNotes_, &QPushButton::clicked, this, [this] {
        // A message is shown only when the model has notes to give.
        if (const auto message = firmware_->releaseNotesMessage()) {
            box_->show(*message);
        }
    });
    connect(reprogram_, &QPushButton::clicked, this, &SettingsWindow::onReprogram);
    return page;
}

QWidget* SettingsWindow::buildDiagnosticsPage()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    report_ = named(new QPlainTextEdit, "ListBoxHWSettings");
    report_->setReadOnly(true);
    // The window filters the memo's keys, so F5 released on it requests a new report (see
    // eventFilter).
    report_->installEventFilter(this);
    layout->addWidget(report_);
    auto* buttons = new QHBoxLayout;
    // No "Stop": the report is one request, there is nothing to stop.
    auto* clear = button("&Clear", "bttnDiagClear");
    auto* save = button("&Save", "bttnDiagSave");
    auto* close = button("&Close", "bttnDiagClose");
    for (auto* b : {clear, save, close}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    connect(clear, &QPushButton::clicked, this, [this] {
        panel_.clearReport();
        refreshReport();
    });
    connect(save, &QPushButton::clicked, this,
            [this] { saveLines(QStringLiteral("Diagnostics"), report_->toPlainText().split(QLatin1Char('\n'))); });
    // Close takes the same path as Cancel, so a running reprogramming gets its close question
    // first.
    connect(close, &QPushButton::clicked, this, &SettingsWindow::reject);
    layout->addLayout(buttons);
    return page;
}

QWidget* SettingsWindow::buildEventsPage()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    events_ = named(new QListWidget, "ListBoxMsg");
    layout->addWidget(events_);
    auto* row = new QHBoxLayout;
    auto* clear = button("&Clear", "bttnEventsClear");
    auto* save = button("Save", "bttnEventsSave");
    cbLog_ = named(new QCheckBox(tr("Events Log Enabled")), "cbLog");
    clear->setAutoDefault(false);
    save->setAutoDefault(false);
    row->addWidget(clear);
    row->addWidget(save);
    row->addStretch(1);
    row->addWidget(cbLog_);
    connect(clear, &QPushButton::clicked, this, [this] {
        panel_.clearEvents();
        refreshEvents();
    });
    connect(save, &QPushButton::clicked, this, [this] {
        QStringList lines;
        for (int i = 0; i < events_->count(); ++i) {
            lines << events_->item(i)->text();
        }
        saveLines(QStringLiteral("Events"), lines);
    });
    // toggled also fires when the box is ticked from code; prepare() blocks it, while the tick
    // refreshFirmware can make reaches the panel as true.
    connect(cbLog_, &QCheckBox::toggled, this, [this](bool on) { panel_.setLogEnabled(on); });
    layout->addLayout(row);
    return page;
}

QWidget* SettingsWindow::buildStatusPage()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    statusLines_ = named(new QWidget, "StatusLines");
    // The form layout is fetched back through statusLines_->layout() in refreshStatus.
    new QFormLayout(statusLines_);
    layout->addWidget(statusLines_);
    layout->addStretch(1);
    auto* row = new QHBoxLayout;
    auto* refresh = button("&Refresh", "bttnStatusRefresh");
    refresh->setAutoDefault(false);
    row->addStretch(1);
    row->addWidget(refresh);
    layout->addLayout(row);
    connect(refresh, &QPushButton::clicked, this, &SettingsWindow::refreshStatus);
    return page;
}

// panel_.status() asks the logger, so it blocks under a wait cursor; the rows are then built anew,
// each value label named "status_" followed by its caption.
void SettingsWindow::refreshStatus()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const auto lines = panel_.status();
    QApplication::restoreOverrideCursor();
    auto* form = static_cast<QFormLayout*>(statusLines_->layout());
    // removeRow deletes the row's label and value widgets, so nothing of the last answer remains.
    while (form->rowCount() > 0) {
        form->removeRow(0);
    }
    for (const auto& line : lines) {
        auto* value = new QLabel(q(line.value));
        value->setObjectName(q("status_" + line.caption));
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        form->addRow(q(line.caption + ":"), value);
    }
}

QWidget* SettingsWindow::buildCardPage()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    cardTree_ = named(new QTreeWidget, "TreeList1");
    cardTree_->setHeaderLabels({QStringLiteral("  SD Folders"), QStringLiteral("Size"), QStringLiteral("Created")});
    cardTree_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    // A right click on an item opens a menu with one Delete action; clicks on empty space are
    // ignored.
    cardTree_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(cardTree_, &QTreeWidget::itemExpanded, this, &SettingsWindow::expandCardItem);
    connect(cardTree_, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QTreeWidgetItem* item = cardTree_->itemAt(at);
        if (item == nullptr) {
            return;
        }
        QMenu menu(this);
        auto* remove = menu.addAction(tr("&Delete"));
        remove->setObjectName(QStringLiteral("DeleteItem"));
        // exec blocks until the menu closes and returns the chosen action, or null when none was
        // chosen.
        if (menu.exec(cardTree_->viewport()->mapToGlobal(at)) == remove) {
            deleteCardItem(item);
        }
    });
    layout->addWidget(cardTree_);
    return page;
}

QWidget* SettingsWindow::buildGprsPage()
{
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    gprsUser_ = named(new QLineEdit, "gprs_user");
    gprsPass_ = named(new QLineEdit, "gprs_pass");
    gprsPass_->setEchoMode(QLineEdit::Password);
    form->addRow(tr("User"), gprsUser_);
    form->addRow(tr("Password"), gprsPass_);
    return page;
}

void SettingsWindow::connectInterfacePage()
{
    // The interface list is not editable, so this fires when its selection changes; refresh() then
    // shows what the panel decided for that interface.
    connect(cbComms_, &QComboBox::currentTextChanged, this, [this](const QString& name) {
        panel_.interfaceChanged(s(name));
        refresh();
    });
    // activated fires on every pick from the list, even of the entry already shown, which
    // currentTextChanged would miss.
    connect(cbComms_, &QComboBox::activated, this, [this](int) {
        panel_.interfaceListClosed(s(cbComms_->currentText()));
        refresh();
    });
    // The logger list is editable, so this fires on each typed character; refresh() blocks it
    // while the view's text is put back.
    connect(loggers_, &QComboBox::currentTextChanged, this,
            [this](const QString& name) { panel_.loggerChosen(s(name)); });
    // textEdited fires only for typing, not for setText, so refresh() writing the fields does not
    // call back here.
    for (auto* edit : {serverIp_, serverPort_, proxyIp_, proxyPort_, gsmNumber_, gprsUser_, gprsPass_}) {
        connect(edit, &QLineEdit::textEdited, this, &SettingsWindow::onFieldsEdited);
    }
    // clicked, unlike toggled, ignores the setChecked calls made by refresh().
    connect(directConn_, &QCheckBox::clicked, this, [this](bool ticked) {
        panel_.useProxyClicked(ticked);
        refresh();
    });
    connect(proxyCaption_, &QToolButton::clicked, this, [this] {
        panel_.proxyCaptionClicked();
        refresh();
    });
    connect(discovery_, &QPushButton::clicked, this, &SettingsWindow::onFind);
    connect(refreshModems_, &QPushButton::clicked, this, &SettingsWindow::onRefreshModems);
    connect(modems_, &QComboBox::activated, this, [this](int index) {
        panel_.modemChosen(index);
        refresh();
    });
    connect(startLive_, &QPushButton::clicked, this, [this] { panel_.startLiveData(); });
    connect(stopLive_, &QPushButton::clicked, this, [this] { panel_.stopLiveData(); });
    connect(ok_, &QPushButton::clicked, this, &SettingsWindow::onOk);
    connect(cancel_, &QPushButton::clicked, this, &SettingsWindow::reject);
}

// Called before each showing: reopens the question channel that done() closed, lets the panel load
// its fields, then fills every page from the panel.
void SettingsWindow::prepare()
{
    {
        std::lock_guard lock(questions_->mutex);
        questions_->window = this;
    }
    const WindowLayout layout = panel_.show();
    setWindowTitle(q(layout.caption));
    {
        // Signals are blocked so choosing the opening page does not run onTabChanged; shownTab_ is
        // recorded afterwards, so the next real change reports the right page as left.
        const QSignalBlocker block(tabs_);
        for (int i = 0; i < kPageCount; ++i) {
            tabs_->setTabVisible(i, layout.tabVisible[i]);
        }
        tabs_->setCurrentIndex(static_cast<int>(layout.openPage));
    }
    shownTab_ = tabs_->currentIndex();
    {
        // Blocked so putting the saved state in the box is not sent back to the panel as a change.
        const QSignalBlocker block(cbLog_);
        cbLog_->setChecked(panel_.logEnabled());
    }
    refresh();
    refreshReport();
    refreshEvents();
    // onTabChanged did not run for the opening page, so the firmware page is entered here instead.
    if (layout.openPage == Page::Firmware) {
        firmware_->enter();
        // Once the window is up: the connected version is read again.
        QTimer::singleShot(0, this, [this] { firmware_->shown(); });
    }
}

// Copies the panel's view into the Interface page with the list and tick signals blocked, so that
// writing a value is not taken for a new choice.
void SettingsWindow::refresh()
{
    const InterfaceView& view = panel_.view();
    const QSignalBlocker b1(cbComms_);
    const QSignalBlocker b2(loggers_);
    const QSignalBlocker b3(modems_);
    const QSignalBlocker b4(directConn_);
    setEntries(cbComms_, view.interfaces, view.interfaceName);
    setEntries(loggers_, view.loggers, view.logger);
    loggerLabel_->setVisible(view.loggerVisible);
    loggers_->setVisible(view.loggerVisible);
    lblSpeed_->setText(q(view.speedText));
    lblSpeed_->setVisible(view.speedVisible);
    setText(serverIp_, view.fields.serverIp);
    setText(serverPort_, view.fields.serverPort);
    setText(proxyIp_, view.fields.proxyIp);
    setText(proxyPort_, view.fields.proxyPort);
    setText(gsmNumber_, view.fields.gsmNumber);
    setText(gprsUser_, view.fields.gprsUser);
    setText(gprsPass_, view.fields.gprsPass);
    directConn_->setChecked(view.fields.useProxy);
    proxyBody_->setVisible(view.proxyExpanded);
    proxyCaption_->setArrowType(view.proxyExpanded ? Qt::DownArrow : Qt::RightArrow);
    dialUp_->setVisible(view.dialUpVisible);
    modems_->setVisible(view.modemsVisible);
    // -1 means no modem is chosen and gives an empty text, which setEntries turns into no
    // selection.
    std::string modem = view.modemIndex >= 0 ? view.modems[static_cast<std::size_t>(view.modemIndex)] : std::string();
    setEntries(modems_, view.modems, modem);
    discovery_->setVisible(view.findVisible);
    discovery_->setEnabled(view.findEnabled);
    // A reprogramming run has its say on OK and Cancel too.
    ok_->setEnabled(view.okEnabled && run_->view().okEnabled);
    cancel_->setEnabled(view.cancelEnabled && run_->view().cancelEnabled);
}

// Reads every field at once, so the panel always receives the whole page, not only the field just
// edited.
InterfaceFields SettingsWindow::editedFields() const
{
    InterfaceFields fields;
    fields.serverIp = s(serverIp_->text());
    fields.serverPort = s(serverPort_->text());
    fields.proxyIp = s(proxyIp_->text());
    fields.proxyPort = s(proxyPort_->text());
    fields.useProxy = directConn_->isChecked();
    fields.gsmNumber = s(gsmNumber_->text());
    fields.gprsUser = s(gprsUser_->text());
    fields.gprsPass = s(gprsPass_->text());
    return fields;
}

void SettingsWindow::onFieldsEdited()
{
    panel_.fieldsEdited(editedFields());
    refresh();
}

void SettingsWindow::onOk()
{
    // During a run OK must not bind the interface again (that would drop the
    // link to a half-programmed logger): the run closes the window at its end.
    if (!run_->settled()) {
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // refresh() runs whether or not the window closes, so an OK that keeps the window open still
    // shows the panel's updated view.
    const bool close = panel_.ok();
    QApplication::restoreOverrideCursor();
    refresh();
    if (close) {
        accept();
    }
}

// During a run the run is asked first and a false answer keeps the window open; otherwise the
// panel hears Cancel before the dialog hides.
void SettingsWindow::reject()
{
    if (run_->running() && !run_->closeQuery()) {
        return;
    }
    panel_.cancel();
    QDialog::reject();
}

void SettingsWindow::closeEvent(QCloseEvent* event)
{
    // The title bar's close button is held to the same rule as Cancel while a run goes.
    if (run_->running() && !run_->closeQuery()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void SettingsWindow::keyPressEvent(QKeyEvent* event)
{
    // During a run Escape asks on release instead of closing the window.
    if (event->key() == Qt::Key_Escape && run_->running()) {
        event->accept();
        return;
    }
    // Other keys, and Escape outside a run, get QDialog's handling, where Escape rejects the
    // dialog.
    QDialog::keyPressEvent(event);
}

void SettingsWindow::keyReleaseEvent(QKeyEvent* event)
{
    // The run hears Escape once per release; the auto-repeated releases of a held key are passed
    // on.
    if (event->key() == Qt::Key_Escape && run_->running() && !event->isAutoRepeat()) {
        run_->escape();
        event->accept();
        return;
    }
    QDialog::keyReleaseEvent(event);
}

void SettingsWindow::onReprogram()
{
    const auto& state = firmware_->state();
    reprogramming::Selection selection;
    // The chosen file is the combo box text taken inside the model's firmware folder.
    selection.file = firmware_->firmwareFolder() / state.comboText;
    selection.sectionFlags = state.sectionFlags;
    selection.modelCode = state.modelCode;
    run_->reprogram(selection);
    // reprogram() need not start a run; the drain timer starts only when one is running.
    if (run_->running()) {
        runTimer_->start();
    }
    refreshFirmware();
}

void SettingsWindow::onBrowseFirmware()
{
    // An empty result means the file dialog was cancelled, and nothing changes.
    const QString chosen = chooseFirmware_();
    if (!chosen.isEmpty()) {
        firmware_->browse(std::filesystem::path(s(chosen)));
    }
}

// Draws the firmware page from the model's state and the run's view, and also applies the run's
// say on OK, Cancel, the tab bar, the cursor and the window's closing.
void SettingsWindow::refreshFirmware()
{
    const auto& state = firmware_->state();
    // Bounded by both sizes, so a mismatch leaves the extra radios untouched rather than reading
    // past either list.
    for (std::size_t i = 0; i < filters_.size() && i < state.filters.size(); ++i) {
        filters_[i]->setEnabled(state.filters[i].enabled);
        filters_[i]->setChecked(state.filters[i].checked);
    }
    {
        const QSignalBlocker block(firmwareFiles_);
        setEntries(firmwareFiles_, state.comboList, state.comboText);
    }
    firmwareFiles_->setToolTip(q(state.releaseNotes));
    releaseNotes_->setEnabled(!state.releaseNotes.empty());
    // An empty picture path keeps the last pixmap.
    if (!state.picture.empty()) {
        QPixmap pixmap;
        // A picture that cannot be loaded leaves the old one.
        if (pixmap.load(q(state.picture.string()))) {
            picture_->setPixmap(pixmap.scaled(picture_->minimumSize(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
        }
    }
    picture_->setVisible(state.pictureShown);
    currentVersion_->setText(q(state.currentVersion));
    selectedVersion_->setText(q(state.selectedVersion));
    firmwareDate_->setText(q(state.firmwareDate));
    developer_->setText(q(state.developer));
    browse_->setEnabled(state.browseEnabled);

    const auto& view = run_->view();
    // Reprogram needs both the model's consent and a settled run, so it cannot start a second run.
    reprogram_->setEnabled(state.reprogramEnabled && run_->settled());
    // The run's nothing-written note takes the place of the model's hint.
    const std::string& hint = view.nothingWritten ? std::string(reprogramming::text::kNothingWritten) : state.hint;
    firmwareHint_->setText(q(hint));
    firmwareHint_->setVisible(!hint.empty());
    selectionView_->setVisible(view.selectionView);
    progressView_->setVisible(view.progressView);
    processor_->setText(q(view.processor));
    processor_->setVisible(view.processorShown);
    percent_->setText(q(view.percent));
    percent_->setVisible(view.percentShown);
    mainBar_->setValue(view.mainProgress);
    mainBar_->setVisible(view.mainBarShown);
    secondaryBar_->setValue(view.secondaryProgress);
    secondaryBar_->setVisible(view.secondaryBarShown);
    cypressInit_->setVisible(view.cypressInitShown);
    cypressInit_->setStyleSheet(view.cypressInitYellow ? QStringLiteral("color: #ffff00")
                                                       : QStringLiteral("color: #557fff"));
    for (QWidget* w : versionInfo_) {
        w->setVisible(view.infoShown);
    }
    // The tab bar follows the run, so pages cannot be switched while the run disables it.
    tabs_->tabBar()->setEnabled(view.pageControlEnabled);
    // Mirrors refresh(): OK needs both the run and the panel to allow it.
    ok_->setEnabled(view.okEnabled && panel_.view().okEnabled);
    cancel_->setEnabled(view.cancelEnabled);
    // Cancel is the default during a network run, OK otherwise.
    (view.cancelDefault ? cancel_ : ok_)->setDefault(true);
    if (view.busyCursor) {
        setCursor(Qt::WaitCursor);
    } else {
        unsetCursor();
    }
    // Only ever ticks the box; the tick goes through toggled to panel_.setLogEnabled(true).
    if (view.eventsLogChecked && !cbLog_->isChecked()) {
        cbLog_->setChecked(true);
    }
    // closing_ keeps repeated refreshes from queuing more than one close; the zero-delay timer
    // closes the dialog after the current callback has returned.
    if (view.formCloseRequested && !closing_) {
        closing_ = true;
        QTimer::singleShot(0, this, [this] { done(QDialog::Accepted); });
    }
}

void SettingsWindow::onFind()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    panel_.findLoggers();
    QApplication::restoreOverrideCursor();
    refresh();
    // Discovery drops the list down so the person can pick a logger.
    if (panel_.view().openLoggerList && isVisible()) {
        loggers_->showPopup();
    }
}

void SettingsWindow::onRefreshModems()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    panel_.refreshModems();
    QApplication::restoreOverrideCursor();
    refresh();
}

// Valid because the tabs were added in Page order.
Page SettingsWindow::currentPage() const { return static_cast<Page>(tabs_->currentIndex()); }

void SettingsWindow::selectPage(Page page) { tabs_->setCurrentIndex(static_cast<int>(page)); }

// shownTab_ holds the page being left, since currentChanged reports only the new index.
void SettingsWindow::onTabChanged(int index)
{
    const Page from = static_cast<Page>(shownTab_);
    const Page to = static_cast<Page>(index);
    shownTab_ = index;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The panel hears of the change before the new page loads, under one wait cursor that also
    // covers the card listing and the status questions.
    panel_.pageChanged(from, to);
    // The card tree and the status lines are read anew on every visit.
    if (to == Page::Card) {
        listCard();
    }
    if (to == Page::Status) {
        refreshStatus();
    }
    if (to == Page::Firmware) {
        firmware_->enter();
    }
    QApplication::restoreOverrideCursor();
    // These refreshes only copy state the panel already holds, so they run after the cursor is
    // restored.
    switch (to) {
    case Page::Interface: refresh(); break;
    case Page::Diagnostics: refreshReport(); break;
    case Page::Events: refreshEvents(); break;
    default: break;
    }
}

bool SettingsWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Only F5 released on the report memo is taken: the request is made at once and the event
    // consumed, while every other event goes on to QDialog.
    if (watched == report_ && event->type() == QEvent::KeyRelease &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_F5) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        panel_.hardwareReport();
        QApplication::restoreOverrideCursor();
        refreshReport();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void SettingsWindow::refreshReport()
{
    const QString text = q(panel_.reportText());
    // Set only when it differs, so an unchanged report keeps its scroll position and selection.
    if (report_->toPlainText() != text) {
        report_->setPlainText(text);
    }
    // The focus request is taken once, so later refreshes do not pull the focus back.
    if (panel_.takeReportFocus()) {
        report_->setFocus();
    }
}

// Appends only the lines the list lacks, treating the engine's lines as growing at the end; a
// shorter engine list means it was cleared, so the widget is emptied and refilled. With 10 rows
// shown and 12 lines, rows 10 and 11 are added; with 3 lines after a clear, all 10 rows go and 3
// are added.
void SettingsWindow::refreshEvents()
{
    const auto lines = panel_.events();
    if (static_cast<std::size_t>(events_->count()) > lines.size()) {
        events_->clear();
    }
    for (std::size_t i = static_cast<std::size_t>(events_->count()); i < lines.size(); ++i) {
        events_->addItem(q(lines[i]));
    }
}

// Shows a warning titled with the window's current caption.
void SettingsWindow::tell(const QString& text)
{
    corax::ui::Message message;
    message.caption = s(windowTitle());
    message.text = s(text);
    message.icon = corax::ui::MessageIcon::Warning;
    box_->show(message);
}

void SettingsWindow::saveLines(const QString& defaultName, const QStringList& lines)
{
    // Both pages' Save use this caption and the *.log filter, with the page's name as the
    // suggested file, for example Events.log.
    const QString chosen =
        chooseFile_(tr("Save Event Log As"), defaultName + QStringLiteral(".log"), tr("Log File (*.log)"));
    if (chosen.isEmpty()) {
        return;
    }
    // The chosen path goes through withDefaultExtension with "log" before anything is written.
    const auto path = withDefaultExtension(std::filesystem::path(s(chosen)), "log");
    std::vector<std::string> out;
    for (const auto& line : lines) {
        out.push_back(s(line));
    }
    if (!ui::saveLines(path, out)) {
        tell(tr("The file %1 could not be written.").arg(q(path.string())));
    }
}

void SettingsWindow::listCard()
{
    // The tree is emptied before asking, so an absent card leaves only its notice.
    cardTree_->clear();
    const CardListing listing = panel_.listCard();
    if (!listing.present) {
        // The notice row carries no data and no children, so it can neither expand nor be deleted,
        // since it has no parent.
        new QTreeWidgetItem(cardTree_, QStringList{QStringLiteral(" No MMC card")});
        return;
    }
    // The root stands for the card's root folder: it carries the root cluster and is filled at
    // once from the listing, not through a placeholder.
    auto* root = new QTreeWidgetItem(cardTree_, QStringList{q(listing.rootCaption)});
    root->setIcon(0, QApplication::style()->standardIcon(QStyle::SP_DriveHDIcon));
    root->setData(0, kClusterRole, listing.rootCluster);
    root->setData(0, kFolderRole, true);
    addCardItems(root, listing.items);
    root->setExpanded(true);
}

void SettingsWindow::expandCardItem(QTreeWidgetItem* item)
{
    // Only non-root items whose first child is the placeholder are listed, so each folder asks the
    // panel once; an empty folder loses its placeholder and with it the expand arrow.
    if (item->parent() == nullptr || item->childCount() == 0 || !item->child(0)->data(0, kPlaceholderRole).toBool()) {
        return;
    }
    delete item->takeChild(0);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    addCardItems(item, panel_.listFolder(item->data(0, kClusterRole).toUInt()));
    QApplication::restoreOverrideCursor();
}

void SettingsWindow::deleteCardItem(QTreeWidgetItem* item)
{
    // Top-level rows, the volume root and the no-card notice, are never deleted.
    QTreeWidgetItem* parent = item->parent();
    if (parent == nullptr) {
        return;
    }
    // The root folder has no entry of its own: its cluster goes as 0.
    const std::uint32_t parentCluster = parent->parent() == nullptr ? 0 : parent->data(0, kClusterRole).toUInt();
    if (panel_.deleteEntry(s(item->text(0)), parentCluster, item->data(0, kClusterRole).toUInt())) {
        // The parent is made current before the item is deleted, so the current item moves to the
        // parent rather than to a row Qt picks.
        cardTree_->setCurrentItem(parent);
        delete item;
    }
}

}  // namespace corax::devhub::ui
