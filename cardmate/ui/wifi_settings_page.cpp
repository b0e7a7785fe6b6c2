/*
 * Wraps wifi::WifiPage in Qt controls. The page logic works on a plain WifiFields record, and this
 * widget copies values between that record and the controls. runAction keeps a fixed order: pull()
 * copies the controls into the fields, the WifiPage method runs under error reporting, and push()
 * writes the fields back. While push() writes, the controls' signals are blocked, and it also
 * applies enabled states, the status text and any requested focus. The WifiPage receives the link,
 * PC networks, chooser switch, message box, version and port sources, and a scan-wait callback
 * that pauses while showing what it waits for.
 */
#include "ui/wifi_settings_page.hpp"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QEventLoop>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "qtui/error_report.hpp"

namespace corax::cardmate {

namespace {

constexpr const char* kCaption = "Logger Information";
// The address mask: up to three digits per part, blanks where none is typed.
const QString kAddressMask = QStringLiteral("000.000.000.000; ");
constexpr int kScanPauseMs = 2000;  // lets a device finish its scan before it is listed

QLineEdit* edit(const char* name, QWidget* parent, int maxLength = 0)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    // A length of zero or less keeps QLineEdit's default limit.
    if (maxLength > 0) {
        e->setMaxLength(maxLength);
    }
    return e;
}

QLineEdit* addressEdit(const char* name, QWidget* parent)
{
    auto* e = edit(name, parent);
    e->setInputMask(kAddressMask);
    return e;
}

QString q(const std::string& text) { return QString::fromStdString(text); }

// A dotted address as the mask shows it: each part right-aligned in its
// three places ("10.0.0.1" -> " 10.  0.  0.  1"), so the digits stay in
// their part; anything else as it is.
QString masked(const std::string& text)
{
    // Parts are trimmed first, so a value already padded by the mask converts to the same form.
    // Text without exactly four dotted parts, such as "1.2.3", passes unchanged.
    const QStringList parts = q(text).split(QLatin1Char('.'));
    if (parts.size() != 4) {
        return q(text);
    }
    QStringList out;
    for (const QString& part : parts) {
        out << part.trimmed().rightJustified(3, QLatin1Char(' '));
    }
    return out.join(QLatin1Char('.'));
}
std::string s(const QString& text) { return text.toStdString(); }

}  // namespace

