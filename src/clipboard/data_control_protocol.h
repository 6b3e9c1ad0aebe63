#pragma once

// Interface tables of the two Wayland data-control protocols, which let a client without a
// surface or keyboard focus own the selection: ext-data-control-v1 (staging, preferred) and its
// deprecated predecessor wlr-data-control-unstable-v1. Debian 12 ships neither protocol's XML, so
// the tables are written here; both protocols share requests, events and their order and differ
// only in names and versions.

#include <wayland-client-core.h>

#include <cstdint>

namespace generator::clipboard::protocol {

struct DataControl {
    const wl_interface* manager;
    const wl_interface* device;
    const wl_interface* source;
    const wl_interface* offer;
    uint32_t max_version; // the highest manager version this code speaks
};

extern const DataControl kExtDataControl;
extern const DataControl kWlrDataControl;

// Opcodes, the same in both protocols.
namespace manager {
    constexpr uint32_t create_data_source = 0;
    constexpr uint32_t get_data_device = 1;
    constexpr uint32_t destroy = 2;
}
namespace device {
    constexpr uint32_t set_selection = 0;
    constexpr uint32_t destroy = 1;
}
namespace source {
    constexpr uint32_t offer = 0;
    constexpr uint32_t destroy = 1;
}
namespace offer {
    constexpr uint32_t destroy = 1;
}

// Event handlers, in event order, as wl_proxy_add_listener takes them.
struct DeviceListener {
    void (*data_offer)(void* data, wl_proxy* device, wl_proxy* offer);
    void (*selection)(void* data, wl_proxy* device, wl_proxy* offer);
    void (*finished)(void* data, wl_proxy* device);
    void (*primary_selection)(void* data, wl_proxy* device, wl_proxy* offer);
};

struct SourceListener {
    void (*send)(void* data, wl_proxy* source, const char* mime_type, int32_t fd);
    void (*cancelled)(void* data, wl_proxy* source);
};

} // namespace generator::clipboard::protocol
