/*
 * Builds the "Wi-Fi networks" dialog and the chooser that shows it modally. In Scan mode the grid
 * lists a scan's rows, and moving the current row copies that row's SSID and security into the
 * fields. In Manual mode the grid is hidden and the SSID is typed. Once the dialog is accepted,
 * chosen() reads the fields; in Scan mode it takes the SSID from the selected grid row instead of
 * the hidden edit. QtNetworkChooser builds a fresh dialog for each request and returns nothing
 * when it is cancelled.
 */
#include "ui/wifi_chooser.hpp"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

#include "theme/theme.hpp"

namespace corax::cardmate {

TFormWiFi::TFormWiFi(Mode mode, const std::vector<wifi::ScanRow>& rows, QWidget* parent) : QDialog(parent), mode_(mode)
{
    setObjectName(QStringLiteral("FormWiFi"));
    setWindowTitle(QStringLiteral("Wi-Fi networks"));

    auto* panel = new QGroupBox(QStringLiteral("Select Wi-Fi network"), this);
    panel->setObjectName(QStringLiteral("pnlWiFi"));
    // Column 0 holds only an icon, and columns 1 to 3 hold SSID, signal and security.
    // gridWiFiSelectCell and chosen() read these columns by number, so the order must stay.
    grid_ = new QTableWidget(static_cast<int>(rows.size()), 4, panel);
    grid_->setObjectName(QStringLiteral("GridWiFi"));
    grid_->setHorizontalHeaderLabels(
        {QString(), QStringLiteral("SSID"), QStringLiteral("Signal"), QStringLiteral("Security")});
    grid_->verticalHeader()->hide();
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_->setSelectionMode(QAbstractItemView::SingleSelection);
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    const int widths[] = {20, 228, 64, 92};
    for (int c = 0; c < 4; ++c) {
        grid_->setColumnWidth(c, widths[c]);
    }
    const QIcon icon = style()->standardIcon(QStyle::SP_DriveNetIcon);
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const auto& row = rows[static_cast<std::size_t>(r)];
        grid_->setItem(r, 0, new QTableWidgetItem(icon, QString()));
        grid_->setItem(r, 1, new QTableWidgetItem(QString::fromStdString(row.ssid)));
        grid_->setItem(r, 2, new QTableWidgetItem(QString::fromStdString(row.signal)));
        grid_->setItem(r, 3, new QTableWidgetItem(QString::fromStdString(row.security)));
    }
    grid_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The minimum width is the four column widths (404) plus both frame edges, a vertical scroll
    // bar's width and 2 spare pixels. All columns therefore fit, and the horizontal bar can stay
    // off.
    grid_->setMinimumWidth(20 + 228 + 64 + 92 + 2 * grid_->frameWidth() +
                           grid_->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 2);

    ssid_ = new QLineEdit(panel);
    ssid_->setObjectName(QStringLiteral("edtSSID"));
    ssid_->setMaxLength(static_cast<int>(wifi::kTextLength));
    psk_ = new QLineEdit(panel);
    psk_->setObjectName(QStringLiteral("edtPSK"));
    psk_->setMaxLength(static_cast<int>(wifi::kTextLength));
    psk_->setEchoMode(QLineEdit::Password);
    security_ = new QComboBox(panel);
    security_->setObjectName(QStringLiteral("cboSecurity"));
    // Combo positions follow wifi::kSecurityNames, so the indices from securityIndexForName and
    // the one chosen() returns refer to that list.
    for (const char* name : wifi::kSecurityNames) {
        security_->addItem(QString::fromLatin1(name));
    }

    auto* fields = new QFormLayout;
    fields->addRow(QStringLiteral("SSID"), ssid_);
    fields->addRow(QStringLiteral("PSK"), psk_);
    fields->addRow(QStringLiteral("Security"), security_);
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->addWidget(grid_);
    panelLayout->addLayout(fields);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("btnOK"));
    ok->setDefault(true);
    QPushButton* cancel = buttons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(panel);
    layout->addWidget(buttons);
    // With SetFixedSize the dialog takes its layout's size hint, so hiding the grid shrinks the
    // window instead of leaving empty space.
    layout->setSizeConstraint(QLayout::SetFixedSize);  // a fixed border

    if (mode == Mode::Manual) {
        // The window shrinks by the grid: the layout closes the gap.
        grid_->hide();
        fields->setRowVisible(ssid_, true);
    } else {
        fields->setRowVisible(ssid_, false);
        // currentCellChanged passes the new row first; the lambda takes only that argument and
        // ignores the columns.
        connect(grid_, &QTableWidget::currentCellChanged, this, [this](int row) { gridWiFiSelectCell(row); });
        if (!rows.empty()) {
            ssid_->setText(QString::fromStdString(rows.front().ssid));
            grid_->selectRow(0);
        }
        // Security follows the first row's name when there is one, matching the row selected
        // above.
        security_->setCurrentIndex(wifi::securityIndexForName(rows.empty() ? "" : rows.front().security));
    }
    theme::applyStyle(this);
}

void TFormWiFi::gridWiFiSelectCell(int row)
{
    // currentCellChanged can report -1 when no cell is current; the bounds check keeps item() from
    // returning null here.
    if (row < 0 || row >= grid_->rowCount()) {
        return;
    }
    ssid_->setText(grid_->item(row, 1)->text());
    security_->setCurrentIndex(wifi::securityIndexForName(grid_->item(row, 3)->text().toStdString()));
}

wifi::ChosenNetwork TFormWiFi::chosen() const
{
    // PSK and security always come from the edit and the combo, in either mode.
    wifi::ChosenNetwork out{ssid_->text().toStdString(), psk_->text().toStdString(), security_->currentIndex()};
    if (mode_ == Mode::Scan) {
        // In Scan mode the SSID is the text of the first selected range's top row whose SSID cell
        // is non-empty. When no row is selected, the SSID stays empty.
        out.ssid.clear();
        for (const auto& range : grid_->selectedRanges()) {
            const auto* item = grid_->item(range.topRow(), 1);
            if (item != nullptr && !item->text().isEmpty()) {
                out.ssid = item->text().toStdString();
                break;
            }
        }
    }
    return out;
}

std::optional<wifi::ChosenNetwork> QtNetworkChooser::chooseManual()
{
    TFormWiFi form(TFormWiFi::Mode::Manual, {}, parent_);
    if (form.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return form.chosen();
}

std::optional<wifi::ChosenNetwork> QtNetworkChooser::chooseFromScan(const std::vector<wifi::ScanRow>& rows)
{
    TFormWiFi form(TFormWiFi::Mode::Scan, rows, parent_);
    // The hourglass of the scan gives way to the normal cursor while choosing.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    const bool ok = form.exec() == QDialog::Accepted;
    QApplication::restoreOverrideCursor();
    if (!ok) {
        return std::nullopt;
    }
    return form.chosen();
}

}  // namespace corax::cardmate
