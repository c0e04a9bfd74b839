// BlueZ inquiry over D-Bus (sd-bus): the org.bluez.Device1 objects of the object manager.
// The cached pass lists the paired devices; the fresh pass first runs a short discovery
// on every adapter and then lists every named device.
#include "linux/BtInquiryBlueZ.h"

#include "linux/BtAddress.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace tavro::platform {
namespace {

constexpr const char* kBlueZService = "org.bluez";
constexpr const char* kDeviceInterface = "org.bluez.Device1";
constexpr const char* kAdapterInterface = "org.bluez.Adapter1";
// How soon a cancel is seen while the bus is still coming up.
constexpr std::chrono::microseconds kCancelStep{100000};

// A flush waits for the bus to come up first, so a bus that never became ready is closed without
// flushing. That avoids a wait of up to 90 s inside the destructor.
struct BusDeleter {
    void operator()(sd_bus* p) const
    {
        // A flush first waits for the bus to come up, with sd-bus's own 90 s bound.
        if (sd_bus_is_ready(p) > 0)
            sd_bus_flush_close_unref(p);
        else
            sd_bus_close_unref(p);
    }
};
struct MessageDeleter {
    void operator()(sd_bus_message* p) const { sd_bus_message_unref(p); }
};
using BusPtr = std::unique_ptr<sd_bus, BusDeleter>;
using MessagePtr = std::unique_ptr<sd_bus_message, MessageDeleter>;

// Frees whatever error text sd-bus stored. Each call uses its own instance, so nothing from one
// call carries into the next.
class BusError {
public:
    BusError() = default;
    ~BusError() { sd_bus_error_free(&m_error); }
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    sd_bus_error* get() { return &m_error; }

private:
    sd_bus_error m_error = SD_BUS_ERROR_NULL;
};

// bHasName is set only when the Name property was present. bPaired stays false when Paired is
// absent.
struct DeviceProps {
    std::string strName;
    std::string strAddress;
    bool bPaired = false;
    bool bHasName = false;
};

// Reads an a{sv} of org.bluez.Device1; the message is positioned at the array.
int ReadDeviceProps(sd_bus_message* m, DeviceProps& props)
{
    // Returns a negative sd-bus error or the result of the final exit; on success the message sits
    // just after the array. A Name, Address or Paired variant that does not hold the expected type
    // makes the read fail, and that error ends the whole listing.
    int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}");
    if (r < 0)
        return r;
    while ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv")) > 0) {
        const char* szKey = nullptr;
        if ((r = sd_bus_message_read(m, "s", &szKey)) < 0)
            return r;
        if (std::strcmp(szKey, "Name") == 0 || std::strcmp(szKey, "Address") == 0) {
            const char* szValue = nullptr;
            if ((r = sd_bus_message_read(m, "v", "s", &szValue)) < 0)
                return r;
            // Only "Name" and "Address" reach this point, so the first letter is enough to tell
            // them apart.
            if (szKey[0] == 'N') {
                props.strName = szValue;
                props.bHasName = true;
            } else {
                props.strAddress = szValue;
            }
        } else if (std::strcmp(szKey, "Paired") == 0) {
            int b = 0;
            if ((r = sd_bus_message_read(m, "v", "b", &b)) < 0)
                return r;
            props.bPaired = b != 0;
        } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
            return r;
        }
        if ((r = sd_bus_message_exit_container(m)) < 0)
            return r;
    }
    // The loop ends with 0 at the end of the array, or with a negative error.
    if (r < 0)
        return r;
    return sd_bus_message_exit_container(m);
}

class CBtInquiryBlueZ final : public CBtInquiry {
public:
    CBtInquiryBlueZ(std::string strBusAddress, std::chrono::milliseconds discoveryTime)
        : m_strBusAddress(std::move(strBusAddress)), m_discoveryTime(discoveryTime)
    {
    }

