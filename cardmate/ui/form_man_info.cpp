/*
 * A modal dialog that shows and edits a logger's information on tabs: the manufacturing record,
 * user info, GPRS settings, a WiFi page that is optional, and an accelerometer tab that stays
 * hidden. The widgets never reach the logger directly; the model keeps a view record. pull()
 * copies the widgets into that view before a command or preset, and push() copies the view back
 * into the widgets afterwards. Clicks on "Update" go into a CommandQueue driven by two QTimers.
 * The queue calls back through hooks to run the command, switch buttons and show the wait cursor.
 * The model loads once, on the first show, and its exceptions appear as error message boxes.
 */
#include "ui/form_man_info.hpp"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>
#include <exception>

#include "theme/theme.hpp"

namespace corax::cardmate {

namespace {

using loggerinfo::AltInterface;

// Converts between std::string and QString through UTF-8, in both directions.
QString q(const std::string& text) { return QString::fromStdString(text); }
std::string s(const QString& text) { return text.toStdString(); }

// maxLength caps what can be typed, for example two characters in each date field.
QLineEdit* lineEdit(const char* name, int maxLength, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setMaxLength(maxLength);
    return edit;
}

// Returns the same pointer, so a widget can be created, named and stored in one expression.
template <typename T>
T* named(T* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// Clearing first stops a refill from adding duplicates; after the refill the first entry is
// current until an index is set.
void fillCombo(QComboBox* combo, const std::vector<std::string>& entries)
{
    combo->clear();
    for (const auto& entry : entries) {
        combo->addItem(q(entry));
    }
}

// The hourglass while a command runs.
void setBusy(bool busy)
{
    // Override cursors stack, so each setBusy(true) must be matched by setBusy(false). showEvent
    // does this on both its paths, and the queue's busy hook uses this same function.
    if (busy) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QApplication::restoreOverrideCursor();
    }
}

}  // namespace

// build() must come first: the styling, the hooks and the lock code below all use the widget
// pointers it sets.
TFormManInfo::TFormManInfo(loggerinfo::ManInfoLink& link, ui::MessageBox& messages, Options options, QWidget* parent)
    : QDialog(parent), model_(link, messages, std::move(options.model)), messages_(messages)
{
    setObjectName(QStringLiteral("FormManInfo"));
    setWindowTitle(QString::fromLatin1(loggerinfo::kManInfoCaption));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setModal(true);
    // Closing only hides the dialog, so the object and its shown_ flag survive to the next show.
    setAttribute(Qt::WA_DeleteOnClose, false);
    queueTimer_.setObjectName(QStringLiteral("QueTimer"));
    commandTimer_.setObjectName(QStringLiteral("cmdTimer"));

    build();
    theme::applyStyle(this);

    loggerinfo::CommandQueue::Hooks hooks;
    // Only UserInfo maps to userUpdate_; every other button value controls manUpdate_. The GPRS
    // and WiFi updates are also queued as UserInfo, so they switch userUpdate_ as well.
    hooks.setButtonEnabled = [this](loggerinfo::UpdateButton button, bool enabled) {
        if (button == loggerinfo::UpdateButton::UserInfo) {
            userUpdate_->setEnabled(enabled);
            return;
        }
        // The queue re-enables both buttons after every click; the
        // manufacturing record stays locked outside manufacturing mode.
        manUpdate_->setEnabled(enabled && model_.view().manufacturingMode);
    };
    hooks.run = [this](const std::string& command) { runCommand(command); };
    hooks.busy = &setBusy;
    // queueWindowTimer_ and commandWindowTimer_ are handed to the queue. The timeouts of the two
    // QTimers reach the queue only through the two connections below.
    queue_ = std::make_unique<loggerinfo::CommandQueue>(queueWindowTimer_, commandWindowTimer_, std::move(hooks));
    connect(&queueTimer_, &QTimer::timeout, this, [this] { queue_->queueTimerTick(); });
    connect(&commandTimer_, &QTimer::timeout, this, [this] { queue_->commandTimerTick(); });

    // The manufacturing mode unlocks the record's "Update" and its fields.
    // Outside it "Update" can never save them: they are read-only, look it,
    // and the page says why.
    const bool manufacturing = model_.view().manufacturingMode;
    manUpdate_->setEnabled(manufacturing);
    serial_->setProperty("editable", manufacturing);
    for (QLineEdit* edit : {day_, month_, year_, serial_}) {
        edit->setReadOnly(!manufacturing);
        // The theme picks read-only fields by property, which a style sheet
        // reads only when the widget is polished.
        edit->style()->unpolish(edit);
        edit->style()->polish(edit);
    }
    // A sheet set on the widget itself outranks the window's rules for that widget, so an editable
    // serial field shows white.
    if (manufacturing) {
        serial_->setStyleSheet(QStringLiteral("background: white;"));
    }
    bluetoothDevice_->setEnabled(manufacturing);
    gprsDevice_->setEnabled(manufacturing);
    wifiDevice_->setEnabled(manufacturing);
    wifiGprsDevice_->setEnabled(manufacturing);
    lan_->setEnabled(manufacturing);
    serialLabel_->setEnabled(manufacturing);
    manLocked_->setVisible(!manufacturing);
    manUpdate_->setToolTip(manufacturing ? QString() : QString::fromLatin1(loggerinfo::kManInfoLocked));

    // The factory is optional. The model keeps only a raw pointer to the page, which the
    // destructor clears before the page is freed.
    if (options.wifiPage) {
        wifiPage_ = options.wifiPage(*this, wifiContainer_);
        model_.setWifiPage(wifiPage_.get());
    }
    pages_->setCurrentWidget(manInfoPage_);
    // Tells the model each time the WiFi tab becomes the current tab; switching to any other tab
    // does nothing.
    connect(pages_, &QTabWidget::currentChanged, this, [this](int index) {
        if (pages_->widget(index) == wifiTab_) {
            model_.wifiPageShown();
        }
    });
    // The size is measured after styling and after the WiFi page is inserted, and then fixed, so
    // the user cannot resize the window.
    adjustSize();
    setFixedSize(sizeHint());
}

TFormManInfo::~TFormManInfo()
{
    // The page goes before the window's controls it lives in.
    model_.setWifiPage(nullptr);
    // Clearing the pointer first means the model cannot reach the page once it has been freed.
    wifiPage_.reset();
}

void TFormManInfo::build()
{
    // Each page is created without a parent; the tab widget takes ownership when addTab is called.
    auto* layout = new QVBoxLayout(this);
    pages_ = named(new QTabWidget(this), "PageManInfo");
    layout->addWidget(pages_);

    // "Manufacturing Info"
    manInfoPage_ = named(new QWidget, "tabManInfo");
    {
        auto* grid = new QGridLayout(manInfoPage_);
        auto* record = new QFormLayout;
        hardwareVersion_ = lineEdit("edtHardwareVersion", 10, manInfoPage_);
        hardwareVersion_->setReadOnly(true);
        record->addRow(QStringLiteral("Hardware Version"), hardwareVersion_);
        auto* date = new QHBoxLayout;
        day_ = lineEdit("edtDay", 2, manInfoPage_);
        month_ = lineEdit("edtMonth", 2, manInfoPage_);
        year_ = lineEdit("edtYear", 2, manInfoPage_);
        // Each date part holds two characters, so a narrow fixed width is enough.
        for (QLineEdit* edit : {day_, month_, year_}) {
            edit->setFixedWidth(40);
        }
        date->addWidget(new QLabel(QStringLiteral("Day")));
        date->addWidget(day_);
        date->addWidget(new QLabel(QStringLiteral("Month")));
        date->addWidget(month_);
        date->addWidget(new QLabel(QStringLiteral("Year")));
        date->addWidget(year_);
        date->addStretch();
        record->addRow(QStringLiteral("Date of manufacture"), date);
        serial_ = lineEdit("edtSerialNumber", static_cast<int>(loggerinfo::kSerialLength), manInfoPage_);
        serialLabel_ = named(new QLabel(QStringLiteral("Serial number")), "lblSerialNumber");
        record->addRow(serialLabel_, serial_);
        processor_ = lineEdit("edtProcessor", 10, manInfoPage_);
        processor_->setReadOnly(true);
        record->addRow(QStringLiteral("Processor"), processor_);
        grid->addLayout(record, 0, 0, 1, 2);

        auto* fitted = named(new QGroupBox(QStringLiteral("Hardware")), "grpHardware");
        auto* fittedLayout = new QGridLayout(fitted);
        bluetooth_ = named(new QCheckBox(QStringLiteral("Bluetooth")), "chkBluetooth");
        gprs_ = named(new QCheckBox(QStringLiteral("GPRS")), "chkGPRS");
        gps_ = named(new QCheckBox(QStringLiteral("GPS")), "chkGPS");
        wifi_ = named(new QCheckBox(QStringLiteral("WiFi")), "chkWiFi");
        flexRay_ = named(new QCheckBox(QStringLiteral("Flex Ray")), "chkFlexRay");
        lan_ = named(new QCheckBox(QStringLiteral("LAN")), "chkLAN");
        accelerometer_ = named(new QCheckBox(QStringLiteral("Accelerometer")), "chkAccelerometer");
        int row = 0;
        // Two columns: box n goes to grid row n/2, column n%2. For example Flex Ray (n = 4) lands
        // in row 2, column 0, and Accelerometer (n = 6) in row 3, column 0.
        for (QCheckBox* box : {bluetooth_, gprs_, gps_, wifi_, flexRay_, lan_, accelerometer_}) {
            fittedLayout->addWidget(box, row / 2, row % 2);
            // Only LAN goes back to the logger; the others show what is fitted.
            box->setEnabled(box == lan_);
            ++row;
        }
        grid->addWidget(fitted, 1, 0);

        auto* alternative = named(new QGroupBox(QStringLiteral("Alternative interface")), "grpAltInterface");
        auto* altLayout = new QVBoxLayout(alternative);
        gprsDevice_ = named(new QRadioButton(QStringLiteral("GPRS device")), "rbGPRSDevice");
        bluetoothDevice_ = named(new QRadioButton(QStringLiteral("Bluetooth device")), "rbBluetoothDevice");
        wifiDevice_ = named(new QRadioButton(QStringLiteral("WiFi device")), "rbWiFiDevice");
        wifiGprsDevice_ = named(new QRadioButton(QStringLiteral("WiFi/ GPRS device")), "rbWiFiGPRSDevice");
        // A QButtonGroup is exclusive by default, so at most one interface can be checked at a
        // time; pull() relies on this.
        auto* group = new QButtonGroup(alternative);
        for (QRadioButton* button : {gprsDevice_, bluetoothDevice_, wifiDevice_, wifiGprsDevice_}) {
            group->addButton(button);
            altLayout->addWidget(button);
        }
        altLayout->addStretch();
        grid->addWidget(alternative, 1, 1);

        manLocked_ = named(new QLabel(QString::fromLatin1(loggerinfo::kManInfoLocked)), "lblManInfoLocked");
        manLocked_->setWordWrap(true);
        grid->addWidget(manLocked_, 2, 0);
        manUpdate_ = named(new QPushButton(QStringLiteral("Update")), "ButtonRecord");
        grid->addWidget(manUpdate_, 2, 1, Qt::AlignRight | Qt::AlignTop);
        // The click is queued rather than run at once; the queue later calls runCommand with
        // kUpdateManInfo.
        connect(manUpdate_, &QPushButton::clicked, this,
                [this] { queue_->click(loggerinfo::UpdateButton::ManInfo, loggerinfo::kUpdateManInfo); });
    }
    pages_->addTab(manInfoPage_, QStringLiteral("Manufacturing Info"));

    // "User Info"
    userInfoPage_ = named(new QWidget, "tabUserInfo");
    {
        auto* form = new QFormLayout(userInfoPage_);
        // The name's length is capped at the size of the user record.
        userName_ = lineEdit("edtUserName", static_cast<int>(loggerinfo::kUserRecordSize), userInfoPage_);
        form->addRow(QStringLiteral("User Name"), userName_);
        remoteFormat_ = named(new QCheckBox(QStringLiteral("Allow SD Card Format from Corax")), "chkRemoteFormat");
        form->addRow(remoteFormat_);
        maxLogTime_ = named(new QComboBox, "cboMaxLogTime");
        fillCombo(maxLogTime_, loggerinfo::logTimeEntries());
        // These default choices hold only until the first push() sets the model's indices.
        maxLogTime_->setCurrentIndex(loggerinfo::kDefaultLogTimeIndex);
        form->addRow(QStringLiteral("Max Log Time"), maxLogTime_);
        maxFileSize_ = named(new QComboBox, "cboMaxFileSize");
        fillCombo(maxFileSize_, loggerinfo::fileSizeEntries());
        maxFileSize_->setCurrentIndex(loggerinfo::kDefaultFileSizeIndex);
        form->addRow(QStringLiteral("Max File Size"), maxFileSize_);
        deleteOldest_ =
            named(new QCheckBox(QStringLiteral("Delete oldest file when SD card is full")), "chkDeleteOldest");
        form->addRow(deleteOldest_);
        userUpdate_ = named(new QPushButton(QStringLiteral("Update")), "UserNameRecord");
        form->addRow(QString(), userUpdate_);
        connect(userUpdate_, &QPushButton::clicked, this,
                [this] { queue_->click(loggerinfo::UpdateButton::UserInfo, loggerinfo::kUpdateUserInfo); });
    }
    pages_->addTab(userInfoPage_, QStringLiteral("User Info"));

    // "GPRS Settings"
    gprsPage_ = named(new QWidget, "tabGPRS");
    {
        auto* form = new QFormLayout(gprsPage_);
        apn_ = lineEdit("edtAPN", 32, gprsPage_);
        form->addRow(QStringLiteral("APN"), apn_);
        gprsUser_ = lineEdit("edtGPRSUser", 30, gprsPage_);
        form->addRow(QStringLiteral("User"), gprsUser_);
        gprsPassword_ = lineEdit("edtGPRSPassword", 30, gprsPage_);
        gprsPassword_->setEchoMode(QLineEdit::Password);
        form->addRow(QStringLiteral("Password"), gprsPassword_);
        location_ = named(new QComboBox, "cboGPRSLocation");
        fillCombo(location_, loggerinfo::gprsLocations());
        form->addRow(QStringLiteral("Location"), location_);
        // The address as typed: a mask would pad it with blanks
        // ("192.168.  1.  5"); "Update" checks it.
        serverIp_ = lineEdit("edtServerIP", 15, gprsPage_);
        serverIp_->setPlaceholderText(QStringLiteral("e.g. 192.168.1.5"));
        form->addRow(QStringLiteral("Server IP"), serverIp_);
        auto* buttons = new QHBoxLayout;
        loadPresets_ = named(new QPushButton(QStringLiteral("Load from presets")), "Button2");
        gprsUpdate_ = named(new QPushButton(QStringLiteral("Update")), "Button1");
        buttons->addWidget(loadPresets_);
        buttons->addStretch();
        buttons->addWidget(gprsUpdate_);
        form->addRow(buttons);
        // The menu belongs to the dialog and is rebuilt on each click, so it lists the presets the
        // model has at that moment.
        presets_ = named(new QMenu(this), "PopupMenuPresets");
        connect(loadPresets_, &QPushButton::clicked, this, [this] {
            rebuildPresetsMenu();
            presets_->popup(QCursor::pos());
        });
        // Queued under the UserInfo button, so the hook switches userUpdate_ while this command is
        // pending.
        connect(gprsUpdate_, &QPushButton::clicked, this,
                [this] { queue_->click(loggerinfo::UpdateButton::UserInfo, loggerinfo::kUpdateGprsInfo); });
    }
    pages_->addTab(gprsPage_, QStringLiteral("GPRS Settings"));

    // "WiFi Settings": its contents come from the WiFi page.
    wifiTab_ = named(new QWidget, "atabWiFi");
    {
        auto* box = new QVBoxLayout(wifiTab_);
        box->setContentsMargins(0, 0, 0, 0);
        wifiContainer_ = named(new QWidget(wifiTab_), "pnlWiFi");
        // The container stays disabled until push() applies the view's wifiPanelEnabled.
        wifiContainer_->setEnabled(false);
        box->addWidget(wifiContainer_);
    }
    pages_->addTab(wifiTab_, QStringLiteral("WiFi Settings"));

    accelerometerPage_ = named(new QWidget, "tabAccelerometer");
    pages_->addTab(accelerometerPage_, QStringLiteral("Accelerometer settings"));
    // The accelerometer tab exists but is never shown; push() hides it again every time.
    pages_->setTabVisible(pages_->indexOf(accelerometerPage_), false);
}

void TFormManInfo::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // showEvent runs on every show, but the model loads only the first time for each dialog
    // object.
    if (shown_) {
        return;
    }
    shown_ = true;
    setBusy(true);
    try {
        model_.show();
    } catch (const std::exception& error) {
        // The cursor is restored before the message box opens, and push() still shows whatever the
        // model holds by then.
        setBusy(false);
        push();
        messages_.show(ui::Message{loggerinfo::kManInfoCaption, error.what(), ui::MessageIcon::Error,
                                   static_cast<std::uint32_t>(ui::MessageButton::Ok), ui::MessageButton::Ok});
        return;
    }
    setBusy(false);
    push();
}