WifiSettingsPage::WifiSettingsPage(Services services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), qtChooser_(this), chooser_(&qtChooser_)
{
    setObjectName(QStringLiteral("WifiSettingsPage"));
    // The chooser switch is passed to WifiPage's context below, so it must know this page before
    // page_ is made.
    chooserSwitch_.page = this;
    page_ = std::make_unique<wifi::WifiPage>(wifi::WifiPage::Context{
        services_.link, services_.pc, chooserSwitch_, services_.messages, services_.firmwareVersion, services_.linkPort,
        [this](int device, int devices) { scanWait(device, devices); }});

    auto* tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("pcWiFi"));
    auto* general = new QWidget;
    auto* advanced = new QWidget;
    tabs->addTab(general, QStringLiteral("General"));
    tabs->addTab(advanced, QStringLiteral("Advanced"));

    // General: the link server, the network list and one network's fields.
    auto* link = new QGroupBox(QStringLiteral("LiveSpool Link Settings"), general);
    edtWiFiServerIP_ = addressEdit("edtWiFiServerIP", link);
    // Port fields take at most five characters, enough for 65535.
    edtPort_ = edit("edtPort", link, 5);
    lblPort_ = new QLabel(QStringLiteral("Port"), link);
    auto* linkLayout = new QHBoxLayout(link);
    linkLayout->addWidget(new QLabel(QStringLiteral("Server IP"), link));
    linkLayout->addWidget(edtWiFiServerIP_);
    linkLayout->addWidget(lblPort_);
    linkLayout->addWidget(edtPort_);
    // The port label and field start hidden; this call must come after both are created.
    setManufacturingMode(false);

    auto* network = new QGroupBox(QStringLiteral("Wi-Fi network"), general);
    lbWifi_ = new QListWidget(network);
    lbWifi_->setObjectName(QStringLiteral("lbWifi"));
    edtSSID_ = edit("edtSSID", network, static_cast<int>(wifi::kTextLength));
    edtPSK_ = edit("edtPSK", network, static_cast<int>(wifi::kTextLength));
    edtPSK_->setEchoMode(QLineEdit::Password);
    cboSecurity_ = new QComboBox(network);
    cboSecurity_->setObjectName(QStringLiteral("cboSecurity"));
    for (const char* name : wifi::kSecurityNames) {
        cboSecurity_->addItem(QString::fromLatin1(name));
    }
    rbDHCP_ = new QRadioButton(QStringLiteral("Obtain an IP address automatically"), network);
    rbDHCP_->setObjectName(QStringLiteral("rbDHCP"));
    // DHCP is checked only until the closing push(), which sets both radios from the fields.
    rbDHCP_->setChecked(true);
    rbNoDHCP_ = new QRadioButton(QStringLiteral("Use the following IP address"), network);
    rbNoDHCP_->setObjectName(QStringLiteral("rbNoDHCP"));
    edtIP_ = addressEdit("edtIP", network);
    edtMask_ = addressEdit("edtMask", network);
    edtGetway_ = addressEdit("edtGetway", network);
    edtDNS_ = addressEdit("edtDNS", network);
    const char* labels[] = {"IP Address:", "Subnet mask:", "Default gateway:", "DNS:"};
    QLineEdit* addresses[] = {edtIP_, edtMask_, edtGetway_, edtDNS_};

    auto* fields = new QFormLayout;
    fields->addRow(QStringLiteral("SSID"), edtSSID_);
    fields->addRow(QStringLiteral("PSK"), edtPSK_);
    fields->addRow(QStringLiteral("Security"), cboSecurity_);
    fields->addRow(rbDHCP_);
    fields->addRow(rbNoDHCP_);
    for (int i = 0; i < 4; ++i) {
        addressLabels_[i] = new QLabel(QString::fromLatin1(labels[i]), network);
        fields->addRow(addressLabels_[i], addresses[i]);
    }
    auto* listColumn = new QVBoxLayout;
    listColumn->addWidget(new QLabel(QStringLiteral("List"), network));
    listColumn->addWidget(lbWifi_);
    auto* networkLayout = new QHBoxLayout(network);
    networkLayout->addLayout(listColumn);
    networkLayout->addLayout(fields, 1);

    btnAddWiFi_ = new QPushButton(QStringLiteral("Add Wi-Fi"), general);
    btnAddWiFi_->setObjectName(QStringLiteral("Button6"));
    addMenu_ = new QMenu(this);
    QAction* scan = addMenu_->addAction(QStringLiteral("Scan for Wi-Fi"));
    scan->setObjectName(QStringLiteral("ScanWiFi1"));
    QAction* manual = addMenu_->addAction(QStringLiteral("Manually Add Wi-Fi"));
    manual->setObjectName(QStringLiteral("ManuallyAddWiFi1"));
    auto* update = new QPushButton(QStringLiteral("Update"), general);
    update->setObjectName(QStringLiteral("Button3"));
    btnClonePC_ = new QPushButton(QStringLiteral("Clone PC Settings"), general);
    btnClonePC_->setObjectName(QStringLiteral("btnClonePC"));
    // Clone stays disabled until a push() applies cloneEnabled.
    btnClonePC_->setEnabled(false);
    auto* remove = new QPushButton(QStringLiteral("Delete"), general);
    remove->setObjectName(QStringLiteral("bsSkinButton1"));
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {btnAddWiFi_, update, btnClonePC_, remove}) {
        buttons->addWidget(b);
    }
    auto* generalLayout = new QVBoxLayout(general);
    generalLayout->addWidget(link);
    generalLayout->addWidget(network, 1);
    generalLayout->addLayout(buttons);

    // Advanced: HTTP proxy and 802.1X.
    proxyGroup_ = new QGroupBox(QStringLiteral("HTTP Proxy"), advanced);
    chkProxy_ = new QCheckBox(QStringLiteral("Use HTTP Proxy"), proxyGroup_);
    chkProxy_->setObjectName(QStringLiteral("chkProxy"));
    edtWiFiProxyIP_ = addressEdit("edtWiFiProxyIP", proxyGroup_);
    edtProxyPort_ = edit("edtProxyPort", proxyGroup_, 5);
    auto* proxyLayout = new QFormLayout(proxyGroup_);
    proxyLayout->addRow(chkProxy_);
    proxyLayout->addRow(QStringLiteral("Proxy IP"), edtWiFiProxyIP_);
    proxyLayout->addRow(QStringLiteral("Port"), edtProxyPort_);
    eapGroup_ = new QGroupBox(QStringLiteral("Extensible Authentication Protocol"), advanced);
    cbo802XSecurity_ = new QComboBox(eapGroup_);
    cbo802XSecurity_->setObjectName(QStringLiteral("cbo802XSecurity"));
    for (const char* name : wifi::kEapNames) {
        cbo802XSecurity_->addItem(QString::fromLatin1(name));
    }
    edt802XUserName_ = edit("edt802XUserName", eapGroup_, static_cast<int>(wifi::kTextLength));
    edt802xPassword_ = edit("edt802xPassword", eapGroup_, static_cast<int>(wifi::kTextLength));
    edt802xPassword_->setEchoMode(QLineEdit::Password);
    auto* eapLayout = new QFormLayout(eapGroup_);
    eapLayout->addRow(QStringLiteral("Type"), cbo802XSecurity_);
    eapLayout->addRow(QStringLiteral("User Name"), edt802XUserName_);
    eapLayout->addRow(QStringLiteral("Password"), edt802xPassword_);
    auto* update2 = new QPushButton(QStringLiteral("Update"), advanced);
    update2->setObjectName(QStringLiteral("Button7"));
    auto* advancedLayout = new QVBoxLayout(advanced);
    advancedLayout->addWidget(proxyGroup_);
    advancedLayout->addWidget(eapGroup_);
    advancedLayout->addStretch(1);
    advancedLayout->addWidget(update2, 0, Qt::AlignRight);

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("lblWiFiStatus"));
    status_->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tabs, 1);
    layout->addWidget(status_);

    // Handlers: a field's value reaches the network when the field is left.
    using P = wifi::WifiPage;
    // editingFinished fires on Return or when the field loses focus, so a value is handed over
    // once per edit and not per keystroke.
    connect(lbWifi_, &QListWidget::currentRowChanged, this, [this] { run(&P::lbWifiClick); });
    connect(edtSSID_, &QLineEdit::editingFinished, this, [this] { run(&P::edtSSIDExit); });
    connect(edtPSK_, &QLineEdit::editingFinished, this, [this] { run(&P::edtPSKExit); });
    connect(cboSecurity_, &QComboBox::activated, this, [this] { run(&P::cboSecurityExit); });
    connect(rbDHCP_, &QRadioButton::clicked, this, [this] { run(&P::rbDHCPClick); });
    // Both radios run the same handler; it reads the choice from the dhcp value that pull()
    // stored.
    connect(rbNoDHCP_, &QRadioButton::clicked, this, [this] { run(&P::rbDHCPClick); });
    for (QLineEdit* e : {edtPort_, edtWiFiServerIP_, edtIP_, edtMask_, edtGetway_, edtDNS_}) {
        // The server, port and static address edits share one handler.
        connect(e, &QLineEdit::editingFinished, this, [this] { run(&P::edtWiFiServerIPExit); });
    }
    connect(chkProxy_, &QCheckBox::clicked, this, [this] { run(&P::chkProxyClick); });
    connect(cbo802XSecurity_, &QComboBox::activated, this, [this] { run(&P::cbo802XSecurityChange); });
    for (QLineEdit* e : {edtProxyPort_, edtWiFiProxyIP_, edt802XUserName_, edt802xPassword_}) {
        // The proxy and 802.1X text edits share one handler.
        connect(e, &QLineEdit::editingFinished, this, [this] { run(&P::edt802XUserNameExit); });
    }
    connect(btnAddWiFi_, &QPushButton::clicked, this, [this] {
        // Add Wi-Fi does its own pull and push. The menu pops up at the cursor only when
        // addWiFiClick returns true, after the fields are already shown.
        pull();
        const bool open = page_->addWiFiClick();
        push();
        if (open) {
            addMenu_->popup(QCursor::pos());
        }
    });
    connect(scan, &QAction::triggered, this, [this] {
        // The wait cursor covers the whole scan, including each adapter's pause in scanWait.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        run(&P::scanWiFiClick);
        QApplication::restoreOverrideCursor();
    });
    connect(manual, &QAction::triggered, this, [this] { run(&P::manuallyAddWiFiClick); });
    connect(remove, &QPushButton::clicked, this, [this] { run(&P::deleteClick); });
    for (QPushButton* b : {update, update2}) {
        connect(b, &QPushButton::clicked, this, [this] {
            bool accepted = false;
            runAction([this, &accepted] { accepted = page_->updateClick(); });
            // A logger update is queued only when the page accepted the update and a queueUpdate
            // callback was given.
            if (accepted && services_.queueUpdate) {
                services_.queueUpdate();
            }
        });
    }
    connect(btnClonePC_, &QPushButton::clicked, this, [this] { run(&P::clonePcClick); });
    // The closing push() shows the fields' initial state and enabled flags.
    push();
}