    BtInquiryResult Lookup(BtInquiryPass ePass, std::vector<BtFoundDevice>& out) override
    {
        // out is cleared first, so every return other than Ok leaves it empty.
        out.clear();
        if (IsCancelled())
            return BtInquiryResult::Cancelled;
        BusPtr bus = OpenBus();
        // A failure to open after a cancel is reported as Cancelled, since the cancel may be what
        // ended the ready wait.
        if (!bus)
            return IsCancelled() ? BtInquiryResult::Cancelled : BtInquiryResult::BusError;
        std::vector<std::string> adapters;
        std::vector<DeviceProps> devices;
        BtInquiryResult eResult = ListObjects(bus.get(), adapters, devices);
        if (IsCancelled())
            return BtInquiryResult::Cancelled;
        if (eResult != BtInquiryResult::Ok)
            return eResult;
        if (adapters.empty())
            return BtInquiryResult::NoAdapter;

        if (ePass == BtInquiryPass::Fresh) {
            // Every adapter inquires: the object manager lists them in no fixed order, and the
            // first one listed may be the one that cannot see the gamepad.
            for (const std::string& strAdapter : adapters) {
                if (IsCancelled())
                    break;
                // The result is ignored: an adapter that refuses still leaves the wait and the
                // listing below to run.
                BusError error;
                // A discovery already running (started by someone else) serves as well.
                sd_bus_call_method(bus.get(), kBlueZService, strAdapter.c_str(), kAdapterInterface, "StartDiscovery",
                                   error.get(), nullptr, "");
            }
            {
                // The predicate is checked before blocking, and Cancel sets the flag under this
                // mutex. A cancel that arrives just before the wait, or during it, therefore ends
                // the wait at once instead of after the full discovery time.
                std::unique_lock<std::mutex> lock(m_clsCancelMutex);
                m_cvCancel.wait_for(lock, m_discoveryTime, [this] { return m_bCancelled.load(); });
            }
            // Not waited for: the inquiry ends the same either way, also when the session closes,
            // and a stuck bluetoothd would hold a close here once more per adapter.
            for (const std::string& strAdapter : adapters)
                SendWithoutReply(bus.get(), strAdapter, "StopDiscovery");
            if (IsCancelled())
                return BtInquiryResult::Cancelled;
            // The objects are listed again so that the devices found during discovery, and their
            // names, are included.
            adapters.clear();
            devices.clear();
            eResult = ListObjects(bus.get(), adapters, devices);
            if (eResult != BtInquiryResult::Ok)
                return eResult;
        }

        for (const DeviceProps& props : devices) {
            // Devices without a name are dropped in both passes. The cached pass also drops
            // unpaired devices.
            if (!props.bHasName || props.strName.empty())
                continue;
            if (ePass == BtInquiryPass::Cached && !props.bPaired)
                continue;
            BtFoundDevice device;
            // Only the 17-character colon form is accepted here, even though BtAddressFromString
            // would also accept 12 bare digits.
            if (props.strAddress.size() != 17 || !BtAddressFromString(props.strAddress, device.ullAddress))
                continue;
            device.wstrName = BtNameFromUtf8(props.strName);
            out.push_back(std::move(device));
        }
        return BtInquiryResult::Ok;
    }

    // The flag is only ever set to true and is never cleared, so once cancelled, every later
    // Lookup returns Cancelled.
    void Cancel() override
    {
        {
            std::lock_guard<std::mutex> lock(m_clsCancelMutex);
            m_bCancelled.store(true);
        }
        m_cvCancel.notify_all();
    }

private:
    bool IsCancelled() const { return m_bCancelled.load(); }

    // An empty address opens the system bus. Any other address builds a client bus for that
    // address. Either way every method call is bounded by kBtBusCallTimeout, and the bus is
    // returned only once it is ready.
    BusPtr OpenBus()
    {
        sd_bus* raw = nullptr;
        BusPtr bus;
        if (m_strBusAddress.empty()) {
            if (sd_bus_open_system(&raw) < 0)
                return nullptr;
            bus.reset(raw);
        } else {
            if (sd_bus_new(&raw) < 0)
                return nullptr;
            bus.reset(raw);
            if (sd_bus_set_address(bus.get(), m_strBusAddress.c_str()) < 0 || sd_bus_set_bus_client(bus.get(), 1) < 0 ||
                sd_bus_start(bus.get()) < 0)
                return nullptr;
        }
        // 2000 ms becomes 2,000,000 µs, the unit sd-bus takes.
        const auto usTimeout = std::chrono::duration_cast<std::chrono::microseconds>(kBtBusCallTimeout);
        if (sd_bus_set_method_call_timeout(bus.get(), static_cast<uint64_t>(usTimeout.count())) < 0)
            return nullptr;
        if (!WaitReady(bus.get()))
            return nullptr;
        return bus;
    }

