/*
 * Builds the main window's widgets and routes every user event, timer tick and window activation
 * through handle(), which makes one SdController call and then runs syncView() to copy the
 * controller's drive nodes, structure rows, selection and button states into the widgets. The
 * controller reaches back through SdHooks to choose a file, ask for a format label, set the busy
 * cursor and run the drive timer. WindowMessages sits between the controller and the real message
 * box, so the activation that follows a closing box does not run formActivate again. The logger
 * buttons stay disabled until setLoggerActions supplies handlers.
 */
#include "ui/form_sd.hpp"

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "qtui/qt_message_box.hpp"
#include "ui/format_window.hpp"
#include "ui/icons.hpp"

namespace corax::cardmate {

// Passes every question on, and remembers that one of the window's own boxes
// just closed: the activation that follows is not a return to the window that
// should re-read the card (it would show the same error again, for ever).
class TFormSD::WindowMessages final : public ui::MessageBox {
public:
    explicit WindowMessages(ui::MessageBox& inner) : inner_(inner) {}
    ui::MessageButton show(const ui::Message& message) override
    {
        const auto answer = inner_.show(message);
        justClosed_ = true;
        return answer;
    }
    // Returns whether a box closed since the last call and clears the flag, so one closed box
    // suppresses exactly one activation.
    bool takeJustClosed() { return std::exchange(justClosed_, false); }

private:
    ui::MessageBox& inner_;
    bool justClosed_ = false;
};

namespace {

constexpr const char* kLoggerHints[4] = {
    "Reprogram the firmware of the connected logger",
    "Read and set the clock of the connected logger",
    "Information and settings of the connected logger",
    "Format the SD Card inside the connected logger",
};
constexpr const char* kActiveLegend = "the structure the logger uses (Corax.cfg points to it)";

// `icon` at the bar's icon size. A theme without that size of an icon gives
// a smaller picture, which would lift its caption out of line with the others.
QIcon barSized(const QIcon& icon, QSize size)
{
    QPixmap pixmap = icon.pixmap(size);
    // A null pixmap (no icon at all), or one already at the wanted size, keeps the original icon
    // with all its sizes and states.
    if (pixmap.isNull() || pixmap.deviceIndependentSize().toSize() == size)
        return icon;
    // Example: a 16x16 theme picture asked for at 22x22 on a ratio-2 screen is scaled to 44x44
    // device pixels and marked ratio 2, so it lays out as 22x22 logical pixels. The aspect ratio
    // is kept, so a non-square source stays smaller along one side.
    const qreal ratio = pixmap.devicePixelRatio();
    pixmap = pixmap.scaled(size * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    pixmap.setDevicePixelRatio(ratio);
    return QIcon(pixmap);
}

// A toolbar button: the desktop theme's icon (the style's as a fallback)
// over its caption, a mnemonic (the "&" in `caption`) and a tooltip.
QToolButton* toolButton(QToolBar* bar, const char* name, const char* caption, const char* hint, const char* icon,
                        QStyle::StandardPixmap fallback)
{
    auto* button = new QToolButton(bar);
    button->setObjectName(QString::fromLatin1(name));
    button->setText(QString::fromLatin1(caption));
    button->setToolTip(QString::fromLatin1(hint));
    // The theme name is tried first, and the style's standard icon stands in when the theme has
    // none. Either way the icon is sized to the bar's icon size.
    button->setIcon(
        barSized(QIcon::fromTheme(QString::fromLatin1(icon), bar->style()->standardIcon(fallback)), bar->iconSize()));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    bar->addWidget(button);
    return button;
}

// Frames `content` in a titled group box with 2-pixel margins; the caller adds the box to its
// splitter.
QWidget* panel(QWidget* parent, const char* caption, QWidget* content)
{
    auto* box = new QGroupBox(QString::fromLatin1(caption), parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(content);
    return box;
}

bool isArrow(int key)
{
    return key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down;
}

}  // namespace

TFormSD::TFormSD(DriveProvider& drives, Options options, QWidget* parent)
    : QMainWindow(parent), drives_(drives), firstShow_(std::move(options.firstShow))
{
    setObjectName(QStringLiteral("FormSD"));
    setWindowTitle(QString::fromLatin1(kMainCaption));
    setWindowIcon(programIcon());
    // The window makes a message box of its own only when none is given. ownMessages_ is declared
    // before messages_, so the wrapper is destroyed before the box it refers to.
    if (options.messages == nullptr)
        ownMessages_ = std::make_unique<qtui::QtMessageBox>(this);
    messages_ = std::make_unique<WindowMessages>(options.messages != nullptr ? *options.messages : *ownMessages_);

    auto* bar = new QToolBar(QStringLiteral("Toolbar"), this);
    bar->setObjectName(QStringLiteral("AdvToolBar1"));
    bar->setMovable(false);
    addToolBar(bar);
    // This must come before the buttons are made, because toolButton reads iconSize() to size each
    // icon.
    bar->setIconSize(QSize(22, 22));
    auto* refresh = toolButton(bar, "AdvToolBarButton1", "&Refresh", "Look for SD Cards again", "view-refresh",
                               QStyle::SP_BrowserReload);
    btnUpload_ = toolButton(bar, "btnUpload", "Set &Configuration To SD", "Copy the selected structure to the SD Card",
                            "document-save", QStyle::SP_DialogSaveButton);
    btnFormat_ = toolButton(bar, "btnFormat", "Format &SD Card", "Format the selected SD Card", "drive-removable-media",
                            QStyle::SP_DriveFDIcon);
    bar->addSeparator();
    loggerButtons_[0] = toolButton(bar, "AdvToolBarButton2", "Reflash C&orax", kLoggerHints[0],
                                   "system-software-update", QStyle::SP_ArrowUp);
    loggerButtons_[1] = toolButton(bar, "AdvToolBarButton3", "Set Corax &Time", kLoggerHints[1],
                                   "preferences-system-time", QStyle::SP_BrowserReload);
    loggerButtons_[2] = toolButton(bar, "AdvToolBarButton4", "S&ettings", kLoggerHints[2], "document-properties",
                                   QStyle::SP_FileDialogDetailedView);
    loggerButtons_[3] = toolButton(bar, "btnFormatLogger", "Format &Logger SD", kLoggerHints[3], "edit-clear-all",
                                   QStyle::SP_TrashIcon);
    btnUpload_->setEnabled(false);
    btnFormat_->setEnabled(false);
    // Each logger button is disabled and given an explanatory tooltip; setLoggerActions later
    // restores the kLoggerHints text and enables them.
    for (auto* button : loggerButtons_) {
        button->setEnabled(false);
        button->setToolTip(QStringLiteral("Logger actions are not available in this build"));
    }

    sdTree_ = new QTreeWidget(this);
    sdTree_->setObjectName(QStringLiteral("SDTree"));
    sdTree_->setHeaderHidden(true);
    sdTree_->setRootIsDecorated(false);
    // A drive's text is never cut: the column is as wide as the longest.
    sdTree_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    sdTree_->header()->setStretchLastSection(false);
    // The label is a child of sdTree_, not part of a layout, so it lies over the empty list.
    // resizeEvent and syncView place it by hand.
    noDrives_ = new QLabel(QString::fromLatin1(text::kNoDrives), sdTree_);
    noDrives_->setObjectName(QStringLiteral("lblNoDrives"));
    noDrives_->setWordWrap(true);
    noDrives_->setAlignment(Qt::AlignCenter);
    noDrives_->hide();
    // The viewport receives the mouse presses and the tree itself receives the key events;
    // eventFilter tells them apart by `watched`.
    sdTree_->viewport()->installEventFilter(this);
    sdTree_->installEventFilter(this);

    treeList_ = new QTreeWidget(this);
    treeList_->setObjectName(QStringLiteral("TreeList1"));
    treeList_->setColumnCount(2);
    treeList_->setHeaderHidden(true);
    treeList_->setRootIsDecorated(false);
    treeList_->setSelectionBehavior(QAbstractItemView::SelectRows);
    treeList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    treeList_->setColumnHidden(1, true);  // the sector: kept with the row, not shown

    // Like noDrives_, this panel is an unlaid-out child that covers the structure list, and its
    // geometry is set by hand.
    formattingPanel_ = new QLabel(QStringLiteral("Formatting SD Card. Please Wait..."), treeList_);
    formattingPanel_->setObjectName(QStringLiteral("pnlFormatLogger"));
    formattingPanel_->setAlignment(Qt::AlignCenter);
    formattingPanel_->setAutoFillBackground(true);
    formattingPanel_->setFrameShape(QFrame::Box);
    formattingPanel_->hide();

    problem_ = new QLabel(this);
    problem_->setObjectName(QStringLiteral("lblDriveProblem"));
    problem_->setWordWrap(true);
    problem_->hide();

    // What the check mark on a structure means, said under the list.
    auto* structures = new QWidget(this);
    auto* structuresLayout = new QVBoxLayout(structures);
    structuresLayout->setContentsMargins(0, 0, 0, 0);
    structuresLayout->addWidget(treeList_, 1);
    auto* legend = new QHBoxLayout;
    auto* mark = new QLabel(structures);
    mark->setPixmap(listImage(kActiveStructureImage).pixmap(16, 16));
    auto* legendText = new QLabel(QString::fromLatin1(kActiveLegend), structures);
    legendText->setObjectName(QStringLiteral("lblActiveLegend"));
    legend->addWidget(mark);
    legend->addWidget(legendText, 1);
    structuresLayout->addLayout(legend);

    auto* splitter = new QSplitter(this);
    splitter->addWidget(panel(splitter, "SD Card Drives", sdTree_));
    splitter->addWidget(panel(splitter, "Configuration Structures", structures));
    // Only the structures panel has a stretch factor, so extra width on resize goes to it. 340 and
    // 420 are the starting widths.
    splitter->setStretchFactor(1, 2);
    splitter->setSizes({340, 420});
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->addWidget(problem_);
    layout->addWidget(splitter);
    setCentralWidget(central);
    resize(760, 460);

    timer_ = new QTimer(this);
    timer_->setObjectName(QStringLiteral("TimerDriveCombo"));
    timer_->setInterval(kDriveTimerMs);

    SdHooks hooks;
    hooks.chooseStructureFile =
        options.chooseStructureFile ? options.chooseStructureFile : [this]() -> std::optional<std::filesystem::path> {
        const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Open"), QString(),
                                                          QStringLiteral("Ostrel Vehicle Structure (*.ovs)"));
        if (file.isEmpty())
            return std::nullopt;
        return std::filesystem::path(file.toStdString());
    };
    hooks.askFormatLabel = options.askFormatLabel ? options.askFormatLabel : [this](const Drive& d) {
        return FormatWindow::ask(this, QString::fromStdString(d.description()), QString::fromStdString(d.label));
    };
    // QApplication's override cursors stack, so each "on" from the controller must be matched by
    // an "off" before the normal cursor returns.
    hooks.busyCursor = [](bool on) {
        if (on)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    };
    // Lets the controller start and stop the drive poll. Each timeout reaches timerTick through
    // handle.
    hooks.driveTimer = [this](bool running) {
        if (running)
            timer_->start();
        else
            timer_->stop();
    };
    // The controller is given the wrapper messages_, so every box it shows sets the just-closed
    // flag.
    controller_ = std::make_unique<SdController>(drives_, *messages_, std::move(hooks), kMainCaption);

    connect(timer_, &QTimer::timeout, this, [this] { handle([this] { controller_->timerTick(); }); });
    connect(refresh, &QToolButton::clicked, this, [this] { handle([this] { controller_->refreshClicked(); }); });
    connect(btnUpload_, &QToolButton::clicked, this, [this] { handle([this] { controller_->uploadClicked(); }); });
    connect(btnFormat_, &QToolButton::clicked, this, [this] { handle([this] { controller_->formatClicked(); }); });
}

TFormSD::~TFormSD() = default;

ui::MessageBox& TFormSD::messageBox() { return *messages_; }

// Every event handler runs one controller call and then syncView, so after any change the
// controller makes, the widgets show its current state.
template <typename F>
void TFormSD::handle(F&& f)
{
    f();
    syncView();
}

void TFormSD::setLoggerActions(std::unique_ptr<LoggerActions> actions)
{
    loggerActions_ = std::move(actions);
    using Action = void (LoggerActions::*)();
    const Action calls[4] = {&LoggerActions::reflash, &LoggerActions::setTime, &LoggerActions::settings,
                             &LoggerActions::formatLogger};
    for (int i = 0; i < 4; ++i) {
        QToolButton* button = loggerButtons_[i];
        // Removes any earlier click connection from this button to the window, so a second call
        // does not leave two handlers. When the actions are null, the buttons stay disabled with
        // no connection.
        button->disconnect(this);
        button->setToolTip(QString::fromLatin1(kLoggerHints[i]));
        button->setEnabled(loggerActions_ != nullptr);
        if (loggerActions_) {
            const Action call = calls[i];
            // The member pointer is applied to loggerActions_ at click time, on whatever object it
            // holds then.
            connect(button, &QToolButton::clicked, this, [this, call] { ((*loggerActions_).*call)(); });
        }
    }
}

void TFormSD::setFormattingProgress(std::uint32_t done, std::uint32_t total)
{
    QString text = QStringLiteral("Formatting SD Card. Please Wait...");
    // A total of 0 shows only the wait line, which also avoids dividing by zero. The percentage is
    // truncated and done is capped at total: 3 of 8 gives 37 %, and 9 of 8 gives 100 %.
    if (total > 0)
        text += QStringLiteral("\n%1 of %2 done (%3 %)")
                    .arg(done)
                    .arg(total)
                    .arg(static_cast<int>(100.0 * std::min(done, total) / total));
    formattingPanel_->setText(text);
}

void TFormSD::setFormattingPanelVisible(bool visible)
{
    // Showing the panel resets its text to the bare wait line, clearing progress left from an
    // earlier run.
    if (visible)
        setFormattingProgress(0, 0);
    // The panel is not in a layout, so it is placed 20 pixels inside the structure list on every
    // call.
    formattingPanel_->setGeometry(treeList_->rect().adjusted(20, 20, -20, -20));
    formattingPanel_->setVisible(visible);
    if (visible)
        formattingPanel_->repaint();
}

void TFormSD::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // Both overlays are children without layouts, so they follow their lists' new sizes only
    // through these calls.
    formattingPanel_->setGeometry(treeList_->rect().adjusted(20, 20, -20, -20));
    noDrives_->setGeometry(sdTree_->viewport()->geometry().adjusted(8, 8, -8, -8));
}

void TFormSD::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Only the first show runs firstShow_ and the first activation. shown_ also gates changeEvent,
    // so activations before the first show are ignored.
    if (shown_)
        return;
    shown_ = true;
    if (firstShow_)
        firstShow_();
    // Activation does not always reach a window on every platform (offscreen,
    // some window managers); the first show counts as the first activation.
    formActivate();
}

