// The displays through the Windows display-settings API (the devices, their modes in whole hertz) and the
// display-configuration API (the exact rate in force, a change of rate as a fraction): the primary one as the calls
// without a device name see it, and every other device attached to the desktop. Each monitor's identity comes from
// the EDID Windows keeps in its device's registry key, found through SetupAPI.

#include <windows.h>
// After windows.h, which it needs.
#include <setupapi.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/display/DisplayBackends.h"
#include "platform/display/Edid.h"
#include "platform/display/win32/Win32DisplayResult.h"

namespace {

static_assert(sizeof(DEVMODEA) == 156, "the 8-bit display-mode record is 156 bytes");

// A whole rate in hertz as millihertz, kept inside the field's range.
int32_t MilliHz(DWORD hz) {
    return hz <= 2147483u ? static_cast<int32_t>(hz) * 1000 : 2147483000;
}

// One display device attached to the desktop: "\\.\DISPLAY2", the monitor's own description and the path of its
// monitor's device interface ("\\?\DISPLAY#DEL40B4#...#{e6f07b5f-...}").
struct DesktopDevice {
    std::string Name;
    std::string Monitor;
    std::string MonitorInterface;
    bool Primary = false;
};

// The display devices attached to the desktop, the primary first; the others in the system's order.
std::vector<DesktopDevice> DesktopDevices() {
    std::vector<DesktopDevice> devices;
    for (DWORD i = 0;; ++i) {
        DISPLAY_DEVICEA device{};
        device.cb = sizeof device;
        if (!EnumDisplayDevicesA(nullptr, i, &device, 0)) {
            break;
        }
        const bool primary = (device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE) != 0;
        if (!primary && (device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP) == 0) {
            continue;
        }
        DesktopDevice entry;
        entry.Name = device.DeviceName;
        entry.Primary = primary;
        DISPLAY_DEVICEA monitor{};
        monitor.cb = sizeof monitor;
        if (EnumDisplayDevicesA(device.DeviceName, 0, &monitor, 0)) {
            entry.Monitor = monitor.DeviceString;
        }
        DISPLAY_DEVICEA monitorInterface{};
        monitorInterface.cb = sizeof monitorInterface;
        if (EnumDisplayDevicesA(device.DeviceName, 0, &monitorInterface, EDD_GET_DEVICE_INTERFACE_NAME)) {
            entry.MonitorInterface = monitorInterface.DeviceID;
        }
        devices.insert(primary ? devices.begin() : devices.end(), std::move(entry));
    }
    return devices;
}

// Every mode `device` lists (numbers 0, 1, 2, ... until the first that fails); nullptr is the primary display.
std::vector<DisplayMode> ListModes(const char* device) {
    std::vector<DisplayMode> modes;
    for (DWORD index = 0;; ++index) {
        DEVMODEA record{};
        record.dmSize = sizeof record;
        if (!EnumDisplaySettingsA(device, index, &record)) {
            break;
        }
        DisplayMode mode;
        mode.Width = static_cast<int32_t>(record.dmPelsWidth);
        mode.Height = static_cast<int32_t>(record.dmPelsHeight);
        mode.RefreshMilliHz = MilliHz(record.dmDisplayFrequency);
        mode.BitsPerPel = static_cast<int32_t>(record.dmBitsPerPel);
        mode.NativeId = std::to_string(index);
        modes.push_back(std::move(mode));
    }
    return modes;
}

// The primary display's current mode from the capabilities of a device context released at once.
DisplayMode PrimaryCurrentMode() {
    DisplayMode current;
    HDC dc = GetDC(nullptr);
    if (dc != nullptr) {
        current.Width = GetDeviceCaps(dc, HORZRES);
        current.Height = GetDeviceCaps(dc, VERTRES);
        const int hz = GetDeviceCaps(dc, VREFRESH);
        current.RefreshMilliHz = MilliHz(hz > 0 ? static_cast<DWORD>(hz) : 0);
        current.BitsPerPel = GetDeviceCaps(dc, BITSPIXEL);
        ReleaseDC(nullptr, dc);
    }
    return current;
}

// Another device's current mode, as its settings hold it; all zero when it cannot be read.
DisplayMode CurrentMode(const char* device) {
    DisplayMode current;
    DEVMODEA record{};
    record.dmSize = sizeof record;
    if (EnumDisplaySettingsA(device, ENUM_CURRENT_SETTINGS, &record)) {
        current.Width = static_cast<int32_t>(record.dmPelsWidth);
        current.Height = static_cast<int32_t>(record.dmPelsHeight);
        current.RefreshMilliHz = MilliHz(record.dmDisplayFrequency);
        current.BitsPerPel = static_cast<int32_t>(record.dmBitsPerPel);
    }
    return current;
}

// The primary display's output: the system's default device (no device name) in every call.
constexpr char kPrimaryId[] = "primary";

// The enumeration number of the listed mode that is `current`, or "" when none is.
std::string NumberOf(const std::vector<DisplayMode>& modes, const DisplayMode& current) {
    for (const DisplayMode& mode : modes) {
        if (mode.Width == current.Width && mode.Height == current.Height &&
            mode.RefreshMilliHz == current.RefreshMilliHz && mode.BitsPerPel == current.BitsPerPel) {
            return mode.NativeId;
        }
    }
    return "";
}

// The record `device` lists under the enumeration number of `mode` now, when it is `mode` (its size, and its whole
// rate as the settings API gives it); nothing otherwise.
std::optional<DEVMODEA> ListedRecord(const char* device, const DisplayMode& mode) {
    const std::string& id = mode.NativeId;
    if (id.empty() || id.size() > 9 || id.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    DEVMODEA record{};
    record.dmSize = sizeof record;
    if (!EnumDisplaySettingsA(device, static_cast<DWORD>(std::strtoul(id.c_str(), nullptr, 10)), &record)) {
        return std::nullopt;
    }
    if (static_cast<int32_t>(record.dmPelsWidth) != mode.Width ||
        static_cast<int32_t>(record.dmPelsHeight) != mode.Height ||
        !IsWholeRateOf(record.dmDisplayFrequency, mode.RefreshMilliHz)) {
        return std::nullopt;
    }
    return record;
}

// A device name in capitals: the system does not tell letter case apart in them.
std::string UpperCase(std::string name) {
    for (char& c : name) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return name;
}

// The device interface class of monitors (GUID_DEVINTERFACE_MONITOR), which MinGW's headers do not define.
constexpr GUID kMonitorInterface = {0xe6f07b5f, 0xee97, 0x4a90, {0xb0, 0x76, 0x33, 0xf5, 0x7b, 0xf4, 0xea, 0xa7}};

// The most EDID taken: the base block and its 255 extension blocks.
constexpr DWORD kMostEdidBytes = 256 * 128;

// The binary value `name` of `key`; empty when there is none, it is of another type or larger than `most`.
std::vector<uint8_t> BinaryValue(HKEY key, const char* name, DWORD most) {
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_BINARY ||
        size == 0 || size > most) {
        return {};
    }
    std::vector<uint8_t> value(size);
    if (RegQueryValueExA(key, name, nullptr, &type, value.data(), &size) != ERROR_SUCCESS || type != REG_BINARY ||
        size > value.size()) {
        return {};
    }
    value.resize(size);
    return value;
}

// The EDID Windows keeps for each monitor present, by the path of its device interface in capitals: the EDID value
// of the monitor device's own registry key (its Device Parameters). A monitor without one is left out.
// NOTE: Wine implements no SetupDiOpenDeviceInterface, so the monitors' interfaces are walked and the one wanted is
// known by its path.
std::map<std::string, std::vector<uint8_t>> MonitorEdids() {
    std::map<std::string, std::vector<uint8_t>> edids;
    HDEVINFO set = SetupDiGetClassDevsA(&kMonitorInterface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        return edids;
    }
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA monitor{};
        monitor.cbSize = sizeof monitor;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &kMonitorInterface, index, &monitor)) {
            break;
        }
        DWORD size = 0;
        SetupDiGetDeviceInterfaceDetailA(set, &monitor, nullptr, 0, &size, nullptr);
        if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) || size > 4096) {
            continue;
        }
        // DWORDs, so that the record is aligned as its first member needs.
        std::vector<DWORD> buffer((size + sizeof(DWORD) - 1) / sizeof(DWORD));
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        if (!SetupDiGetDeviceInterfaceDetailA(set, &monitor, detail, size, nullptr, &device)) {
            continue;
        }
        HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
        if (key == INVALID_HANDLE_VALUE) {
            continue;
        }
        std::vector<uint8_t> edid = BinaryValue(key, "EDID", kMostEdidBytes);
        RegCloseKey(key);
        if (!edid.empty()) {
            edids.emplace(UpperCase(detail->DevicePath), std::move(edid));
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return edids;
}

