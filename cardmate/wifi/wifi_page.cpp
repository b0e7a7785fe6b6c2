/*
 * The page keeps three things in step: the list box texts in fields.list, the owned networks in
 * list_ at the same positions, and current_, the network of the selected row. atabWiFiShow
 * rebuilds both lists from the logger, and lbWifiClick loads the selected network into the fields.
 * Each exit or click handler copies its field back into current_, or drops it when no network is
 * selected. updateClick validates and commits the address fields before updateWiFiInfo writes
 * every index to the logger. Adding goes through addChosen and deleting removes the same position
 * from both lists, so current_ must be re-pointed afterwards.
 */
#include "wifi/wifi_page.hpp"

#include <algorithm>
#include <iostream>

namespace corax::cardmate::wifi {

namespace {

// The title of both the OK boxes shown by info and the question box of deleteClick.
constexpr const char* kCaption = "Logger Information";

// An empty text also counts, so "" and "   " are both treated as no SSID.
bool blank(const std::string& text) { return text.find_first_not_of(" \t") == std::string::npos; }

// "192.168.1.37" -> "192.168.1.0".
std::string cutToNetwork(const std::string& address)
{
    // Keeps everything up to and including the last dot and appends "0"; a text with no dot comes
    // back unchanged.
    const auto dot = address.rfind('.');
    return dot == std::string::npos ? address : address.substr(0, dot + 1) + "0";
}

}  // namespace

std::string invalidAddressText(const std::string& field, const std::string& text)
{
    return field + " \"" + text +
           "\" is not a valid IP address: it takes four numbers from 0 to 255, such as 192.168.1.10.";
}

WifiPage::WifiPage(Context context) : context_(std::move(context)) {}

// The firmware version is asked for at each call, so show and update each use the version the
// window holds at that moment.
RecordFormat WifiPage::format() const { return formatFor(context_.firmwareVersion()); }

void WifiPage::info(const std::string& text, ui::MessageIcon icon)
{
    // One OK button, which is also the default; the answer is not used.
    context_.messages.show(
        ui::Message{kCaption, text, icon, static_cast<std::uint32_t>(ui::MessageButton::Ok), ui::MessageButton::Ok});
}

int WifiPage::entryNamed(const std::string& ssid) const
{
    // A linear, case-insensitive search, so "Office" and "OFFICE" count as the same SSID; -1 when
    // none matches.
    for (std::size_t i = 0; i < fields.list.size(); ++i) {
        if (equalIgnoringCase(fields.list[i], ssid)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void WifiPage::atabWiFiShow()
{
    // Everything is reset first, so after this the page holds only what the logger answered.
    list_.clear();
    fields.list.clear();
    fields.selected = -1;
    current_ = nullptr;

    const RecordFormat recordFormat = format();
    // Single reads index 0 only; Multi reads indexes 0 to 4.
    const int indexes = recordFormat == RecordFormat::Multi ? kMultiNetworkCount : 1;
    const std::uint16_t linkPort = context_.linkPort();
    for (int i = 0; i < indexes; ++i) {
        const auto index = static_cast<std::uint8_t>(i);
        // One buffer serves both reads: each request frame is built over the previous answer, and
        // bytes past the frame keep that answer's content.
        ReadBuffer buffer{};
        buildReadNetwork(buffer, recordFormat, index);
        const bool haveNetwork = context_.link.getWiFiSettings(buffer);
        if (haveNetwork) {
            takeAnswer(buffer, recordFormat, networkImage_);
        }
        buildReadExtra(buffer, recordFormat, index);
        const bool haveExtra = context_.link.getWiFiSettings(buffer);
        if (haveExtra) {
            takeAnswer(buffer, recordFormat, extraImage_);
        }
        // Both halves of this index, or it is left out: a network half that
        // did not come would leave the previous index's image in the buffer.
        if (!haveNetwork || !haveExtra) {
            continue;
        }
        // Networks with a blank SSID are dropped, so list positions need not match logger indexes.
        // For example, a blank index 1 puts logger index 2 at position 1, and updateWiFiInfo then
        // writes it back at index 1.
        auto network = fromImages(networkImage_, extraImage_, linkPort);
        if (!blank(network->ssid)) {
            fields.list.push_back(network->ssid);
            list_.add(std::move(network));
        }
    }
    fields.port = std::to_string(linkPort);
    // current_ is still null here, so this only applies the addressing state of the current radio
    // button.
    rbDHCPClick();
    // selected is still -1 from the reset, so whenever a network was read, the first row is
    // selected and loaded.
    if (fields.selected < 0 && !fields.list.empty()) {
        fields.selected = 0;
        lbWifiClick();
    }
    if (fields.list.empty()) {
        setNetworkFieldsEnabled(false);
    }
}

void WifiPage::applyAddressing()
{
    // DHCP disables the four address fields and the clone button and empties them. Static
    // addressing reloads them from current_, which replaces any text typed but not yet committed
    // by edtWiFiServerIPExit.
    if (fields.dhcp) {
        fields.staticEnabled = false;
        fields.ip.clear();
        fields.mask.clear();
        fields.gateway.clear();
        fields.dns.clear();
        fields.cloneEnabled = false;
    } else {
        fields.staticEnabled = true;
        if (current_ != nullptr) {
            fields.ip = current_->ip.text();
            fields.mask = current_->mask.text();
            fields.gateway = current_->gateway.text();
            fields.dns = current_->dns.text();
        }
        fields.cloneEnabled = true;
    }
}

void WifiPage::lbWifiClick()
{
    // An index outside the list gives null, and then the fields keep what they show.
    current_ = list_.item(fields.selected);
    if (current_ == nullptr) {
        return;
    }
    const TWifiConfig& n = *current_;
    fields.ssid = n.ssid;
    fields.psk = n.psk;
    fields.security = n.security;
    // fields.dhcp is set before applyAddressing because applyAddressing reads it.
    fields.dhcp = n.dhcp;
    applyAddressing();
    fields.serverIp = n.server.text();
    // The stored port is replaced by the link port each time a network is shown, so a port read
    // from the logger's image is never displayed.
    current_->portText = std::to_string(context_.linkPort());
    fields.port = n.portText;
    fields.proxy = n.proxyEnabled;
    fields.proxyFieldsEnabled = n.proxyEnabled;
    // Proxy and EAP fields are shown empty when their feature is off; the values stored in the
    // network stay.
    fields.proxyIp = n.proxyEnabled ? n.proxy.text() : std::string{};
    fields.proxyPort = n.proxyEnabled ? std::to_string(n.proxyPort) : std::string{};
    fields.eapType = n.eapType;
    fields.eapFieldsEnabled = n.eapType != 0;
    fields.eapUserName = n.eapType != 0 ? n.eapUserName : std::string{};
    fields.eapPassword = n.eapType != 0 ? n.eapPassword : std::string{};
}

void WifiPage::edtSSIDExit()
{
    const int same = entryNamed(fields.ssid);
    // No other row has the name, or the match is the row itself (a change of case only): the row
    // and the network are renamed.
    if (same < 0 || same == fields.selected) {
        if (fields.selected >= 0 && fields.selected < static_cast<int>(fields.list.size())) {
            fields.list[static_cast<std::size_t>(fields.selected)] = fields.ssid;
        }
        if (current_ != nullptr) {
            current_->ssid = fields.ssid;
        }
        return;
    }
    // On a duplicate, neither the row nor the network changes; the field still holds the refused
    // text.
    info(kDuplicateSsid + fields.ssid, ui::MessageIcon::Information);
    if (fields.networkEnabled) {
        fields.focus = WifiFields::Focus::Ssid;
    }
}

void WifiPage::edtPSKExit()
{
    // With no network selected, the typed value is dropped; the same holds for cboSecurityExit.
    if (current_ != nullptr) {
        current_->psk = fields.psk;
    }
}

void WifiPage::cboSecurityExit()
{
    if (current_ != nullptr) {
        current_->security = fields.security;
    }
}

void WifiPage::rbDHCPClick()
{
    if (current_ != nullptr) {
        // Stores the choice before applyAddressing, so switching to static reloads the addresses
        // stored for that network.
        current_->dhcp = fields.dhcp;
    }
    applyAddressing();
}

bool WifiPage::checkAddress(const char* field, const std::string& text, WifiFields::Focus focus)
{
    if (isAddressText(text)) {
        return true;
    }
    std::string shown;
    for (char c : text) {
        if (c != ' ') {
            shown += c;
        }
    }
    info(invalidAddressText(field, shown), ui::MessageIcon::Warning);
    // Sends the person back to the field at fault; false stops the caller from storing anything.
    fields.focus = focus;
    return false;
}

bool WifiPage::edtWiFiServerIPExit()
{
    if (current_ == nullptr) {
        return true;
    }
    // A value that is not an address is refused, not bent into one
    // ("300.1.1.1" would otherwise be stored as 44.1.1.1).
    using F = WifiFields::Focus;
    // The || chain stops at the first refused field, so only one message and one focus change
    // happen. The four static fields are checked only without DHCP.
    if (!checkAddress("Server IP", fields.serverIp, F::ServerIp) ||
        (!fields.dhcp &&
         (!checkAddress("IP Address", fields.ip, F::Ip) || !checkAddress("Subnet mask", fields.mask, F::Mask) ||
          !checkAddress("Default gateway", fields.gateway, F::Gateway) || !checkAddress("DNS", fields.dns, F::Dns)))) {
        return false;
    }
    // Storing starts only after every check has passed, so a refusal leaves the network unchanged.
    current_->server.set(fields.serverIp);
    // The port is the link port whatever is typed into its field.
    current_->portText = std::to_string(context_.linkPort());
    fields.port = current_->portText;
    if (!fields.dhcp) {
        current_->ip.set(fields.ip);
        current_->mask.set(fields.mask);
        current_->gateway.set(fields.gateway);
        current_->dns.set(fields.dns);
    }
    return true;
}

void WifiPage::chkProxyClick()
{
    // Only the flag is stored here; edt802XUserNameExit stores the proxy address and port.
    fields.proxyFieldsEnabled = fields.proxy;
    if (current_ != nullptr) {
        current_->proxyEnabled = fields.proxy;
    }
}

void WifiPage::cbo802XSecurityChange()
{
    // Index 0 is "None" in kEapNames; any other type enables the user name and password.
    fields.eapFieldsEnabled = fields.eapType != 0;
    if (current_ != nullptr) {
        current_->eapType = fields.eapType;
    }
}

bool WifiPage::edt802XUserNameExit()
{
    if (current_ == nullptr) {
        return true;
    }
    // The proxy address is checked and stored even when the proxy is unchecked; an empty field
    // passes.
    if (!checkAddress("Proxy IP", fields.proxyIp, WifiFields::Focus::ProxyIp)) {
        return false;
    }
    current_->eapUserName = fields.eapUserName;
    current_->eapPassword = fields.eapPassword;
    current_->proxy.set(fields.proxyIp);
    // Any non-digit text counts as 0; for example "8080" gives 8080 and "80a" gives 0.
    current_->proxyPort = static_cast<int>(decimalOrZero(fields.proxyPort));
    return true;
}

void WifiPage::setNetworkFieldsEnabled(bool on)
{
    fields.networkEnabled = on;
    fields.proxyGroupEnabled = on;
    fields.eapGroupEnabled = on;
    // When turned on, the enabled states are derived again through the handlers, which also write
    // fields.dhcp and fields.eapType into current_ if one is set.
    if (on) {
        rbDHCPClick();
        cbo802XSecurityChange();
        return;
    }
    // When turned off, only texts are cleared; the list, the selection, the security index and the
    // check boxes stay.
    fields.staticEnabled = false;
    for (std::string* text :
         {&fields.ip, &fields.mask, &fields.gateway, &fields.dns, &fields.serverIp, &fields.port, &fields.psk,
          &fields.ssid, &fields.eapUserName, &fields.eapPassword, &fields.proxyIp, &fields.proxyPort}) {
        text->clear();
    }
}

bool WifiPage::addWiFiClick()
{
    // More than four rows means five networks, the count of the Multi format, are already listed.
    if (fields.list.size() > 4) {
        info(kMaxNetworks, ui::MessageIcon::Information);
        return false;
    }
    return true;
}

void WifiPage::addChosen(const ChosenNetwork& chosen)
{
    // A network without a name could not be told apart on the logger, and
    // the logger's list leaves it out when read back.
    if (blank(chosen.ssid)) {
        info(kBlankSsid, ui::MessageIcon::Information);
        return;
    }
    if (entryNamed(chosen.ssid) >= 0) {
        info(kDuplicateSsid + chosen.ssid, ui::MessageIcon::Information);
        return;
    }
    auto network = std::make_unique<TWifiConfig>(context_.linkPort());
    // The SSID and PSK are cut to 32 characters; the new network keeps the other defaults of
    // TWifiConfig (DHCP, the link port).
    network->ssid = chosen.ssid.substr(0, kTextLength);
    network->psk = chosen.psk.substr(0, kTextLength);
    network->security = chosen.security;
    fields.list.push_back(network->ssid);
    list_.add(std::move(network));
    // The new row is appended and selected, then loaded into the fields by lbWifiClick.
    fields.selected = static_cast<int>(fields.list.size()) - 1;
    setNetworkFieldsEnabled(true);
    lbWifiClick();
}

void WifiPage::manuallyAddWiFiClick()
{
    if (const auto chosen = context_.chooser.chooseManual()) {
        addChosen(*chosen);
    }
}

void WifiPage::scanWiFiClick()
{
    // On failure, the problem goes to the status line and to stderr, and no chooser opens.
    const auto seen = context_.pc.scan(context_.scanWait);
    if (!seen) {
        fields.status = context_.pc.problem();
        std::cerr << "cardmate: WiFi scan: " << fields.status << '\n';
        return;
    }
    std::vector<ScanRow> rows;
    for (const AccessPoint& ap : *seen) {
        // One row per exact, case-sensitive SSID: the access point met first in the scan's order
        // gives the signal and security; later ones are skipped.
        const bool placed =
            std::any_of(rows.begin(), rows.end(), [&](const ScanRow& row) { return row.ssid == ap.ssid; });
        if (!placed) {
            rows.push_back(ScanRow{ap.ssid, std::to_string(ap.strength) + "%", securityName(ap)});
        }
    }
    if (const auto chosen = context_.chooser.chooseFromScan(rows)) {
        addChosen(*chosen);
    }
    // Runs after Cancel too, so the fields are enabled whenever any network is listed.
    if (!fields.list.empty()) {
        setNetworkFieldsEnabled(true);
    }
}

void WifiPage::deleteClick()
{
    if (fields.selected < 0 || fields.selected >= static_cast<int>(fields.list.size())) {
        return;
    }
    const auto answer =
        context_.messages.show(ui::Message{kCaption, kDeleteQuestion, ui::MessageIcon::Question,
                                           ui::MessageButton::Yes | ui::MessageButton::No, ui::MessageButton::No});
    if (answer != ui::MessageButton::Yes) {
        return;
    }
    // The same position is removed from both lists. current_ is cleared because deleteAt may have
    // destroyed the network it pointed at.
    list_.deleteAt(fields.selected);
    fields.list.erase(fields.list.begin() + fields.selected);
    current_ = nullptr;
    if (!fields.list.empty()) {
        // Afterwards the last row is selected, not the deleted row's neighbour.
        fields.selected = static_cast<int>(fields.list.size()) - 1;
        lbWifiClick();
    } else {
        fields.selected = -1;
        setNetworkFieldsEnabled(false);
    }
}

bool WifiPage::updateClick()
{
    // Short-circuit: when the server or address check fails, the EAP and proxy values are not
    // committed either.
    if (!edtWiFiServerIPExit() || !edt802XUserNameExit()) {
        return false;
    }
    if (fields.selected < 0 && !fields.list.empty()) {
        fields.selected = 0;
    }
    return true;
}

void WifiPage::updateWiFiInfo()
{
    // Used for indexes past the list: an empty SSID and the link port. Networks deleted on the
    // page are therefore overwritten on the logger, and reading back drops them as blank.
    const TWifiConfig blankNetwork(context_.linkPort());
    WriteBuffer frame{};
    const RecordFormat recordFormat = format();
    const int indexes = recordFormat == RecordFormat::Multi ? kMultiNetworkCount : 1;
    bool allAccepted = true;
    for (int i = 0; i < indexes; ++i) {
        // With two networks in Multi format, indexes 0 and 1 come from the list and 2 to 4 are
        // blank; Single writes only the first network.
        const TWifiConfig* network = i < static_cast<int>(fields.list.size()) ? list_.item(i) : nullptr;
        toImages(network != nullptr ? *network : blankNetwork, networkImage_, extraImage_);
        const auto index = static_cast<std::uint8_t>(i);
        buildWriteNetwork(frame, recordFormat, index, networkImage_);
        // The send comes first in the &&, so every frame is sent even after one has been refused.
        allAccepted = context_.link.sendWiFiSettings(frame) && allAccepted;
        buildWriteExtra(frame, recordFormat, index, extraImage_);
        allAccepted = context_.link.sendWiFiSettings(frame) && allAccepted;
    }
    // Every frame counts: a network the logger did not take is not "completed".
    if (allAccepted) {
        info(kUpdateCompleted, ui::MessageIcon::Information);
    } else {
        info(kUpdateFailed, ui::MessageIcon::Error);
        // After a failure, the logger is read again, so the page shows what the logger now holds.
        atabWiFiShow();
    }
}

void WifiPage::clonePcClick()
{
    // Cloning applies only to static addressing, where the address fields are enabled.
    if (fields.dhcp) {
        return;
    }
    const auto devices = context_.pc.ipv4();
    if (!devices) {
        fields.status = context_.pc.problem();
        std::cerr << "cardmate: PC settings: " << fields.status << '\n';
        return;
    }
    // All four values from one device: mixing devices gives a gateway the
    // address cannot reach.
    const Ipv4Settings* device = cloneSource(*devices);
    if (device == nullptr) {
        fields.status = kNothingToClone;
        info(kNothingToClone, ui::MessageIcon::Information);
        return;
    }
    // The PC's address is cut to ".0", and the warning below asks for a last number of the
    // person's own. Only fields change; nothing is stored until edtWiFiServerIPExit.
    fields.ip = cutToNetwork(device->address);
    fields.mask = device->mask;
    fields.dns = device->dns;
    fields.gateway = device->gateway;
    fields.status = "Settings taken from " + (device->device.empty() ? std::string("the PC") : device->device) +
                    (device->wifi ? ", the active WiFi connection." : ", the connection with the default gateway.");
    fields.focus = WifiFields::Focus::IpLastCharacter;
    info(kChangeLastDigit, ui::MessageIcon::Warning);
}

}  // namespace corax::cardmate::wifi
