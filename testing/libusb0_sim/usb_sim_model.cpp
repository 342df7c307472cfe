/*
 * Models a libusb 0.1 stack over configured sensors. ParseSettings and ParseConfig turn ini text
 * into one SensorConfig per sensor. Configure raises a sensor's generation whenever it becomes
 * present. FindBusses and FindDevices then build linked usb_bus and usb_device records the way the
 * library would enumerate them. Open hands out handles that carry the sensor index and the
 * generation; Live checks both, so handles from before an unplug and replug stop working. Control
 * and bulk requests are answered from the configuration, counted in per-sensor logs, and flattened
 * by State. SetCurrent and FindEntryPoint expose the calls as plain function pointers routed to
 * one chosen Simulator.
 */
#include "usb_sim_model.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "synthetic_frame.h"

// Completes libusb's opaque handle type: the sensor index, the generation at open time, and
// whether interface 0 is claimed.
struct usb_dev_handle {
    size_t sensor;
    uint32_t generation;
    bool claimed;
};

namespace usb_sim {

namespace {

// Vendor requests in the USB setup-packet encoding, host to device and device to host.
constexpr int kRequestOut = 0x40, kRequestIn = 0xC0;
constexpr int kEinval = -22;
constexpr int kTimedOut = LIBUSB0_ETIMEDOUT;
constexpr int kFramedBytes = 308224;
constexpr int kMemoryBytes = 256;
// The serial occupies up to 11 bytes from 14, and the 30-byte parameter block occupies 59 to 88,
// both inside the 256-byte memory.
constexpr int kSerialAddress = 14, kBlockAddress = 59;

// A string of only whitespace gives "".
std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Accepts an optional '-', then decimal, or hexadecimal after "0x" when digits follow. "0x" alone
// fails on the 'x'. A '+' sign, octal and other characters are rejected, and so is any magnitude
// above 2^40. *out is written only on success. For example, " -0x1F " gives -31.
bool ParseInt(const std::string& text, long long* out) {
    std::string t = Trim(text);
    bool negative = !t.empty() && t[0] == '-';
    if (negative) t = t.substr(1);
    if (t.empty()) return false;
    int base = 10;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        base = 16;
        t = t.substr(2);
    }
    long long v = 0;
    for (char c : t) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        v = v * base + d;
        if (v > (1ll << 40)) return false;
    }
    *out = negative ? -v : v;
    return true;
}

// Little-endian, and the caller must leave four bytes of room at at.
void PutWord(std::vector<uint8_t>& b, size_t at, uint32_t word) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(word >> (8 * i));
}

// Turns "0x81:2,0x02:2" into (0x81,2), (0x02,2). Items without a colon or with a bad number are
// dropped, so an empty list yields no endpoints.
std::vector<std::pair<uint8_t, uint8_t>> ParseEndpoints(const std::string& list) {
    std::vector<std::pair<uint8_t, uint8_t>> out;
    size_t at = 0;
    while (at <= list.size()) {
        size_t comma = list.find(',', at);
        std::string item = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        size_t colon = item.find(':');
        long long address = 0, attributes = 0;
        if (colon != std::string::npos && ParseInt(item.substr(0, colon), &address) &&
            ParseInt(item.substr(colon + 1), &attributes))
            out.emplace_back(static_cast<uint8_t>(address), static_cast<uint8_t>(attributes));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return out;
}

// Settings that make another device; the others only change its answers.
bool SameDevice(const SensorConfig& a, const SensorConfig& b) {
    // These are exactly the fields FindDevices copies into the device record and its bus
    // placement, so a change in any of them needs a fresh record.
    return a.vendor == b.vendor && a.product == b.product && a.bcd == b.bcd && a.bus == b.bus &&
           a.devnum == b.devnum && a.endpoints == b.endpoints;
}

}  // namespace