// The identity of a monitor known only by the manufacturer and product codes the display configuration read from
// its EDID, without a serial: the codes laid into an EDID block as the monitor's own EDID holds them, so that the
// identity is written as one read from a whole EDID.
// NOTE: the configuration gives each code as the two bytes of the EDID read as one little-endian number.
std::string IdentityOfCodes(UINT16 manufacturer, UINT16 product) {
    std::vector<uint8_t> block(128, 0);
    constexpr uint8_t kHeader[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::copy(std::begin(kHeader), std::end(kHeader), block.begin());
    block[8] = static_cast<uint8_t>(manufacturer & 0xFF);
    block[9] = static_cast<uint8_t>(manufacturer >> 8);
    block[10] = static_cast<uint8_t>(product & 0xFF);
    block[11] = static_cast<uint8_t>(product >> 8);
    return EdidIdentity(block);
}

// The active paths of the display configuration (a source, the desktop's device, and a target, the monitor),
// with the modes they point to.
struct DisplayConfig {
    std::vector<DISPLAYCONFIG_PATH_INFO> Paths;
    std::vector<DISPLAYCONFIG_MODE_INFO> Modes;
};

// The display-configuration calls where the system has them: looked up by name in user32, since systems before
// Windows 7 have none of them.
class DisplayConfigCalls {
public:
    DisplayConfigCalls() {
        HMODULE user32 = GetModuleHandleA("user32.dll");
        if (user32 == nullptr) {
            return;
        }
        m_sizes = Resolve<decltype(&GetDisplayConfigBufferSizes)>(user32, "GetDisplayConfigBufferSizes");
        m_query = Resolve<decltype(&QueryDisplayConfig)>(user32, "QueryDisplayConfig");
        m_info = Resolve<decltype(&DisplayConfigGetDeviceInfo)>(user32, "DisplayConfigGetDeviceInfo");
        m_set = Resolve<decltype(&SetDisplayConfig)>(user32, "SetDisplayConfig");
        // A supplied configuration without paths is no configuration: a SetDisplayConfig that takes it as valid
        // applies nothing it is given (Wine's answers success to every request and changes nothing), so changes
        // go through the settings API there.
        m_setApplies = CanRead() && m_set != nullptr &&
                       m_set(0, nullptr, 0, nullptr, SDC_VALIDATE | SDC_USE_SUPPLIED_DISPLAY_CONFIG) != ERROR_SUCCESS;
    }

    bool CanRead() const { return m_sizes != nullptr && m_query != nullptr && m_info != nullptr; }
    bool CanSet() const { return m_setApplies; }

    // The active paths and their modes; nothing when the system does not answer. A configuration that grows
    // between the size and the query is asked for again.
    std::optional<DisplayConfig> Query() const {
        if (!CanRead()) {
            return std::nullopt;
        }
        for (int attempt = 0; attempt < 3; ++attempt) {
            UINT32 paths = 0;
            UINT32 modes = 0;
            if (m_sizes(QDC_ONLY_ACTIVE_PATHS, &paths, &modes) != ERROR_SUCCESS) {
                return std::nullopt;
            }
            DisplayConfig config;
            config.Paths.resize(paths);
            config.Modes.resize(modes);
            const LONG result =
                m_query(QDC_ONLY_ACTIVE_PATHS, &paths, config.Paths.data(), &modes, config.Modes.data(), nullptr);
            if (result == ERROR_INSUFFICIENT_BUFFER) {
                continue;
            }
            if (result != ERROR_SUCCESS) {
                return std::nullopt;
            }
            config.Paths.resize(paths);
            config.Modes.resize(modes);
            return config;
        }
        return std::nullopt;
    }

    // The desktop device a path's source is ("\\.\DISPLAY1"); "" when the system does not say.
    std::string SourceName(const DISPLAYCONFIG_PATH_INFO& path) const {
        DISPLAYCONFIG_SOURCE_DEVICE_NAME name{};
        name.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME;
        name.header.size = sizeof name;
        name.header.adapterId = path.sourceInfo.adapterId;
        name.header.id = path.sourceInfo.id;
        if (m_info == nullptr || m_info(&name.header) != ERROR_SUCCESS) {
            return "";
        }
        char narrow[sizeof name.viewGdiDeviceName] = {};
        const int length =
            WideCharToMultiByte(CP_ACP, 0, name.viewGdiDeviceName, -1, narrow, sizeof narrow, nullptr, nullptr);
        return length > 0 ? std::string(narrow) : std::string();
    }

    // What the system tells of a path's target, the monitor (its device interface path and the codes read from its
    // EDID); nothing when it does not say.
    std::optional<DISPLAYCONFIG_TARGET_DEVICE_NAME> TargetName(const DISPLAYCONFIG_PATH_INFO& path) const {
        DISPLAYCONFIG_TARGET_DEVICE_NAME name{};
        name.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME;
        name.header.size = sizeof name;
        name.header.adapterId = path.targetInfo.adapterId;
        name.header.id = path.targetInfo.id;
        if (m_info == nullptr || m_info(&name.header) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        return name;
    }

    // Applies `config` as it stands and keeps it in the user's display settings.
    LONG Apply(DisplayConfig& config) const {
        return m_set(static_cast<UINT32>(config.Paths.size()), config.Paths.data(),
                     static_cast<UINT32>(config.Modes.size()), config.Modes.data(),
                     SDC_APPLY | SDC_USE_SUPPLIED_DISPLAY_CONFIG | SDC_SAVE_TO_DATABASE);
    }

private:
    template <typename Function>
    static Function Resolve(HMODULE module, const char* name) {
        return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    }

    decltype(&GetDisplayConfigBufferSizes) m_sizes = nullptr;
    decltype(&QueryDisplayConfig) m_query = nullptr;
    decltype(&DisplayConfigGetDeviceInfo) m_info = nullptr;
    decltype(&SetDisplayConfig) m_set = nullptr;
    bool m_setApplies = false;
};

// The active path whose source is the desktop device `name`; nullptr when there is none.
DISPLAYCONFIG_PATH_INFO* PathOf(const DisplayConfigCalls& calls, DisplayConfig& config, const std::string& name) {
    for (DISPLAYCONFIG_PATH_INFO& path : config.Paths) {
        if ((path.flags & DISPLAYCONFIG_PATH_ACTIVE) != 0 && UpperCase(calls.SourceName(path)) == UpperCase(name)) {
            return &path;
        }
    }
    return nullptr;
}

// The mode a path's index points to when it is of `type`; nullptr otherwise.
DISPLAYCONFIG_MODE_INFO* ModeAt(DisplayConfig& config, UINT32 index, DISPLAYCONFIG_MODE_INFO_TYPE type) {
    if (index == DISPLAYCONFIG_PATH_MODE_IDX_INVALID || index >= config.Modes.size() ||
        config.Modes[index].infoType != type) {
        return nullptr;
    }
    return &config.Modes[index];
}

// The exact rate in force on each desktop device `config` shows, in millihertz, by its name in capitals.
std::map<std::string, int32_t> ExactRates(const DisplayConfigCalls& calls, const std::optional<DisplayConfig>& config) {
    std::map<std::string, int32_t> rates;
    if (!config) {
        return rates;
    }
    for (const DISPLAYCONFIG_PATH_INFO& path : config->Paths) {
        if ((path.flags & DISPLAYCONFIG_PATH_ACTIVE) == 0) {
            continue;
        }
        const int32_t rate =
            MilliHzFromRational(path.targetInfo.refreshRate.Numerator, path.targetInfo.refreshRate.Denominator);
        const std::string name = UpperCase(calls.SourceName(path));
        if (rate > 0 && !name.empty()) {
            rates.emplace(name, rate);
        }
    }
    return rates;
}

// What the display configuration tells of a desktop device's monitor.
struct MonitorTarget {
    std::string Interface;  // the path of the monitor's device interface; empty when not told
    bool CodesValid = false;
    UINT16 Manufacturer = 0;
    UINT16 Product = 0;
};

// What `config` tells of the monitor of each desktop device it shows, by the device's name in capitals.
std::map<std::string, MonitorTarget> MonitorTargets(const DisplayConfigCalls& calls,
                                                    const std::optional<DisplayConfig>& config) {
    std::map<std::string, MonitorTarget> targets;
    if (!config) {
        return targets;
    }
    for (const DISPLAYCONFIG_PATH_INFO& path : config->Paths) {
        if ((path.flags & DISPLAYCONFIG_PATH_ACTIVE) == 0) {
            continue;
        }
        const std::string name = UpperCase(calls.SourceName(path));
        const std::optional<DISPLAYCONFIG_TARGET_DEVICE_NAME> target = calls.TargetName(path);
        if (name.empty() || !target) {
            continue;
        }
        MonitorTarget entry;
        char narrow[sizeof target->monitorDevicePath] = {};
        if (WideCharToMultiByte(CP_ACP, 0, target->monitorDevicePath, -1, narrow, sizeof narrow, nullptr, nullptr) >
            0) {
            entry.Interface = narrow;
        }
        entry.CodesValid = target->flags.edidIdsValid != 0;
        entry.Manufacturer = target->edidManufactureId;
        entry.Product = target->edidProductCodeId;
        targets.emplace(name, std::move(entry));
    }
    return targets;
}

// What the system knows of the monitors: the EDIDs it keeps and what the display configuration tells.
struct MonitorFacts {
    std::map<std::string, std::vector<uint8_t>> Edids;
    std::map<std::string, MonitorTarget> Targets;

    // The identity of the monitor of `device`: from the EDID the system keeps for it (found by its device
    // interface, from the device or else from the configuration); else from the manufacturer and product codes
    // the configuration read; empty when the system tells neither.
    std::string Identity(const DesktopDevice& device) const {
        const auto target = Targets.find(UpperCase(device.Name));
        std::string path = device.MonitorInterface;
        if (path.empty() && target != Targets.end()) {
            path = target->second.Interface;
        }
        if (const auto edid = Edids.find(UpperCase(path)); !path.empty() && edid != Edids.end()) {
            if (std::string identity = EdidIdentity(edid->second); !identity.empty()) {
                return identity;
            }
        }
        if (target != Targets.end() && target->second.CodesValid) {
            return IdentityOfCodes(target->second.Manufacturer, target->second.Product);
        }
        return {};
    }
};

// The exact rate of `name` among `rates`; 0 when unknown.
int32_t ExactRateOf(const std::map<std::string, int32_t>& rates, const std::string& name) {
    const auto found = rates.find(UpperCase(name));
    return found == rates.end() ? 0 : found->second;
}

class Win32DisplayDevice final : public DisplayDevice {
public:
    const char* BackendName() const override { return "Win32"; }

    // The primary display first, as the calls without a device name see it; then every other device attached to
    // the desktop, by its device name. The modes are the settings API's, in whole hertz; the mode in force has the
    // exact rate where the display-configuration API reports one, and so has the listed mode it is.
    std::vector<DisplayOutput> Outputs() override {
        const std::vector<DesktopDevice> devices = DesktopDevices();
        const std::optional<DisplayConfig> config = m_config.Query();
        const std::map<std::string, int32_t> exact = ExactRates(m_config, config);
        const MonitorFacts monitors{MonitorEdids(), MonitorTargets(m_config, config)};
        std::vector<DisplayOutput> outputs;
        DisplayOutput primary;
        primary.Id = kPrimaryId;
        if (!devices.empty() && devices.front().Primary) {
            primary.Name = devices.front().Name;
            primary.MonitorName = devices.front().Monitor;
            primary.Identity = monitors.Identity(devices.front());
        }
        primary.Modes = ListModes(nullptr);
        primary.Current = PrimaryCurrentMode();
        primary.Current.NativeId = NumberOf(primary.Modes, primary.Current);
        AdoptExactRate(primary.Modes, primary.Current, ExactRateOf(exact, primary.Name));
        outputs.push_back(std::move(primary));
        for (const DesktopDevice& device : devices) {
            if (device.Primary) {
                continue;
            }
            DisplayOutput output;
            output.Id = device.Name;
            output.Name = device.Name;
            output.MonitorName = device.Monitor;
            output.Identity = monitors.Identity(device);
            output.Modes = ListModes(device.Name.c_str());
            output.Current = CurrentMode(device.Name.c_str());
            output.Current.NativeId = NumberOf(output.Modes, output.Current);
            AdoptExactRate(output.Modes, output.Current, ExactRateOf(exact, device.Name));
            outputs.push_back(std::move(output));
        }
        return outputs;
    }

    // Asks for a listed mode (its enumeration number, as Outputs gave it) and stores it in the user's display
    // settings: on the primary display without a device name, on any other on its device. A mode that is not the
    // one listed under its number now is a bad mode; the APIs take no other. A change of rate alone goes as the
    // exact fraction through the display-configuration API; the settings API takes the rest, and any change that
    // API refuses, with the whole rate the list holds.
    DisplayChangeResult ChangeMode(const DisplayOutput& output, const DisplayMode& mode) override {
        const bool primary = output.Id == kPrimaryId;
        std::string deviceName;
        for (const DesktopDevice& device : DesktopDevices()) {
            if (primary ? device.Primary : device.Name == output.Id) {
                deviceName = device.Name;
            }
        }
        if (!primary && deviceName.empty()) {
            return DisplayChangeResult::Failed;
        }
        const char* device = primary ? nullptr : output.Id.c_str();
        const std::optional<DEVMODEA> listed = ListedRecord(device, mode);
        if (!listed) {
            return DisplayChangeResult::BadMode;
        }
        if (const std::optional<DisplayChangeResult> result = ChangeRate(deviceName, mode)) {
            return *result;
        }
        // NOTE: Windows completes a record that names only the rate from the current mode, but Wine refuses such
        // a record as a bad mode; naming the width and height as well asks both for the same thing.
        DEVMODEA record{};
        record.dmSize = sizeof record;
        record.dmFields = DM_DISPLAYFREQUENCY | DM_PELSWIDTH | DM_PELSHEIGHT;
        record.dmDisplayFrequency = listed->dmDisplayFrequency;
        record.dmPelsWidth = listed->dmPelsWidth;
        record.dmPelsHeight = listed->dmPelsHeight;
        if (primary) {
            return DisplayChangeResultFromWin32(ChangeDisplaySettingsA(&record, CDS_UPDATEREGISTRY));
        }
        return DisplayChangeResultFromWin32(
            ChangeDisplaySettingsExA(device, &record, nullptr, CDS_UPDATEREGISTRY, nullptr));
    }

private:
    // Puts the rate of `mode` in force on `deviceName` through the display-configuration API, when that is the
    // path for the change. Returns the result, or nothing when the settings API is to make the change.
    std::optional<DisplayChangeResult> ChangeRate(const std::string& deviceName, const DisplayMode& mode) {
        Win32ChangeFacts facts;
        facts.ConfigCalls = m_config.CanSet();
        facts.RefreshMilliHz = mode.RefreshMilliHz;
        std::optional<DisplayConfig> config;
        DISPLAYCONFIG_PATH_INFO* path = nullptr;
        DISPLAYCONFIG_MODE_INFO* source = nullptr;
        if (facts.ConfigCalls && !deviceName.empty()) {
            config = m_config.Query();
            path = config ? PathOf(m_config, *config, deviceName) : nullptr;
            source = path != nullptr
                         ? ModeAt(*config, path->sourceInfo.modeInfoIdx, DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE)
                         : nullptr;
        }
        facts.PathFound = source != nullptr;
        facts.SameSize = source != nullptr && static_cast<int32_t>(source->sourceMode.width) == mode.Width &&
                         static_cast<int32_t>(source->sourceMode.height) == mode.Height;
        if (ChooseChangePath(facts) != Win32ChangePath::DisplayConfig) {
            return std::nullopt;
        }
        const Win32Rational rate = RationalFromMilliHz(mode.RefreshMilliHz);
        path->targetInfo.refreshRate = {rate.Numerator, rate.Denominator};
        // A target mode given with the path rules over the path's rate, and its whole timing would have to be
        // refitted by hand; without one the system picks the target mode that has the path's rate.
        path->targetInfo.modeInfoIdx = DISPLAYCONFIG_PATH_MODE_IDX_INVALID;
        return DisplayChangeResultFromConfig(m_config.Apply(*config));
    }

    DisplayConfigCalls m_config;
};

}  // namespace

// The display-settings API is part of every Windows desktop; it always answers. The display-configuration calls are
// looked up once, here.
std::unique_ptr<DisplayDevice> OpenWin32DisplayDevice() {
    return std::make_unique<Win32DisplayDevice>();
}