void TFormSD::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && shown_)
        formActivate();
}

void TFormSD::formActivate()
{
    // Skips the refresh right after one of the window's own boxes has closed, and while the
    // controller reports that it is busy.
    if (messages_->takeJustClosed() || controller_->busy())
        return;
    handle([this] { controller_->formActivate(); });
}

bool TFormSD::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == sdTree_->viewport() && event->type() == QEvent::MouseButtonPress) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // A press on empty space gives an invalid index, so the controller receives row -1.
        const int row = sdTree_->indexAt(mouse->position().toPoint()).row();
        handle([this, row] { controller_->treeMouseDown(row); });
        // The press is consumed, so the tree does not change its own selection; the controller
        // decides, and syncView sets the current item.
        return true;
    }
    if (watched == sdTree_ && event->type() == QEvent::KeyRelease && isArrow(static_cast<QKeyEvent*>(event)->key())) {
        // Reacting on key release reads the row the tree has already moved to. The event is not
        // consumed.
        const int row = sdTree_->currentIndex().row();
        handle([this, row] { controller_->treeArrowKey(row); });
    }
    return QMainWindow::eventFilter(watched, event);
}

void TFormSD::syncView()
{
    const auto& nodes = controller_->nodes();
    // The drive tree is rebuilt only when the count or any row's text differs from the
    // controller's nodes, so a tick with no change leaves the items in place.
    bool same = sdTree_->topLevelItemCount() == static_cast<int>(nodes.size());
    for (int i = 0; same && i < sdTree_->topLevelItemCount(); ++i)
        same = sdTree_->topLevelItem(i)->text(0) == QString::fromStdString(nodes[static_cast<std::size_t>(i)].text);
    // Keeps the tree's signals blocked until syncView returns, while items are replaced and the
    // current item is set.
    const QSignalBlocker blockTree(sdTree_);
    if (!same) {
        sdTree_->clear();
        for (const auto& node : nodes) {
            auto* item = new QTreeWidgetItem(sdTree_, QStringList(QString::fromStdString(node.text)));
            item->setIcon(0, listImage(kDriveImage));
            item->setToolTip(0, QString::fromStdString(node.description()));
        }
    }
    const int selected = controller_->selected();
    // A negative selection clears the current item.
    sdTree_->setCurrentItem(selected >= 0 ? sdTree_->topLevelItem(selected) : nullptr);

    // Unlike the drive tree, the structure list is cleared and refilled on every call.
    treeList_->clear();
    for (const auto& row : controller_->rows()) {
        const QString text = QString::fromStdString(row.text);
        // Row text is split at the last ';', so "Base;2048" gives the name "Base" and the hidden
        // column "2048". With no ';' the index is -1, and both columns get the whole text.
        const auto split = text.lastIndexOf(QLatin1Char(';'));
        auto* item = new QTreeWidgetItem(treeList_, QStringList{text.left(split), text.mid(split + 1)});
        item->setIcon(0, listImage(row.image));
        // The image id is kept under Qt::UserRole, so the row's kind can be read back from the
        // item.
        item->setData(0, Qt::UserRole, row.image);
        if (row.image == kActiveStructureImage)
            item->setToolTip(0, QStringLiteral("Active: ") + QString::fromLatin1(kActiveLegend));
    }
    // Said once, in the window, for as long as it holds (no box every tick).
    const std::string problem = drives_.problem();
    problem_->setText(QString::fromStdString(problem));
    problem_->setVisible(!problem.empty());
    noDrives_->setGeometry(sdTree_->viewport()->geometry().adjusted(8, 8, -8, -8));
    // The empty-list note appears only when there are no drives and no problem text, so it never
    // shows beside the problem label.
    noDrives_->setVisible(nodes.empty() && problem.empty());
    btnUpload_->setEnabled(controller_->cardButtonsEnabled());
    btnFormat_->setEnabled(controller_->formatEnabled());
}

}  // namespace corax::cardmate
