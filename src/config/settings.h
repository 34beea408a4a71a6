// Every setting the program keeps, each defined once. Keys, value types and stored forms are what
// earlier installs wrote and what installers and support scripts use: never change one in place;
// a new form gets a new key.
#pragma once

#include "config/default_urls.h"
#include "config/setting.h"

#include <array>

namespace vostrel::settings {

using Json = nlohmann::ordered_json;

// --- the pairing (AgentConfig)

// Present, even empty, as long as this PC is paired.
inline constexpr Setting<std::optional<QString>> agentId{.key = "agent_id"};
inline constexpr Setting<std::optional<QString>> agentSecret{.key = "agent_secret",
                                                             .store = SettingStore::secure};
inline constexpr Setting<QString> serverUrl{.key = "server_url"};
inline constexpr Setting<QString> pairingKey{.key = "pairing_key"};
// The key of the last pairing, kept after the pairing is forgotten to prefill the next one.
inline constexpr Setting<std::optional<QString>> lastPairingKey{.key = "last_pairing_key",
                                                                .text = TextForm::nonBlank};
inline constexpr Setting<QString> venueId{.key = "venue_id"};
inline constexpr Setting<QString> venueName{.key = "venue_name"};
inline constexpr Setting<QString> deviceName{.key = "device_name"};
inline constexpr Setting<Json> printerBindings{
    .key = "printer_bindings_v2",
    .shape = JsonShape::array,
    .decodeWarning = "Failed to decode printer bindings — resetting to empty list"};
inline constexpr Setting<QString> customerDisplayUrl{.key = "customer_display_url"};
inline constexpr Setting<QString> venueSlug{.key = "venue_slug"};
inline constexpr Setting<SecondaryDisplayMode> secondaryDisplayMode{.key = "secondary_display_mode",
                                                                    .fallback = SecondaryDisplayMode::off};
inline constexpr Setting<QStringList> secondaryImageUrls{
    .key = "secondary_image_urls", .decodeWarning = "Failed to decode string list — ignoring"};
inline constexpr Setting<QStringList> venueSecondaryImageUrls{
    .key = "venue_secondary_image_urls", .decodeWarning = "Failed to decode string list — ignoring"};
inline constexpr Setting<SecondarySlideTransition> secondarySlideTransition{
    .key = "secondary_slide_transition", .fallback = SecondarySlideTransition::fade};
inline constexpr Setting<int> secondarySlideInterval{.key = "secondary_slide_interval", .fallback = 6};
inline constexpr Setting<bool> cashierStationsEnabled{.key = "cashier_stations_enabled"};

// --- what the venue last told this PC (forgotten with the pairing)

// The venue's printer bindings as last fetched.
inline constexpr Setting<Json> venueSnapshot{.key = "venue_printer_snapshot_v1",
                                             .shape = JsonShape::array,
                                             .decodeWarning =
                                                 "Failed to decode venue snapshot — ignoring cache"};
// Printers of the venue's other devices.
inline constexpr Setting<Json> devicePrinters{.key = "venue_device_printers_v1",
                                              .shape = JsonShape::arrayOfObjects,
                                              .decodeWarning =
                                                  "Failed to decode the device printer cache — ignoring it"};
inline constexpr Setting<std::optional<Json>> printRoutingConfig{
    .key = "print_routing_config_v1",
    .shape = JsonShape::object,
    .decodeWarning = "Failed to decode the print routing cache — ignoring it"};

// --- this PC's own settings (kept when the pairing is forgotten)

inline constexpr Setting<bool> localIngestLanEnabled{.key = "local_ingest_lan_enabled"};
inline constexpr Setting<bool> kioskEnabled{.key = "kiosk_enabled"};
inline constexpr Setting<bool> cashMachineTestEnabled{.key = "cash_machine_test_enabled"};
inline constexpr Setting<bool> selfOrderKioskMode{.key = "self_order_kiosk_mode"};
inline constexpr Setting<bool> windowsKeepRunning{.key = "windows_keep_running", .fallback = true};
inline constexpr Setting<std::optional<QString>> standalonePosUrl{.key = "standalone_pos_url",
                                                                  .text = TextForm::nonBlank};
inline constexpr Setting<QString> posBaseUrl{
    .key = "pos_base_url", .fallback = kDefaultPosBaseUrl, .text = TextForm::trimmed};
inline constexpr Setting<std::optional<QString>> posVenueCode{.key = "pos_venue_code",
                                                              .text = TextForm::trimmedLowerCase};
// The cached brand record.
inline constexpr Setting<std::optional<Json>> platformBrand{
    .key = "platform_brand_v1",
    .shape = JsonShape::object,
    .decodeWarning = "Failed to decode cached brand — ignoring cache"};
// The JSON form of LanSyncConfig; it carries the LAN secrets.
inline constexpr Setting<std::optional<QString>> lanSyncConfig{.key = "lan_sync_config",
                                                               .store = SettingStore::secure};
// The JSON form of CashMachineConfig, without its password.
inline constexpr Setting<std::optional<Json>> cashMachineConfig{
    .key = "cash_machine_config_v1",
    .shape = JsonShape::object,
    .decodeWarning = "Failed to decode cash machine config — ignoring"};
inline constexpr Setting<std::optional<QString>> cashMachinePassword{.key = "cash_machine_password",
                                                                     .store = SettingStore::secure};
// The cash payment running now, written before the machine is asked to take cash and removed
// when the payment ends: found at start, it means the agent ended mid-payment.
inline constexpr Setting<std::optional<Json>> cashMachinePaymentInFlight{
    .key = "cash_machine_payment_in_flight_v1",
    .shape = JsonShape::object,
    .decodeWarning = "Failed to decode the cash payment in flight — treating it as unknown"};
inline constexpr Setting<std::optional<QString>> localIngestToken{.key = "local_ingest_token",
                                                                  .store = SettingStore::secure};

// Where the kiosk handle sits, as fractions of the screen's width and height.
inline constexpr Setting<std::optional<double>> kioskHandleX{.key = "kiosk_handle_x_fraction"};
inline constexpr Setting<std::optional<double>> kioskHandleY{.key = "kiosk_handle_y_fraction"};
// The older form of the handle's place, read while the fractions above are missing: a side of the
// screen and a height.
inline constexpr Setting<double> kioskHandleTop{.key = "kiosk_handle_top_fraction", .fallback = 0.85};
inline constexpr Setting<bool> kioskHandleOnRight{.key = "kiosk_handle_on_right"};

// --- forms of earlier installs, deleted on sight and never read

// The unattended update's record of its attempts at one build, as JSON text; it outlives restarts
// so that the next start can tell whether the install took.
inline constexpr Setting<std::optional<QString>> appAutoUpdateAttempt{.key = "app_auto_update_attempt_v1"};

// Plain copies of values that now live in the secure store.
inline constexpr Setting<std::optional<QString>> agentSecretPlainCopy{.key = "agent_secret__dev_fallback"};
inline constexpr Setting<std::optional<QString>> cashMachinePasswordPlainCopy{
    .key = "cash_machine_password__dev_fallback"};
// The single printer of the installs before printer bindings.
inline constexpr std::array<Setting<std::optional<QString>>, 5> singlePrinter{{
    {.key = "service_area_id"},
    {.key = "service_area_name"},
    {.key = "printer_ip"},
    {.key = "printer_port"},
    {.key = "paper_width"},
}};

} // namespace vostrel::settings
