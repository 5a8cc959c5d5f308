/*
 * Carries out one command against one terminal on the calling worker's thread. run_terminal_action
 * builds the configurator, act picks the branch by command name, and the section workers do the
 * job, telling their progress through the Reporter. The returned Ran says only whether the command
 * was refused or acted; a failure is known by its "✗" log line. Registering needs results back
 * from two workers in turn, so it waits for each through handed_result.
 */
#include "cli/terminal_action.h"

#include <future>
#include <memory>

#include "app/reporter.h"
#include "device/device_configurator.h"
#include "hrms/hrms_client.h"
#include "text/text_forms.h"
#include "workflows/action_runner.h"
#include "workflows/section_cloud_push.h"
#include "workflows/section_device_mapping.h"
#include "workflows/section_device_readout.h"

namespace {

// Handed to the workers as a factory as well as called here; each call gives a new client that the
// caller owns.
std::unique_ptr<HrmsClient> make_client(const std::string& url, const std::string& token) {
    return std::make_unique<HrmsClient>(url, token);
}

// Runs work, which may hand one T to its sink on the output's thread (as the window's workers hand
// their results to the UI), and returns that T once handed; nullopt when work handed none.
template <typename T>
std::optional<T> handed_result(Reporter& ui, const std::function<void(std::function<void(const T&)>)>& work) {
    // Shared because both callbacks below need it and a std::function must be copyable, which a
    // promise is not.
    auto promise = std::make_shared<std::promise<std::optional<T>>>();
    auto future = promise->get_future();
    auto settled = std::make_shared<bool>(false);  // touched on the output's thread only
    work([promise, settled](const T& value) {
        // Only the first value counts: setting a promise twice throws.
        if (*settled) return;
        *settled = true;
        promise->set_value(value);
    });
    // Queued after work, so it runs behind whatever work itself posted. When work failed and
    // handed nothing, this is what ends the wait below; without it get() would block for good.
    ui.on_ui([promise, settled] {
        if (*settled) return;
        *settled = true;
        promise->set_value(std::nullopt);
    });
    // Blocks the worker until the output's thread has settled the promise, so this must not be
    // called on the output's thread.
    return future.get();
}

// The devices command: the server's registry, its records listed as section ③ shows them.
void list_server_devices(const ServerAccess& server, Reporter& ui) {
    ui.log("Fetching device list from HRMS...");
    run_action(ui, action_failures::load_devices, nullptr, [&] {
        const auto client = make_client(server.url, server.token);
        // The list shows on the output's thread, in order with the lines around it.
        SectionDeviceMapping::_do_load_devices(*client, ui, [ui](std::vector<HrmsDevice>, const QStringList& labels) {
            for (const QString& label : labels) ui.log("  " + label.toStdString());
        });
    });
}

// Logs the reason and returns the value to pass on, so a caller can refuse in one statement. The
// "✗" alone would read as a failure in account_of; the returned Ran is what tells a refusal apart.
Ran refuse(Reporter& ui, const std::string& why) {
    ui.log("✗ Refused: " + why);
    return Ran::Refused;
}

// Shared by info, which ignores the DeviceInfo because the log already shows it, and register,
// which needs it for the serial.
void read_out(DeviceConfigurator& cfg, Reporter& ui, std::function<void(const DeviceInfo&)> show) {
    ui.log("Connecting to " + cfg.ip + ":" + std::to_string(cfg.port) + " ...");
    ui.set_status("● Reading...");
    SectionDeviceReadout::_do_read_info(cfg, ui, std::move(show));
}

// Reads the terminal, fetches the server's records, matches one by number and only then registers,
// so each check that can stop the command comes before the registration. A stop on missing data
// returns Acted with the cause logged; only the serial conflict is a refusal.
Ran register_serial(const CliRequest& q, DeviceConfigurator& cfg, const ServerAccess& server, Reporter& ui) {
    const auto info = handed_result<DeviceInfo>(ui, [&](auto sink) { read_out(cfg, ui, sink); });
    if (!info) return Ran::Acted;  // the read-out logged why
    // A serial that could not be read and one that is blank are treated alike: neither can
    // identify the terminal.
    const std::string serial = info->serial_number.value.value_or("");
    if (serial.empty()) {
        ui.log("✗ Registration failed: the terminal gave no serial number to register");
        return Ran::Acted;
    }
    ui.log("Fetching device list from HRMS...");
    using Devices = std::vector<HrmsDevice>;
    const auto devices = handed_result<Devices>(ui, [&](auto sink) {
        run_action(ui, action_failures::load_devices, nullptr, [&] {
            const auto client = make_client(server.url, server.token);
            SectionDeviceMapping::_do_load_devices(*client, ui, [sink](Devices d, const QStringList&) { sink(d); });
        });
    });
    if (!devices) return Ran::Acted;
    // q.device_id must hold a value by now; the message below dereferences it.
    const auto record =
        std::find_if(devices->begin(), devices->end(), [&](const HrmsDevice& d) { return d.id_number == q.device_id; });
    if (record == devices->end()) {
        ui.log("✗ Registration failed: the server has no device record #" + std::to_string(*q.device_id));
        return Ran::Acted;
    }
    // A record with no serial, or already holding this one, goes ahead unasked. One holding "A1"
    // while the terminal reports "B2" is refused unless --yes was given.
    if (!record->serial_number.empty() && record->serial_number != serial && !q.yes)
        return refuse(ui, "HRMS device '" + record->device_name + "' already has serial '" + record->serial_number +
                              "'; add --yes to replace it with '" + serial + "'");
    ui.log("Registering serial '" + serial + "' against HRMS device #" + record->id + " (" + record->device_name +
           ")...");
    // A device name or firmware version the terminal did not give is passed as an empty string;
    // the serial was checked above.
    const SectionDeviceMapping::Registration r{server.url,
                                               server.token,
                                               *record,
                                               serial,
                                               info->device_name.value.value_or(""),
                                               info->firmware.value.value_or(""),
                                               cfg.ip};
    // The device list handed back is dropped, as nothing here displays it.
    SectionDeviceMapping::_do_register_serial(r, make_client, ui, [](Devices, const QStringList&) {});
    return Ran::Acted;
}

Ran pull(const CliRequest& q, DeviceConfigurator& cfg, const ServerAccess& server, Reporter& ui,
         const SectionPunchBackfill::PullView& view) {
    ui.log("\n=== Pull historical punches (clicked) ===");
    // Normalised before the check, so a token of nothing but spaces counts as missing, and the
    // same cleaned values go to the pull below.
    const std::string url = text::base_url(server.url);
    const std::string token = text::trimmed(server.token);
    if (url.empty() || token.empty()) {
        ui.log("  ✗ HRMS URL and Sync API Token must be set in section ①");
        return Ran::Acted;
    }
    ui.log("  Settings OK — URL: " + url);
    ui.log("  Date range: from=" + q.from.value_or("(none)") + " to=" + q.to.value_or("(none)"));
    // One bound is enough to go ahead: --from alone needs no --yes, while leaving out both does.
    if (!q.from && !q.to) {
        if (!q.yes)
            return refuse(ui,
                          "no date range — this would pull EVERY punch in the device buffer; add --from/--to, "
                          "or --yes to pull them all");
        ui.log("  (no date range — confirmed with --yes)");
    }
    ui.log("  Configurator built — device IP: " + cfg.ip);
    ui.set_status("● Connecting...");
    ui.log("  Starting background pull thread...");
    SectionPunchBackfill::_do_pull_history(cfg, {url, token}, q.from, q.to, make_client, ui, view);
    return Ran::Acted;
}

// Branches that do not return a Ran of their own end in Acted, whether or not their worker
// succeeded. The commands that reboot the terminal check --yes before anything is sent to it.
Ran act(const CliRequest& q, DeviceConfigurator& cfg, const ServerAccess& server, Reporter& ui,
        const SectionPunchBackfill::PullView& view) {
    const std::string& c = q.command;
    if (c == "devices") {
        list_server_devices(server, ui);
    } else if (c == "info") {
        read_out(cfg, ui, [](const DeviceInfo&) {});
    } else if (c == "register") {
        return register_serial(q, cfg, server, ui);
    } else if (c == "push-config") {
        if (!q.yes) return refuse(ui, "push-config reboots the terminal; add --yes to go ahead");
        // HTTPS is asked for unless --http was given; the host, port and scheme used below all
        // come from this one result.
        const auto target = SectionCloudPush::push_target(server.url, !q.http);
        ui.log("Configuring " + cfg.ip + " to push to " + target.display + " ...");
        ui.set_status("● Configuring...");
        SectionCloudPush::_do_configure(cfg, target.host, target.port, target.https, ui);
    } else if (c == "sync-time") {
        ui.log("Syncing time on " + cfg.ip + " ...");
        SectionCloudPush::_do_sync_time(cfg, ui);
    } else if (c == "fix-time") {
        if (!q.yes) return refuse(ui, "fix-time rewrites the time-zone settings and reboots the terminal; add --yes");
        ui.log("Fixing timezone on " + cfg.ip + " ...");
        ui.set_status("● Fixing timezone...");
        SectionCloudPush::_do_fix_timezone(cfg, ui);
    } else if (c == "preview" || c == "csv") {
        // Both commands share the heading and status and differ in the last call: preview only
        // shows the punches, csv also needs q.out to be set, since it is dereferenced.
        const bool preview = c == "preview";
        for (const std::string& line : SectionPunchBackfill::range_heading(
                 preview ? "Preview pull (no upload)" : "Save punches as CSV", q.from, q.to))
            ui.log(line);
        ui.set_status("● Connecting...");
        if (preview)
            SectionPunchBackfill::_do_pull_preview(cfg, q.from, q.to, ui, view);
        else
            SectionPunchBackfill::_do_save_csv(cfg, q.from, q.to, *q.out, ui, view, [](const std::string&) {});
    } else if (c == "pull") {
        return pull(q, cfg, server, ui, view);
    }
    return Ran::Acted;
}

}  // namespace

Ran run_terminal_action(const CliRequest& q, const Target& target, const ServerAccess& server, Reporter& ui,
                        const SectionPunchBackfill::PullView& view) {
    try {
        // Built inside the try, so an exception from the constructor is logged like one from a
        // worker.
        DeviceConfigurator cfg(target.ip, target.port, target.key);
        return act(q, cfg, server, ui, view);
    } catch (const std::exception& e) {
        // The workers catch their own failures; this is the last guard of the thread.
        ui.log(std::string("✗ Error: ") + e.what());
        // Acted, not Refused: the "✗" line just logged is what marks the run as failed.
        return Ran::Acted;
    }
}