// Lines split on '\n' are trimmed, so CRLF files work. Blank lines, '#' or ';' comments and lines
// without '=' are skipped. Only the first '=' splits, so "a = b=c" sets a to "b=c", and a repeated
// key keeps its last value.
Settings ParseSettings(const std::string& text) {
    Settings s;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string line = Trim(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? text.size() : end + 1;
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        s[Trim(line.substr(0, eq))] = Trim(line.substr(eq + 1));
    }
    return s;
}

// Keys come out in map order, one "key=value" per line, without escaping.
std::string FormatSettings(const Settings& settings) {
    std::string out;
    for (const auto& kv : settings) out += kv.first + "=" + kv.second + "\n";
    return out;
}

// A missing or unparsable value gives fallback.
long long SettingInt(const Settings& s, const std::string& key, long long fallback) {
    auto it = s.find(key);
    long long v;
    return it != s.end() && ParseInt(it->second, &v) ? v : fallback;
}

// The sensor count defaults to 1 and is clamped to 0..64. Every other key is read as
// "sensorN.key", with the SensorConfig's own initial value as the fallback. devnum is preset to 2
// + i before being read, so sensor1 defaults to devnum 3. The casts keep only the low bits, so
// vendor 0x12345 becomes 0x2345.
std::vector<SensorConfig> ParseConfig(const Settings& s) {
    const long long count = std::max(0ll, std::min(64ll, SettingInt(s, "sensors", 1)));
    std::vector<SensorConfig> sensors(static_cast<size_t>(count));
    for (size_t i = 0; i < sensors.size(); ++i) {
        SensorConfig& c = sensors[i];
        const std::string p = "sensor" + std::to_string(i) + ".";
        auto get = [&](const char* key, long long fallback) { return SettingInt(s, p + key, fallback); };
        auto text = [&](const char* key, const std::string& fallback) {
            auto it = s.find(p + key);
            return it == s.end() ? fallback : it->second;
        };
        c.devnum = static_cast<uint8_t>(2 + i);
        c.vendor = static_cast<uint16_t>(get("vendor", c.vendor));
        c.product = static_cast<uint16_t>(get("product", c.product));
        c.bcd = static_cast<uint16_t>(get("bcd", c.bcd));
        c.bus = static_cast<uint32_t>(get("bus", c.bus));
        c.devnum = static_cast<uint8_t>(get("devnum", c.devnum));
        c.present = get("present", 1) != 0;
        c.serial = text("serial", c.serial);
        std::string g = text("geometry", "");
        if (!g.empty()) {
            size_t at = 0;
            // Up to 14 comma-separated numbers fill geometry in order. A bad or empty item leaves
            // its slot as it was, so "1,,3" sets slots 0 and 2.
            for (int k = 0; k < 14 && at <= g.size(); ++k) {
                size_t comma = g.find(',', at);
                long long v = 0;
                if (ParseInt(g.substr(at, comma == std::string::npos ? std::string::npos : comma - at), &v))
                    c.geometry[k] = static_cast<int32_t>(v);
                if (comma == std::string::npos) break;
                at = comma + 1;
            }
        }
        c.invert = get("invert", 0) != 0;
        c.checkDelta = static_cast<int>(get("check_delta", 0));
        c.transfer = text("transfer", c.transfer);
        // Clamped to 0..1020, which bounds the framed transfer's leading padding.
        c.headerOffset = static_cast<int>(std::max(0ll, std::min(1020ll, get("header_offset", 0))));
        c.status = static_cast<uint8_t>(get("status", 0));
        c.statusResult = static_cast<int>(get("status_result", 1));
        c.seed = static_cast<uint32_t>(get("seed", c.seed));
        c.fingerX = static_cast<int>(get("finger_x", c.fingerX));
        c.fingerY = static_cast<int>(get("finger_y", c.fingerY));
        c.endpoints = text("endpoints", c.endpoints);
        c.openFails = get("open_fails", 0) != 0;
        c.configResult = static_cast<int>(get("config_result", 0));
        c.claimResult = static_cast<int>(get("claim_result", 0));
        c.startResult = static_cast<int>(get("start_result", 0));
        c.memoryFailAt = static_cast<int>(get("memory_fail_at", -1));
        c.memoryResult = static_cast<int>(get("memory_result", -5));
        c.unplugError = static_cast<int>(get("unplug_error", -5));
    }
    return sensors;
}