    // The first call would wait for the bus's authentication and greeting with sd-bus's own
    // 90 s bound: a bus that accepts and never answers (a stopped dbus-daemon) gets the same
    // bound as a call, and a cancel ends the wait at its next step.
    bool WaitReady(sd_bus* bus) const
    {
        const auto deadline = std::chrono::steady_clock::now() + kBtBusCallTimeout;
        for (;;) {
            int r = sd_bus_is_ready(bus);
            if (r != 0)
                return r > 0;
            if (IsCancelled())
                return false;
            // A positive result means sd-bus did some work, so readiness is checked again without
            // waiting.
            r = sd_bus_process(bus, nullptr);
            if (r < 0)
                return false;
            if (r > 0)
                continue;
            // Rounding up means any time left, however small, yields at least 1 µs rather than 0.
            // With 2 s left, each wait lasts at most 100 ms, so the loop checks for a cancel
            // roughly 20 times before the deadline.
            const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            const auto step = std::min<std::chrono::microseconds>(left, kCancelStep);
            if (sd_bus_wait(bus, static_cast<uint64_t>(step.count())) < 0)
                return false;
        }
    }

    // The message is marked as expecting no reply, so the send returns without waiting for
    // bluetoothd. Failures are ignored.
    static void SendWithoutReply(sd_bus* bus, const std::string& strAdapter, const char* szMethod)
    {
        sd_bus_message* raw = nullptr;
        if (sd_bus_message_new_method_call(bus, &raw, kBlueZService, strAdapter.c_str(), kAdapterInterface, szMethod) < 0)
            return;
        MessagePtr message(raw);
        if (sd_bus_message_set_expect_reply(message.get(), 0) >= 0)
            sd_bus_send(bus, message.get(), nullptr);
    }

    // Walks the a{oa{sa{sv}}} reply. Every object carrying Adapter1 adds its path to adapters, and
    // every Device1 adds its properties to devices. Any parse failure returns BusError and may
    // leave both vectors partly filled.
    static BtInquiryResult ListObjects(sd_bus* bus, std::vector<std::string>& adapters,
                                       std::vector<DeviceProps>& devices)
    {
        BusError error;
        sd_bus_message* rawReply = nullptr;
        int r = sd_bus_call_method(bus, kBlueZService, "/", "org.freedesktop.DBus.ObjectManager",
                                   "GetManagedObjects", error.get(), &rawReply, "");
        if (r < 0)
            return BtInquiryResult::BusError;
        MessagePtr reply(rawReply);
        sd_bus_message* m = reply.get();
        if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{oa{sa{sv}}}") < 0)
            return BtInquiryResult::BusError;
        while ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "oa{sa{sv}}")) > 0) {
            const char* szPath = nullptr;
            if (sd_bus_message_read(m, "o", &szPath) < 0)
                return BtInquiryResult::BusError;
            std::string strPath = szPath;
            if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sa{sv}}") < 0)
                return BtInquiryResult::BusError;
            while ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sa{sv}")) > 0) {
                const char* szInterface = nullptr;
                if (sd_bus_message_read(m, "s", &szInterface) < 0)
                    return BtInquiryResult::BusError;
                // Device properties are parsed. Any other interface's properties are skipped after
                // its path is noted, if it is an adapter.
                if (std::strcmp(szInterface, kDeviceInterface) == 0) {
                    DeviceProps props;
                    if (ReadDeviceProps(m, props) < 0)
                        return BtInquiryResult::BusError;
                    devices.push_back(std::move(props));
                } else {
                    if (std::strcmp(szInterface, kAdapterInterface) == 0)
                        adapters.push_back(strPath);
                    if (sd_bus_message_skip(m, "a{sv}") < 0)
                        return BtInquiryResult::BusError;
                }
                if (sd_bus_message_exit_container(m) < 0)
                    return BtInquiryResult::BusError;
            }
            // Two exits are needed: one leaves the object's interface array, the other its
            // dictionary entry.
            if (r < 0 || sd_bus_message_exit_container(m) < 0 || sd_bus_message_exit_container(m) < 0)
                return BtInquiryResult::BusError;
        }
        if (r < 0)
            return BtInquiryResult::BusError;
        return BtInquiryResult::Ok;
    }

    std::string m_strBusAddress;
    // How long the fresh pass waits between starting and stopping discovery, unless a cancel ends
    // the wait early.
    std::chrono::milliseconds m_discoveryTime;
    std::atomic<bool> m_bCancelled{false};
    std::mutex m_clsCancelMutex;
    std::condition_variable m_cvCancel;
};

} // namespace

// Nothing is opened here: the bus is opened afresh by each Lookup and closed when that Lookup
// returns.
std::unique_ptr<CBtInquiry> CreateBtInquiryBlueZ(const std::string& strBusAddress,
                                                 std::chrono::milliseconds discoveryTime)
{
    return std::make_unique<CBtInquiryBlueZ>(strBusAddress, discoveryTime);
}

} // namespace tavro::platform
