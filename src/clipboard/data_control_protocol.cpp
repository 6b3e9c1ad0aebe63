/*
 * Builds the wl_interface tables libwayland needs to marshal the requests and dispatch the events
 * of both data-control protocols. One macro writes a family of tables and is expanded once per
 * protocol; two DataControl records then gather the results, so a Wayland session picks a family
 * at run time and runs the same code for either. A message's place in its array is its opcode, so
 * the request arrays must keep the order of the header's opcode constants, and the event arrays
 * that of the listener structs. The message counts are written by hand and must follow any change
 * to the arrays.
 */
#include "clipboard/data_control_protocol.h"

#include <wayland-client-protocol.h>

namespace generator::clipboard::protocol {

// One family of four interfaces. "since" is the version prefix of the primary-selection messages,
// which wlr added in version 2 and ext has had from the start.
#define GENERATOR_DATA_CONTROL(family, prefix, version, since)                                               \
    extern const wl_interface family##_manager;                                                              \
    extern const wl_interface family##_device;                                                               \
    extern const wl_interface family##_source;                                                               \
    extern const wl_interface family##_offer;                                                                \
                                                                                                             \
    namespace family##_types                                                                                 \
    {                                                                                                        \
        const wl_interface* none[] = { nullptr, nullptr };                                                   \
        const wl_interface* new_source[] = { &family##_source };                                             \
        const wl_interface* new_device_for_seat[] = { &family##_device, &wl_seat_interface };                \
        const wl_interface* source_or_null[] = { &family##_source };                                         \
        const wl_interface* offer_arg[] = { &family##_offer };                                               \
                                                                                                             \
        const wl_message manager_requests[] = {                                                              \
            { "create_data_source", "n", new_source },                                                       \
            { "get_data_device", "no", new_device_for_seat },                                                \
            { "destroy", "", none },                                                                         \
        };                                                                                                   \
        const wl_message device_requests[] = {                                                               \
            { "set_selection", "?o", source_or_null },                                                       \
            { "destroy", "", none },                                                                         \
            { "set_primary_selection", since "?o", source_or_null },                                         \
        };                                                                                                   \
        const wl_message device_events[] = {                                                                 \
            { "data_offer", "n", offer_arg },                                                                \
            { "selection", "?o", offer_arg },                                                                \
            { "finished", "", none },                                                                        \
            { "primary_selection", since "?o", offer_arg },                                                  \
        };                                                                                                   \
        const wl_message source_requests[] = {                                                               \
            { "offer", "s", none },                                                                          \
            { "destroy", "", none },                                                                         \
        };                                                                                                   \
        const wl_message source_events[] = {                                                                 \
            { "send", "sh", none },                                                                          \
            { "cancelled", "", none },                                                                       \
        };                                                                                                   \
        const wl_message offer_requests[] = {                                                                \
            { "receive", "sh", none },                                                                       \
            { "destroy", "", none },                                                                         \
        };                                                                                                   \
        const wl_message offer_events[] = {                                                                  \
            { "offer", "s", none },                                                                          \
        };                                                                                                   \
    }                                                                                                        \
                                                                                                             \
    const wl_interface family##_manager                                                                      \
        = { prefix "_data_control_manager_v1", version, 3, family##_types::manager_requests, 0, nullptr };   \
    const wl_interface family##_device = { prefix "_data_control_device_v1", version, 3,                     \
        family##_types::device_requests, 4, family##_types::device_events };                                 \
    const wl_interface family##_source = { prefix "_data_control_source_v1", version, 2,                     \
        family##_types::source_requests, 2, family##_types::source_events };                                 \
    const wl_interface family##_offer = { prefix "_data_control_offer_v1", version, 2,                       \
        family##_types::offer_requests, 1, family##_types::offer_events };

// Adjacent string literals merge: ext yields "ext_data_control_manager_v1" and the signature "?o",
// wlr yields "zwlr_data_control_manager_v1" and "2?o", whose leading digit marks a message that
// needs version 2. Otherwise a signature has one letter per argument: n for a new object, o for an
// object, s for a string, h for a descriptor, with ? allowing null. Each argument needs its entry
// in the types array, so "none" holds two nulls to cover "sh". The extern declarations let the
// arrays point at interfaces defined after them, and the per-family namespaces keep equal array
// names apart.
GENERATOR_DATA_CONTROL(ext, "ext", 1, "")
GENERATOR_DATA_CONTROL(wlr, "zwlr", 2, "2")

#undef GENERATOR_DATA_CONTROL

const DataControl kExtDataControl = { &ext_manager, &ext_device, &ext_source, &ext_offer, 1 };
// All four pointers have the same type, so a swapped pair would still compile: keep the order
// manager, device, source, offer. The last value caps the version that Session::connect() binds,
// which is the smaller of it and the advertised one: a wlr manager advertised at 1 is bound at 1,
// one advertised at 3 is bound at 2. Keep it equal to the version given to the macro, because
// serve() creates the device and the source at the manager's version. on_global() matches
// advertised globals against the manager's name, so that string decides whether a family is found.
const DataControl kWlrDataControl = { &wlr_manager, &wlr_device, &wlr_source, &wlr_offer, 2 };

} // namespace generator::clipboard::protocol