// Builds 15 little-endian words: geometry 0 to 3, then 6 to 13, then 4 masked to 12 bits with
// invert as bit 12, then 5 masked to 12 bits. The last word is (1 + sum of the first 14) & 0x7FFF,
// plus check_delta. With all zeros and invert off that word is 1. A nonzero check_delta moves it
// off that value.
std::vector<uint8_t> ParameterBlock(const SensorConfig& c) {
    uint16_t words[15];
    for (int k = 0; k < 4; ++k) words[k] = static_cast<uint16_t>(c.geometry[k]);
    for (int k = 0; k < 8; ++k) words[4 + k] = static_cast<uint16_t>(c.geometry[6 + k]);
    words[12] = static_cast<uint16_t>((c.geometry[4] & 0xFFF) | (c.invert ? 0x1000 : 0));
    words[13] = static_cast<uint16_t>(c.geometry[5] & 0xFFF);
    uint32_t sum = 1;
    for (int k = 0; k < 14; ++k) sum += words[k];
    words[14] = static_cast<uint16_t>(((sum & 0x7FFF) + c.checkDelta) & 0xFFFF);
    std::vector<uint8_t> block(30);
    for (int k = 0; k < 15; ++k) {
        block[2 * k] = static_cast<uint8_t>(words[k]);
        block[2 * k + 1] = static_cast<uint8_t>(words[k] >> 8);
    }
    return block;
}

// Filler bytes are a * 7 + 3 mod 256. The serial is cut or zero-padded to 11 bytes, and the
// parameter block is copied over the filler at its address.
std::vector<uint8_t> ParameterMemory(const SensorConfig& c) {
    std::vector<uint8_t> memory(kMemoryBytes);
    for (int a = 0; a < kMemoryBytes; ++a) memory[a] = static_cast<uint8_t>(a * 7 + 3);
    for (int k = 0; k < 11; ++k)
        memory[kSerialAddress + k] = k < static_cast<int>(c.serial.size()) ? c.serial[k] : 0;
    const std::vector<uint8_t> block = ParameterBlock(c);
    std::copy(block.begin(), block.end(), memory.begin() + kBlockAddress);
    return memory;
}

// Frames are cached per seed and finger position and never evicted. std::map keeps element
// references valid across later inserts, which is what lets a reference be returned after the lock
// is released. The cache has its own mutex because it is static and shared by every Simulator.
const std::vector<uint8_t>& SensorFrame(const SensorConfig& c) {
    static std::mutex lock;
    static std::map<std::vector<int>, std::vector<uint8_t>> frames;
    std::lock_guard<std::mutex> hold(lock);
    std::vector<int> key = {static_cast<int>(c.seed), c.fingerX, c.fingerY};
    auto it = frames.find(key);
    if (it == frames.end())
        it = frames.emplace(key, SyntheticFingerFrame(c.seed, c.fingerX, c.fingerY)).first;
    return it->second;
}