// Lets the WiFi page queue its own update; it is queued under the UserInfo button like the GPRS
// update.
void TFormManInfo::queueWifiUpdate() { queue_->click(loggerinfo::UpdateButton::UserInfo, loggerinfo::kUpdateWifiInfo); }

void TFormManInfo::runCommand(const std::string& command)
{
    // Taking the widgets' values first makes the command act on what is typed now. push() runs
    // whether the command succeeds or fails.
    pull();
    try {
        model_.run(command);
    } catch (const std::exception& error) {
        // As the program's default error report: the reason, nothing more.
        push();
        messages_.show(ui::Message{loggerinfo::kManInfoCaption, error.what(), ui::MessageIcon::Error,
                                   static_cast<std::uint32_t>(ui::MessageButton::Ok), ui::MessageButton::Ok});
        return;
    }
    push();
}

void TFormManInfo::pull()
{
    auto& view = model_.view();
    auto& man = view.man;
    man.day = s(day_->text());
    man.month = s(month_->text());
    man.year = s(year_->text());
    man.serial = s(serial_->text());
    man.lan = lan_->isChecked();
    // Checked radio buttons are tested in a fixed order; when none is checked the result is None.
    if (gprsDevice_->isChecked()) {
        man.alternative = AltInterface::GprsDevice;
    } else if (bluetoothDevice_->isChecked()) {
        man.alternative = AltInterface::BluetoothDevice;
    } else if (wifiDevice_->isChecked()) {
        man.alternative = AltInterface::WiFiDevice;
    } else if (wifiGprsDevice_->isChecked()) {
        man.alternative = AltInterface::WiFiGprsDevice;
    } else {
        man.alternative = AltInterface::None;
    }
    view.userName = s(userName_->text());
    view.remoteFormat = remoteFormat_->isChecked();
    view.deleteOldest = deleteOldest_->isChecked();
    // currentIndex is -1 when a combo box is empty or has no selection.
    view.logTimeIndex = maxLogTime_->currentIndex();
    view.fileSizeIndex = maxFileSize_->currentIndex();
    view.gprs.apn = s(apn_->text());
    view.gprs.user = s(gprsUser_->text());
    view.gprs.password = s(gprsPassword_->text());
    view.gprs.serverIp = s(serverIp_->text());
    view.gprs.location = location_->currentIndex();
}

