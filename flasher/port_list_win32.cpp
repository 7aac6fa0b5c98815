// The port list on Windows: the ports of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM,
// with the friendly name and hardware id that Setup API gives for each port
// of the Ports class, where it has one.
#include <windows.h>
// windows.h first.
#include <devguid.h>
#include <setupapi.h>
#include <cfgmgr32.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>

#include "common/win32_text.h"
#include "flasher/port_list.h"

namespace qz::flash {

namespace {

// What Setup API knows of one port, held until list_ports copies it into a PortInfo. A field stays
// empty when the system gives no value.
struct SetupInfo {
    std::string friendly_name;
    std::string hardware_id;
    std::string serial;
    std::string location;
};

// The serial number in a USB device instance id: USB\VID_0403&PID_6001\A50285BI.
// An id the system made up for a device without one holds '&'.
std::string serial_of_instance(const std::string& id) {
    const std::size_t slash = id.rfind('\\');
    // The rfind from position 0 tests for a leading "USB\". Ids of other buses give an empty
    // result, which makes setup_info try the parent device.
    if (id.rfind("USB\\", 0) != 0 || slash == std::string::npos) return {};
    const std::string last = id.substr(slash + 1);
    return last.find('&') == std::string::npos ? last : std::string();
}

// Friendly names and hardware ids of the Ports class, by port name (COM3).
std::map<std::string, SetupInfo> setup_info() {
    std::map<std::string, SetupInfo> info;
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return info;
    SP_DEVINFO_DATA data;
    // Setup API requires cbSize to be set before the structure is passed in; without it the
    // enumeration fails at once.
    data.cbSize = sizeof data;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &data); ++i) {
        HKEY key = SetupDiOpenDevRegKey(set, &data, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE) continue;
        wchar_t port[64] = {};
        // The size offered leaves out the last wide character of the zeroed buffer, so the text
        // ends in a null even if the stored value has none.
        DWORD size = sizeof port - sizeof(wchar_t), type = 0;
        LONG rc = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(port), &size);
        RegCloseKey(key);
        if (rc != ERROR_SUCCESS || type != REG_SZ) continue;
        SetupInfo entry;
        wchar_t text[512] = {};
        if (SetupDiGetDeviceRegistryPropertyW(set, &data, SPDRP_FRIENDLYNAME, nullptr, reinterpret_cast<BYTE*>(text),
                                              sizeof text - sizeof(wchar_t), nullptr))
            entry.friendly_name = utf8_of(text);
        // Hardware ids come as a list of null-terminated strings, so two characters stay reserved
        // for the end of the list.
        wchar_t ids[512] = {};
        if (SetupDiGetDeviceRegistryPropertyW(set, &data, SPDRP_HARDWAREID, nullptr, reinterpret_cast<BYTE*>(ids),
                                              sizeof ids - 2 * sizeof(wchar_t), nullptr))
            entry.hardware_id = utf8_of(ids);  // the first of the list
        // The serial number: this device's instance id, or its parent's
        // (a composite adapter's port is a child of the USB device).
        wchar_t instance[512] = {};
        if (SetupDiGetDeviceInstanceIdW(set, &data, instance, 511, nullptr)) entry.serial = serial_of_instance(utf8_of(instance));
        if (entry.serial.empty()) {
            DEVINST parent = 0;
            wchar_t parent_id[512] = {};
            if (CM_Get_Parent(&parent, data.DevInst, 0) == CR_SUCCESS &&
                CM_Get_Device_IDW(parent, parent_id, 511, 0) == CR_SUCCESS)
                entry.serial = serial_of_instance(utf8_of(parent_id));
        }
        wchar_t paths[1024] = {};
        if (SetupDiGetDeviceRegistryPropertyW(set, &data, SPDRP_LOCATION_PATHS, nullptr, reinterpret_cast<BYTE*>(paths),
                                              sizeof paths - 2 * sizeof(wchar_t), nullptr))
            entry.location = utf8_of(paths);  // the first of the list
        // Keyed by the UTF-8 port name, the same form list_ports looks up. If two devices claim
        // one name, the later one replaces the earlier.
        info[utf8_of(port)] = entry;
    }
    // Every skip above stays inside the loop, so the device set is released on each path that
    // obtained it.
    SetupDiDestroyDeviceInfoList(set);
    return info;
}

}  // namespace

// There is no sysfs tree here, so both paths are ignored and the list is empty.
std::vector<PortInfo> list_ports_sysfs(const std::filesystem::path&, const std::filesystem::path&) { return {}; }

// The registry key decides which ports exist; Setup API only adds details. A port that it does not
// know is still listed, with its name and kernel device alone.
std::vector<PortInfo> list_ports() {
    std::vector<PortInfo> ports;
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return ports;
    const std::map<std::string, SetupInfo> setup = setup_info();
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        // Reset on each pass, because the call replaces it with the length of the name it returned
        // and would take that as the next buffer size.
        DWORD name_chars = 256;
        wchar_t value[256] = {};
        DWORD value_size = sizeof value - sizeof(wchar_t), type = 0;
        LONG rc = RegEnumValueW(key, i, name, &name_chars, nullptr, &type, reinterpret_cast<BYTE*>(value), &value_size);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        // An entry that is not a string, or does not fit the buffers, is skipped and the
        // enumeration goes on with the next index.
        if (rc != ERROR_SUCCESS || type != REG_SZ) continue;
        PortInfo p;
        p.port = utf8_of(value);
        p.driver = utf8_of(std::wstring_view(name, name_chars));
        if (auto s = setup.find(p.port); s != setup.end()) {
            p.product = s->second.friendly_name;
            // On Windows this field holds the whole hardware id rather than a vendor:product pair;
            // adapter_latency_note searches it for the bus name.
            p.usb_id = s->second.hardware_id;
            p.serial = s->second.serial;
            p.location = s->second.location;
        }
        if (!p.port.empty()) ports.push_back(std::move(p));
    }
    RegCloseKey(key);
    std::sort(ports.begin(), ports.end(), [](const PortInfo& a, const PortInfo& b) { return port_name_less(a.port, b.port); });
    return ports;
}

std::string latency_note_sysfs(const std::filesystem::path&, const std::string&) { return {}; }

// Returns a complete line with its line end, or an empty string when the port is not on the FTDI
// bus or has no hardware id. Upper-casing the id first makes the search ignore case.
std::string adapter_latency_note(const std::string& device) {
    const PortInfo p = port_identity(device);
    std::string id = p.usb_id;
    for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (id.find("FTDIBUS") == std::string::npos) return {};
    return "qzflash: note: " + p.port + " is an FTDI adapter, which holds received bytes back up to its latency "
           "timer (16 ms unless changed); flashing is faster with 1 ms: Device Manager, Ports, " + p.port +
           ", Properties, Port Settings, Advanced, Latency Timer\n";
}

// Lists the ports afresh on each call and compares names exactly, so "com3" does not find "COM3".
// When nothing matches, the result carries the device text as given, not the shortened name.
PortInfo port_identity(const std::string& device) {
    // "//.//COM3" names COM3.
    std::string name = device;
    if (const std::size_t slash = name.find_last_of("/\\"); slash != std::string::npos) name = name.substr(slash + 1);
    for (PortInfo& p : list_ports())
        if (p.port == name) return p;
    PortInfo p;
    p.port = device;
    return p;
}

}  // namespace qz::flash