std::vector<uint8_t> TransferBytes(const SensorConfig& c) {
    const std::vector<uint8_t>& frame = SensorFrame(c);
    // With bcd 0x4100, "frame" and "short:" use the bare frame instead of the framed one.
    const bool direct = c.bcd == 0x4100;
    std::vector<uint8_t> framed;
    // Lays out zeros up to headerOffset, the header word, the frame, then the trailer word in the
    // last 4 bytes. trailerShift drops that many frame bytes, so with offset 0 and a frame of F
    // bytes, "trailer_short" gives F + 4 bytes whose last four frame bytes are replaced by the
    // trailer.
    auto makeFramed = [&](bool header, int trailerShift) {
        const size_t start = header ? c.headerOffset + 4 : 0;
        framed.assign(start + frame.size() + 4 - trailerShift, 0);
        if (header) PutWord(framed, c.headerOffset, 0x55AAF00F);
        std::copy(frame.begin(), frame.end() - trailerShift, framed.begin() + start);
        PutWord(framed, framed.size() - 4, 0x0FF0AA55);
    };
    const std::string& mode = c.transfer;
    if (mode == "frame") {
        if (direct) return frame;
        makeFramed(true, 0);
        return framed;
    }
    if (mode == "noheader") {
        makeFramed(false, 0);
        return framed;
    }
    if (mode == "trailer_short") {
        makeFramed(true, 4);
        return framed;
    }
    if (mode == "raw") return frame;
    if (mode == "full") return std::vector<uint8_t>(kFramedBytes, 0x80);
    if (mode == "empty") return {};
    // "short:n" cuts the frame or framed bytes to n, clamped to 0..size. An unparsable n leaves 0
    // and so yields no bytes. Unknown modes also yield none.
    if (mode.compare(0, 6, "short:") == 0) {
        long long n = 0;
        ParseInt(mode.substr(6), &n);
        std::vector<uint8_t> full = direct ? frame : (makeFramed(true, 0), framed);
        full.resize(static_cast<size_t>(std::max(0ll, std::min<long long>(n, full.size()))));
        return full;
    }
    return {};
}

// Each device owns every descriptor its record points to, and lives behind a unique_ptr. The
// pointers into config, interface, setting and endpoints therefore stay valid while devices_
// grows. endpoints must not change after setting.endpoint takes its data pointer.
struct Simulator::Device {
    size_t sensor;
    uint32_t generation;
    SensorConfig made;  // the settings the device was made with
    usb_device record;
    usb_config_descriptor config;
    usb_interface interface;
    usb_interface_descriptor setting;
    std::vector<usb_endpoint_descriptor> endpoints;
};

// Also held by unique_ptr, so bus addresses already handed out survive busses_ growing.
struct Simulator::Bus {
    usb_bus record;
};

// Empty settings give the default configuration of one present sensor.
Simulator::Simulator() { Configure(ParseConfig(Settings())); }

// Frees only handles that are still open, since Close deletes the rest.
Simulator::~Simulator() {
    for (usb_dev_handle* h : handles_) delete h;
}

// A generation rises when a sensor is present now but was absent before or did not exist, so the
// first configuration sets each present sensor to 1. Devices and handles are not touched here:
// FindDevices and Live compare against the new generation later.
void Simulator::Configure(const std::vector<SensorConfig>& sensors) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    const size_t before = sensors_.size();
    generation_.resize(sensors.size(), 0);
    logs_.resize(sensors.size());
    for (size_t i = 0; i < sensors.size(); ++i) {
        const bool wasPresent = i < before && sensors_[i].present;
        if (!wasPresent && sensors[i].present) ++generation_[i];
    }
    sensors_ = sensors;
}

// A sensor index out of range gives an empty log.
SensorLog Simulator::Log(size_t sensor) const {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return sensor < logs_.size() ? logs_[sensor] : SensorLog();
}

std::map<std::string, int> Simulator::Calls() const {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return calls_;
}

Settings Simulator::State() const {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    Settings s;
    for (const auto& call : calls_) s["calls." + call.first] = std::to_string(call.second);
    for (size_t i = 0; i < logs_.size(); ++i) {
        const SensorLog& l = logs_[i];
        const std::string p = "sensor" + std::to_string(i) + ".";
        s[p + "opens"] = std::to_string(l.opens);
        s[p + "closes"] = std::to_string(l.closes);
        s[p + "claims"] = std::to_string(l.claims);
        s[p + "releases"] = std::to_string(l.releases);
        s[p + "starts"] = std::to_string(l.starts);
        s[p + "frame_starts"] = std::to_string(l.frameStarts);
        s[p + "status_requests"] = std::to_string(l.statusRequests);
        s[p + "second_status_requests"] = std::to_string(l.secondStatusRequests);
        s[p + "bulk_reads"] = std::to_string(l.bulkReads);
        s[p + "clear_halts"] = std::to_string(l.clearHalts);
        s[p + "memory_reads"] = std::to_string(l.memoryReads);
        std::string writes;
        for (const auto& w : l.registerWrites) {
            if (!writes.empty()) writes += ",";
            writes += std::to_string(w.first) + ":" + std::to_string(w.second);
        }
        s[p + "register_writes"] = writes;
    }
    return s;
}

