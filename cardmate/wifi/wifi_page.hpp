// The "WiFi Settings" page without a toolkit: what its controls show
// (WifiFields), and its handlers, which read and write the fields, the
// network list and the logger. The window copies its controls into `fields`
// before a handler and shows `fields` after it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/message_box.hpp"
#include "wifi/pc_networks.hpp"
#include "wifi/wifi_config.hpp"

namespace corax::cardmate::wifi {

// The two calls into devhub the page makes.
class WifiLink {
public:
    virtual ~WifiLink() = default;
    // A read frame in, the logger's answer back in the same buffer.
    virtual bool getWiFiSettings(ReadBuffer& buffer) = 0;
    // True when the logger accepted the write frame.
    virtual bool sendWiFiSettings(const WriteBuffer& buffer) = 0;
};

// One row of the chooser's grid.
struct ScanRow {
    std::string ssid;
    std::string signal;    // "73%"
    std::string security;  // a name of securityName()
};

// What the chooser hands back on OK.
struct ChosenNetwork {
    std::string ssid;
    std::string psk;
    int security = 0;
};

// The network chooser ("Wi-Fi networks").
class NetworkChooser {
public:
    virtual ~NetworkChooser() = default;
    // SSID, PSK and security typed in; nullopt on Cancel.
    virtual std::optional<ChosenNetwork> chooseManual() = 0;
    // A row of the scan chosen (its SSID, empty when none) with PSK and
    // security; nullopt on Cancel.
    virtual std::optional<ChosenNetwork> chooseFromScan(const std::vector<ScanRow>& rows) = 0;
};

// The controls of the page as values.
struct WifiFields {
    std::vector<std::string> list;  // lbWifi
    int selected = -1;
    std::string ssid, psk;
    int security = 0;
    std::string serverIp, port;
    bool dhcp = true;  // rbDHCP checked (else rbNoDHCP)
    std::string ip, mask, gateway, dns;
    bool proxy = false;
    std::string proxyIp, proxyPort;
    int eapType = 0;
    std::string eapUserName, eapPassword;

    // SSID, PSK, Security, Server IP, Port and the two addressing buttons.
    bool networkEnabled = true;
    bool staticEnabled = false;  // the four address fields and their labels
    bool cloneEnabled = false;
    bool proxyGroupEnabled = true;
    bool proxyFieldsEnabled = false;
    bool eapGroupEnabled = true;
    bool eapFieldsEnabled = false;

    // The field a handler sends the person back to.
    enum class Focus { None, Ssid, IpLastCharacter, ServerIp, Ip, Mask, Gateway, Dns, ProxyIp };
    Focus focus = Focus::None;  // set by a handler, taken by the window
    std::string status;         // the page's status line
};

inline constexpr const char* kMaxNetworks = "The maximum number of Wi-Fi networks is 5";
inline constexpr const char* kDuplicateSsid = "You have already added a wifi with SSID ";
inline constexpr const char* kDeleteQuestion = "Are you sure you want to delete the selected Wi-Fi?";
inline constexpr const char* kUpdateCompleted = "Updating WiFi Settings completed !";
inline constexpr const char* kUpdateFailed = "Updating WiFi Settings failed !";
inline constexpr const char* kChangeLastDigit = "Please change the last digit of the IP address!";
inline constexpr const char* kBlankSsid =
    "Please enter the network's name (SSID): a network without one cannot be added.";
inline constexpr const char* kNothingToClone =
    "The PC has no active WiFi connection and no connection with a default gateway: there are no settings to clone.";

// " is not a valid IP address ..." after the field's name and text.
std::string invalidAddressText(const std::string& field, const std::string& text);

class WifiPage {
public:
    struct Context {
        WifiLink& link;
        PcNetworks& pc;
        NetworkChooser& chooser;
        ui::MessageBox& messages;
        std::function<int()> firmwareVersion;     // the window's firmware version number
        std::function<std::uint16_t()> linkPort;  // the LiveSpool link port
        PcNetworks::ScanWait scanWait;            // the pause after each device's scan request
    };
    explicit WifiPage(Context context);

    WifiFields fields;

    const TWifiConfigList& networks() const { return list_; }
    TWifiConfig* current() const { return current_; }

    // Handlers, named after what they are bound to.
    void atabWiFiShow();  // the page shown: read the networks from the logger
    void lbWifiClick();
    void edtSSIDExit();
    void edtPSKExit();
    void cboSecurityExit();
    void rbDHCPClick();
    // False (nothing stored, the field to fix focused) when an address
    // field holds no valid address.
    bool edtWiFiServerIPExit();
    void chkProxyClick();
    void cbo802XSecurityChange();
    bool edt802XUserNameExit();
    // "Add Wi-Fi": true when the add menu may open.
    bool addWiFiClick();
    void scanWiFiClick();
    void manuallyAddWiFiClick();
    void deleteClick();
    // Either "Update": commits the address fields; the window then queues
    // "Update WiFi Info", which runs updateWiFiInfo().
    // False when an address field is refused: nothing is to be queued.
    bool updateClick();
    void updateWiFiInfo();
    void clonePcClick();

    // On: the network fields usable, with the addressing and EAP states
    // applied. Off: disabled and cleared.
    void setNetworkFieldsEnabled(bool on);

private:
    RecordFormat format() const;
    void info(const std::string& text, ui::MessageIcon icon);
    int entryNamed(const std::string& ssid) const;
    void addChosen(const ChosenNetwork& chosen);
    void applyAddressing();
    bool checkAddress(const char* field, const std::string& text, WifiFields::Focus focus);

    Context context_;
    TWifiConfigList list_;
    TWifiConfig* current_ = nullptr;
    ImageBuffer networkImage_{};
    ImageBuffer extraImage_{};
};

}  // namespace corax::cardmate::wifi