WifiSettingsPage::~WifiSettingsPage()
{
    // A focused field loses the focus while the page goes away, and would
    // run its handler on a page that is half gone.
    for (QObject* child : findChildren<QObject*>()) {
        // Every handler above was connected with this page as its context, so disconnecting each
        // child from this page drops them all.
        child->disconnect(this);
    }
}

void WifiSettingsPage::pageShown() { run(&wifi::WifiPage::atabWiFiShow); }

void WifiSettingsPage::runUpdateWiFiInfo() { run(&wifi::WifiPage::updateWiFiInfo); }

void WifiSettingsPage::setManufacturingMode(bool on)
{
    // The port label and edit are shown only in manufacturing mode.
    lblPort_->setVisible(on);
    edtPort_->setVisible(on);
}

void WifiSettingsPage::runAction(const std::function<void()>& action)
{
    pull();
    // A security settings file that cannot be read (no permission, too
    // large, a folder) leaves the link port unknown: the handler stops, the
    // person reads why, and the page stays.
    qtui::reportErrors(services_.messages, kCaption, action);
    // push() still runs after reportErrors returns, so the controls show whatever the fields hold
    // after a stopped handler.
    push();
}

void WifiSettingsPage::scanWait(int device, int devices)
{
    // The pause stays, but the window keeps painting and says what it waits for.
    status_->setText(QStringLiteral("Scanning for Wi-Fi networks (adapter %1 of %2)...").arg(device + 1).arg(devices));
    // A local event loop waits kScanPauseMs while painting continues. User input is excluded, so
    // no other handler can start mid-scan. For device 0 of 2 the status reads "adapter 1 of 2".
    QEventLoop loop;
    QTimer::singleShot(kScanPauseMs, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    status_->clear();
}

void WifiSettingsPage::pull()
{
    wifi::WifiFields& f = page_->fields;
    // currentRow is -1 when no network is selected.
    f.selected = lbWifi_->currentRow();
    f.ssid = s(edtSSID_->text());
    f.psk = s(edtPSK_->text());
    f.security = cboSecurity_->currentIndex();
    f.serverIp = s(edtWiFiServerIP_->text());
    f.port = s(edtPort_->text());
    f.dhcp = rbDHCP_->isChecked();
    f.ip = s(edtIP_->text());
    f.mask = s(edtMask_->text());
    f.gateway = s(edtGetway_->text());
    f.dns = s(edtDNS_->text());
    f.proxy = chkProxy_->isChecked();
    f.proxyIp = s(edtWiFiProxyIP_->text());
    f.proxyPort = s(edtProxyPort_->text());
    f.eapType = cbo802XSecurity_->currentIndex();
    f.eapUserName = s(edt802XUserName_->text());
    f.eapPassword = s(edt802xPassword_->text());
}

void WifiSettingsPage::push()
{
    // Showing values is no edit: no handler runs while the fields are set.
    const QList<QObject*> quiet{lbWifi_,          edtSSID_,         edtPSK_,         cboSecurity_,    edtWiFiServerIP_,
                                edtPort_,         rbDHCP_,          rbNoDHCP_,       edtIP_,          edtMask_,
                                edtGetway_,       edtDNS_,          chkProxy_,       edtWiFiProxyIP_, edtProxyPort_,
                                cbo802XSecurity_, edt802XUserName_, edt802xPassword_};
    // QSignalBlocker cannot be moved, so each is held by unique_ptr. The blockers are released
    // when the vector dies at the end of the function, after the focus is set.
    std::vector<std::unique_ptr<QSignalBlocker>> blockers;
    for (QObject* o : quiet) {
        blockers.push_back(std::make_unique<QSignalBlocker>(o));
    }
    wifi::WifiFields& f = page_->fields;
    QStringList entries;
    for (const auto& entry : f.list) {
        entries << q(entry);
    }
    QStringList shown;
    for (int i = 0; i < lbWifi_->count(); ++i) {
        shown << lbWifi_->item(i)->text();
    }
    // The list is rebuilt only when its entries changed; an unchanged list keeps its items and
    // scroll position.
    if (shown != entries) {
        lbWifi_->clear();
        lbWifi_->addItems(entries);
    }
    lbWifi_->setCurrentRow(f.selected);
    edtSSID_->setText(q(f.ssid));
    edtPSK_->setText(q(f.psk));
    // An index outside the combo's range shows no selection, -1, instead of a wrong name.
    cboSecurity_->setCurrentIndex(f.security >= 0 && f.security < cboSecurity_->count() ? f.security : -1);
    edtWiFiServerIP_->setText(masked(f.serverIp));
    edtPort_->setText(q(f.port));
    rbDHCP_->setChecked(f.dhcp);
    rbNoDHCP_->setChecked(!f.dhcp);
    edtIP_->setText(masked(f.ip));
    edtMask_->setText(masked(f.mask));
    edtGetway_->setText(masked(f.gateway));
    edtDNS_->setText(masked(f.dns));
    chkProxy_->setChecked(f.proxy);
    edtWiFiProxyIP_->setText(masked(f.proxyIp));
    edtProxyPort_->setText(q(f.proxyPort));
    // The EAP type gets the same range check as security.
    cbo802XSecurity_->setCurrentIndex(f.eapType >= 0 && f.eapType < cbo802XSecurity_->count() ? f.eapType : -1);
    edt802XUserName_->setText(q(f.eapUserName));
    edt802xPassword_->setText(q(f.eapPassword));

    for (QWidget* w : std::initializer_list<QWidget*>{edtSSID_, edtPSK_, cboSecurity_, edtWiFiServerIP_, edtPort_,
                                                      rbDHCP_, rbNoDHCP_}) {
        // These controls follow networkEnabled; the static address labels and fields follow
        // staticEnabled instead.
        w->setEnabled(f.networkEnabled);
    }
    for (int i = 0; i < 4; ++i) {
        addressLabels_[i]->setEnabled(f.staticEnabled);
    }
    for (QWidget* w : {edtIP_, edtMask_, edtGetway_, edtDNS_}) {
        w->setEnabled(f.staticEnabled);
    }
    btnClonePC_->setEnabled(f.cloneEnabled);
    proxyGroup_->setEnabled(f.proxyGroupEnabled);
    edtWiFiProxyIP_->setEnabled(f.proxyFieldsEnabled);
    edtProxyPort_->setEnabled(f.proxyFieldsEnabled);
    eapGroup_->setEnabled(f.eapGroupEnabled);
    edt802XUserName_->setEnabled(f.eapFieldsEnabled);
    edt802xPassword_->setEnabled(f.eapFieldsEnabled);
    status_->setText(q(f.status));

    using Focus = wifi::WifiFields::Focus;
    const auto fix = [](QLineEdit* e) {
        e->setFocus();
        e->selectAll();
    };
    switch (f.focus) {
    case Focus::Ssid: edtSSID_->setFocus(); break;
    case Focus::IpLastCharacter:
        edtIP_->setFocus();
        // displayText includes the mask's blanks, so for the 15-place mask this selects position
        // 14, the last place of the last part.
        edtIP_->setSelection(static_cast<int>(edtIP_->displayText().size()) - 1, 1);
        break;
    case Focus::ServerIp: fix(edtWiFiServerIP_); break;
    case Focus::Ip: fix(edtIP_); break;
    case Focus::Mask: fix(edtMask_); break;
    case Focus::Gateway: fix(edtGetway_); break;
    case Focus::Dns: fix(edtDNS_); break;
    case Focus::ProxyIp: fix(edtWiFiProxyIP_); break;
    case Focus::None: break;
    }
    // A focus request acts once; clearing it keeps the next push() from moving the focus again.
    f.focus = wifi::WifiFields::Focus::None;
}

}  // namespace corax::cardmate