// Takes no lock, so its callers must already hold lock_.
void Simulator::Count(const char* name) { ++calls_[name]; }

void Simulator::Init() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    Count("usb_init");
}

// Returns the bus count only on the first call and 0 afterwards. GetBusses returns null until this
// has run.
int Simulator::FindBusses() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    Count("usb_find_busses");
    const bool first = !bussesFound_;
    bussesFound_ = true;
    RebuildLists();
    return first ? static_cast<int>(busses_.size()) : 0;
}

// Returns the number of devices removed plus the number added. A device is dropped when its sensor
// is gone, absent, replugged or rebuilt with different identity settings, and a present sensor
// without a device gets a new one.
int Simulator::FindDevices() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    Count("usb_find_devices");
    int changes = 0;
    // Devices that went away (or came back as new ones) are freed, as libusb does.
    for (auto it = devices_.begin(); it != devices_.end();) {
        const size_t s = (*it)->sensor;
        if (s >= sensors_.size() || !sensors_[s].present || (*it)->generation != generation_[s] ||
            !SameDevice((*it)->made, sensors_[s])) {
            it = devices_.erase(it);
            ++changes;
        } else {
            ++it;
        }
    }
    for (size_t s = 0; s < sensors_.size(); ++s) {
        if (!sensors_[s].present) continue;
        bool listed = false;
        for (const auto& d : devices_) listed = listed || d->sensor == s;
        if (listed) continue;
        auto d = std::make_unique<Device>();
        const SensorConfig& c = sensors_[s];
        d->sensor = s;
        d->generation = generation_[s];
        d->made = c;
        std::memset(&d->record, 0, sizeof d->record);
        // For example, sensor 0 gets "\\.\libusb0-0000".
        std::snprintf(d->record.filename, sizeof d->record.filename, "\\\\.\\libusb0-%04zu", s);
        d->record.descriptor.bLength = 18;
        d->record.descriptor.bDescriptorType = 1;
        d->record.descriptor.bcdUSB = 0x0200;
        d->record.descriptor.idVendor = c.vendor;
        d->record.descriptor.idProduct = c.product;
        d->record.descriptor.bcdDevice = c.bcd;
        d->record.descriptor.bNumConfigurations = 1;
        d->record.devnum = c.devnum;
        for (const auto& ep : ParseEndpoints(c.endpoints)) {
            usb_endpoint_descriptor e;
            std::memset(&e, 0, sizeof e);
            e.bLength = 7;
            e.bDescriptorType = 5;
            e.bEndpointAddress = ep.first;
            e.bmAttributes = ep.second;
            e.wMaxPacketSize = 512;
            d->endpoints.push_back(e);
        }
        std::memset(&d->setting, 0, sizeof d->setting);
        d->setting.bLength = 9;
        d->setting.bDescriptorType = 4;
        d->setting.bNumEndpoints = static_cast<uint8_t>(d->endpoints.size());
        d->setting.bInterfaceClass = 0xFF;
        // Null when no endpoints were configured, with bNumEndpoints 0.
        d->setting.endpoint = d->endpoints.empty() ? nullptr : d->endpoints.data();
        d->interface.altsetting = &d->setting;
        d->interface.num_altsetting = 1;
        std::memset(&d->config, 0, sizeof d->config);
        d->config.bLength = 9;
        d->config.bDescriptorType = 2;
        d->config.bNumInterfaces = 1;
        d->config.bConfigurationValue = 1;
        d->config.interface = &d->interface;
        d->record.config = &d->config;
        devices_.push_back(std::move(d));
        ++changes;
    }
    RebuildLists();
    return changes;
}