void TFormManInfo::push()
{
    const auto& view = model_.view();
    const auto& man = view.man;
    hardwareVersion_->setText(q(man.hardwareVersion));
    day_->setText(q(man.day));
    month_->setText(q(man.month));
    year_->setText(q(man.year));
    serial_->setText(q(man.serial));
    bluetooth_->setChecked(man.bluetooth);
    gprs_->setChecked(man.gprs);
    gps_->setChecked(man.gps);
    gps_->setText(q(man.gpsCaption));
    wifi_->setChecked(man.wifi);
    flexRay_->setChecked(man.flexRay);
    lan_->setChecked(man.lan);
    accelerometer_->setChecked(man.accelerometer);
    processor_->setText(q(man.processor));

    auto* group = gprsDevice_->group();
    // In an exclusive group, setChecked(false) cannot clear the button that is checked.
    // Exclusivity is switched off for a moment so that None can leave all four unchecked.
    group->setExclusive(false);
    gprsDevice_->setChecked(man.alternative == AltInterface::GprsDevice);
    bluetoothDevice_->setChecked(man.alternative == AltInterface::BluetoothDevice);
    wifiDevice_->setChecked(man.alternative == AltInterface::WiFiDevice);
    wifiGprsDevice_->setChecked(man.alternative == AltInterface::WiFiGprsDevice);
    group->setExclusive(true);
    gprsDevice_->setVisible(view.gprsDeviceVisible);
    bluetoothDevice_->setVisible(view.bluetoothDeviceVisible);
    bluetoothDevice_->setText(QStringLiteral("Bluetooth device"));
    wifiDevice_->setVisible(view.wifiDeviceVisible);
    wifiGprsDevice_->setVisible(view.wifiGprsDeviceVisible);

    pages_->setTabVisible(pages_->indexOf(gprsPage_), view.gprsPageVisible);
    pages_->setTabVisible(pages_->indexOf(wifiTab_), view.wifiPageVisible);
    pages_->setTabVisible(pages_->indexOf(accelerometerPage_), false);
    // The panel is enabled and shown together, from the same flag.
    wifiContainer_->setEnabled(view.wifiPanelEnabled);
    wifiContainer_->setVisible(view.wifiPanelEnabled);

    userName_->setText(q(view.userName));
    remoteFormat_->setChecked(view.remoteFormat);
    deleteOldest_->setChecked(view.deleteOldest);
    // The log-time list is refilled only when its entry count differs from the model's. For
    // example, 8 entries against a view with 6 causes a refill, while equal counts keep the
    // current entries.
    if (maxLogTime_->count() != static_cast<int>(view.logTimes.size())) {
        fillCombo(maxLogTime_, view.logTimes);
    }
    maxLogTime_->setCurrentIndex(view.logTimeIndex);
    maxFileSize_->setCurrentIndex(view.fileSizeIndex);

    apn_->setText(q(view.gprs.apn));
    gprsUser_->setText(q(view.gprs.user));
    gprsPassword_->setText(q(view.gprs.password));
    serverIp_->setText(q(view.gprs.serverIp));
    location_->setCurrentIndex(view.gprs.location);
}

void TFormManInfo::rebuildPresetsMenu()
{
    presets_->clear();
    // Captions are rebuilt from the model's current preset names, one action per name.
    for (const auto& name : model_.presetNames()) {
        const QString section = q(name);
        QString caption = section;
        // Doubling '&' shows it literally: "A&B" would otherwise underline B as a shortcut. The
        // action still passes the raw section name.
        caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
        presets_->addAction(caption, this, [this, section] { loadPreset(section); });
    }
}

void TFormManInfo::loadPreset(const QString& section)
{
    // The form is pulled first so typed but unsent values reach the model before the preset is
    // applied. The preset then changes what it changes, and push() shows the result.
    pull();
    model_.loadPreset(s(section));
    push();
}

}  // namespace corax::cardmate