// Busses in order of first appearance in the settings, devices in settings order.
void Simulator::RebuildLists() {
    std::vector<uint32_t> locations;
    for (const SensorConfig& c : sensors_) {
        if (std::find(locations.begin(), locations.end(), c.bus) == locations.end())
            locations.push_back(c.bus);
    }
    if (locations.empty()) locations.push_back(1);
    for (size_t i = busses_.size(); i < locations.size(); ++i) {
        busses_.push_back(std::make_unique<Bus>());
        std::memset(&busses_.back()->record, 0, sizeof(usb_bus));
    }
    for (size_t i = 0; i < busses_.size(); ++i) {
        usb_bus& b = busses_[i]->record;
        b.location = i < locations.size() ? locations[i] : 0;
        std::snprintf(b.dirname, sizeof b.dirname, "bus-%u", static_cast<unsigned>(b.location));
        b.next = i + 1 < locations.size() ? &busses_[i + 1]->record : nullptr;
        b.prev = i > 0 ? &busses_[i - 1]->record : nullptr;
        b.devices = nullptr;
    }
    std::vector<Device*> ordered;
    for (auto& d : devices_) ordered.push_back(d.get());
    std::sort(ordered.begin(), ordered.end(), [](Device* a, Device* b) { return a->sensor < b->sensor; });
    std::map<uint32_t, usb_device*> tails;
    for (Device* d : ordered) {
        const uint32_t location = sensors_[d->sensor].bus;
        size_t busIndex = std::find(locations.begin(), locations.end(), location) - locations.begin();
        usb_bus& b = busses_[busIndex]->record;
        d->record.bus = &b;
        d->record.next = nullptr;
        d->record.prev = tails[location];
        if (tails[location])
            tails[location]->next = &d->record;
        else
            b.devices = &d->record;
        tails[location] = &d->record;
    }
}

usb_bus* Simulator::GetBusses() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    Count("usb_get_busses");
    return bussesFound_ && !busses_.empty() ? &busses_[0]->record : nullptr;
}

// Returns null for a null, out-of-range, absent or stale-generation handle. It also returns null
// when the sensor has no listed device, that is, until FindDevices has run after a replug.
Simulator::Device* Simulator::Live(usb_dev_handle* handle) {
    if (!handle || handle->sensor >= sensors_.size()) return nullptr;
    if (!sensors_[handle->sensor].present || handle->generation != generation_[handle->sensor])
        return nullptr;
    for (auto& d : devices_) {
        if (d->sensor == handle->sensor) return d.get();
    }
    return nullptr;
}

// Only records currently in devices_ can be opened. open_fails, absence or a stale record refuse
// with null. Each handle is tracked in handles_ until Close.
usb_dev_handle* Simulator::Open(usb_device* device) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    Count("usb_open");
    for (auto& d : devices_) {
        if (&d->record != device) continue;
        const SensorConfig& c = sensors_[d->sensor];
        if (!c.present || c.openFails || d->generation != generation_[d->sensor]) return nullptr;
        ++logs_[d->sensor].opens;
        auto* h = new usb_dev_handle{d->sensor, d->generation, false};
        handles_.push_back(h);
        return h;
    }
    return nullptr;
}

// Unknown handles give -22. A handle whose sensor was unplugged can still be closed, and the close
// is counted.
int Simulator::Close(usb_dev_handle* handle) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    Count("usb_close");
    auto it = std::find(handles_.begin(), handles_.end(), handle);
    if (it == handles_.end()) return kEinval;
    ++logs_[handle->sensor].closes;
    handles_.erase(it);
    delete handle;
    return 0;
}

// The attempt is logged before the value check. Only configuration 1 gets configResult.
int Simulator::SetConfiguration(usb_dev_handle* handle, int configuration) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    Count("usb_set_configuration");
    if (!Live(handle)) return kEinval;
    ++logs_[handle->sensor].configurations;
    if (configuration != 1) return kEinval;
    return sensors_[handle->sensor].configResult;
}

// Only interface 0 can be claimed. The handle is marked and the claim counted only when
// claim_result is not negative.
int Simulator::ClaimInterface(usb_dev_handle* handle, int number) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    Count("usb_claim_interface");
    if (!Live(handle) || number != 0) return kEinval;
    const int r = sensors_[handle->sensor].claimResult;
    if (r >= 0) {
        handle->claimed = true;
        ++logs_[handle->sensor].claims;
    }
    return r;
}

// Needs no live device, only a claimed handle.
int Simulator::ReleaseInterface(usb_dev_handle* handle, int number) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    Count("usb_release_interface");
    if (!handle || number != 0 || !handle->claimed) return kEinval;
    handle->claimed = false;
    ++logs_[handle->sensor].releases;
    return 0;
}

int Simulator::ControlMsg(usb_dev_handle* handle, int requestType, int request, int value, int index,
                          char* bytes, int size, int) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    Count("usb_control_msg");
    if (!handle) return kEinval;
    const SensorConfig& c = sensors_[handle->sensor];
    // An unplugged or replugged sensor answers every request with unplug_error, which defaults to
    // -5.
    if (!Live(handle)) return c.unplugError;
    SensorLog& log = logs_[handle->sensor];
    if (requestType == kRequestOut && request == 0xE0) {
        ++log.starts;
        return c.startResult;
    }
    if (requestType == kRequestOut && request == 0xE5) {
        ++log.frameStarts;
        return 0;
    }
    if (requestType == kRequestOut && request == 0xE3) {
        // Records (index, value) pairs, which State prints as "index:value".
        log.registerWrites.emplace_back(index, value);
        return 0;
    }
    if (requestType == kRequestIn && request == 0xE7 && size >= 1 && bytes) {
        ++log.memoryReads;
        // The whole memory image is rebuilt for each one-byte read. index & 0xFF keeps the read
        // inside its 256 bytes.
        if (index == c.memoryFailAt) return c.memoryResult;
        bytes[0] = static_cast<char>(ParameterMemory(c)[index & 0xFF]);
        return 1;
    }
    if (requestType == kRequestIn && request == 0xF2 && size >= 1 && bytes) {
        if (value == 1) {
            ++log.statusRequests;
            // The status byte is written only when status_result is 1 or more, and that result is
            // returned as the byte count.
            if (c.statusResult >= 1) bytes[0] = static_cast<char>(c.status);
            return c.statusResult;
        }
        if (value == 2) {
            ++log.secondStatusRequests;
            bytes[0] = 0;
            return 1;
        }
    }
    return kEinval;
}

int Simulator::BulkRead(usb_dev_handle* handle, int endpoint, char* bytes, int size, int) {
    // The hook runs before the lock is taken.
    if (onBulkRead) onBulkRead();
    std::lock_guard<std::recursive_mutex> hold(lock_);
    Count("usb_bulk_read");
    if (!handle || !bytes || size < 0) return kEinval;
    const SensorConfig& c = sensors_[handle->sensor];
    Device* device = Live(handle);
    if (!device) return c.unplugError;
    ++logs_[handle->sensor].bulkReads;
    bool inEndpoint = false;
    for (const auto& ep : device->endpoints)
        inEndpoint = inEndpoint || (ep.bEndpointAddress == endpoint && (ep.bEndpointAddress & 0x80));
    // The endpoint must be a listed IN endpoint, with bit 7 set. With no endpoints configured, any
    // endpoint is accepted.
    if (!inEndpoint && !device->endpoints.empty()) return kEinval;
    if (c.transfer == "timeout") return kTimedOut;
    if (c.transfer.compare(0, 6, "error:") == 0) {
        long long r = kEinval;
        // "error:n" returns n. An unparsable n leaves r at -22.
        ParseInt(c.transfer.substr(6), &r);
        return static_cast<int>(r);
    }
    const std::vector<uint8_t> data = TransferBytes(c);
    // Data longer than size is cut silently, so a 1000-byte buffer always receives at most 1000
    // bytes.
    const size_t n = std::min(data.size(), static_cast<size_t>(size));
    if (n > 0) std::memcpy(bytes, data.data(), n);
    return static_cast<int>(n);
}

int Simulator::ClearHalt(usb_dev_handle* handle, unsigned int) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    Count("usb_clear_halt");
    if (!handle) return kEinval;
    ++logs_[handle->sensor].clearHalts;
    return 0;
}

namespace {

// Each Sim function dereferences this without a check, so SetCurrent must install a Simulator
// before any entry point from FindEntryPoint is called.
std::atomic<Simulator*> g_current{nullptr};

// These use the LIBUSB0_API convention so their addresses can stand in for the library's exports.
void LIBUSB0_API SimInit() { g_current.load()->Init(); }
int LIBUSB0_API SimFindBusses() { return g_current.load()->FindBusses(); }
int LIBUSB0_API SimFindDevices() { return g_current.load()->FindDevices(); }
usb_bus* LIBUSB0_API SimGetBusses() { return g_current.load()->GetBusses(); }
usb_dev_handle* LIBUSB0_API SimOpen(usb_device* d) { return g_current.load()->Open(d); }
int LIBUSB0_API SimClose(usb_dev_handle* h) { return g_current.load()->Close(h); }
int LIBUSB0_API SimSetConfiguration(usb_dev_handle* h, int c) {
    return g_current.load()->SetConfiguration(h, c);
}
int LIBUSB0_API SimClaim(usb_dev_handle* h, int i) { return g_current.load()->ClaimInterface(h, i); }
int LIBUSB0_API SimRelease(usb_dev_handle* h, int i) { return g_current.load()->ReleaseInterface(h, i); }
int LIBUSB0_API SimControl(usb_dev_handle* h, int rt, int r, int v, int i, char* b, int s, int t) {
    return g_current.load()->ControlMsg(h, rt, r, v, i, b, s, t);
}
int LIBUSB0_API SimBulkRead(usb_dev_handle* h, int ep, char* b, int s, int t) {
    return g_current.load()->BulkRead(h, ep, b, s, t);
}
int LIBUSB0_API SimClearHalt(usb_dev_handle* h, unsigned int ep) {
    return g_current.load()->ClearHalt(h, ep);
}

struct NamedEntry {
    const char* name;
    void* entry;
};

}  // namespace

void SetCurrent(Simulator* simulator) { g_current = simulator; }
Simulator* Current() { return g_current.load(); }

// Matches the exact export name against a table of 12 entries. Any other name gives null.
void* FindEntryPoint(const char* name) {
    const NamedEntry entries[] = {
        {"usb_init", reinterpret_cast<void*>(&SimInit)},
        {"usb_find_busses", reinterpret_cast<void*>(&SimFindBusses)},
        {"usb_find_devices", reinterpret_cast<void*>(&SimFindDevices)},
        {"usb_get_busses", reinterpret_cast<void*>(&SimGetBusses)},
        {"usb_open", reinterpret_cast<void*>(&SimOpen)},
        {"usb_close", reinterpret_cast<void*>(&SimClose)},
        {"usb_set_configuration", reinterpret_cast<void*>(&SimSetConfiguration)},
        {"usb_claim_interface", reinterpret_cast<void*>(&SimClaim)},
        {"usb_release_interface", reinterpret_cast<void*>(&SimRelease)},
        {"usb_control_msg", reinterpret_cast<void*>(&SimControl)},
        {"usb_bulk_read", reinterpret_cast<void*>(&SimBulkRead)},
        {"usb_clear_halt", reinterpret_cast<void*>(&SimClearHalt)},
    };
    for (const NamedEntry& e : entries) {
        if (std::strcmp(e.name, name) == 0) return e.entry;
    }
    return nullptr;
}

}  // namespace usb_sim
