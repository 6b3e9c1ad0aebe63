// A compositor that is nothing but a seat and (optionally) data-control managers, for the client
// paths no compositor here offers: ext-data-control (sway 1.7 has only wlr) and a compositor
// without data-control at all (as GNOME and Weston are).
//
//   fake_compositor SOCKET MODE OUT_DIR     MODE: both | wlr | none
//
// When a client sets a source as selection, the fake first hands the client's device an offer (to
// see that the client destroys it), then asks the source for "image/png" twice at once, reads both
// pipes to OUT_DIR/received-N, and finally cancels the source. Everything it sees is logged to
// stdout, one line per event, flushed at once.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-server.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ext-data-control-v1-server-protocol.h"
#include "wlr-data-control-unstable-v1-server-protocol.h"

namespace {

constexpr int kReaders = 2;

std::string out_dir;

void log(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// One pipe the fake reads a source's answer from.
struct Reader {
    int index;
    int fd;
    std::vector<char> data;
    wl_event_source* source = nullptr;
    wl_resource* data_source;
    int* open_readers;
};

void destroy_resource(wl_client*, wl_resource* resource) { wl_resource_destroy(resource); }

int on_readable(int fd, uint32_t, void* data)
{
    auto* reader = static_cast<Reader*>(data);
    char buffer[65536];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
        reader->data.insert(reader->data.end(), buffer, buffer + n);
        return 0;
    }
    if (n < 0 && errno == EAGAIN)
        return 0;
    const std::string path = out_dir + "/received-" + std::to_string(reader->index);
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(reader->data.data(), 1, reader->data.size(), file);
        std::fclose(file);
    }
    log("received " + std::to_string(reader->index) + " " + std::to_string(reader->data.size()));
    wl_event_source_remove(reader->source);
    close(fd);
    if (--*reader->open_readers == 0) {
        ext_data_control_source_v1_send_cancelled(reader->data_source);
        log("cancelled");
    }
    delete reader;
    return 0;
}

// ext: the protocol under test. Sources remember their offered types.
struct SourceState {
    std::vector<std::string> types;
    int open_readers = 0;
};

void source_offer(wl_client*, wl_resource* resource, const char* mime_type)
{
    static_cast<SourceState*>(wl_resource_get_user_data(resource))->types.push_back(mime_type);
    log(std::string("offer ") + mime_type);
}

void source_destroyed(wl_resource* resource)
{
    delete static_cast<SourceState*>(wl_resource_get_user_data(resource));
    log("source destroyed");
}

const struct ext_data_control_source_v1_interface kSourceImplementation = { source_offer, destroy_resource };

void offer_receive(wl_client*, wl_resource*, const char*, int32_t fd) { close(fd); }

const struct ext_data_control_offer_v1_interface kOfferImplementation = { offer_receive, destroy_resource };

void offer_destroyed(wl_resource*) { log("offer destroyed"); }

void device_set_selection(wl_client* client, wl_resource* device, wl_resource* source)
{
    if (!source) {
        log("selection cleared");
        return;
    }
    auto* state = static_cast<SourceState*>(wl_resource_get_user_data(source));
    log("selection set with " + std::to_string(state->types.size()) + " type(s)");

    // Tell the device about the new selection, as compositors do: the client must destroy the offer.
    wl_resource* offer = wl_resource_create(client, &ext_data_control_offer_v1_interface, 1, 0);
    wl_resource_set_implementation(offer, &kOfferImplementation, nullptr, offer_destroyed);
    ext_data_control_device_v1_send_data_offer(device, offer);
    for (const auto& type : state->types)
        ext_data_control_offer_v1_send_offer(offer, type.c_str());
    ext_data_control_device_v1_send_selection(device, offer);

    wl_event_loop* loop = wl_display_get_event_loop(wl_client_get_display(client));
    for (int i = 0; i < kReaders; ++i) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        auto* reader = new Reader { i, fds[0], {}, nullptr, source, &state->open_readers };
        reader->source = wl_event_loop_add_fd(loop, fds[0], WL_EVENT_READABLE, on_readable, reader);
        ++state->open_readers;
        ext_data_control_source_v1_send_send(source, "image/png", fds[1]);
        close(fds[1]);
    }
}

void device_set_primary_selection(wl_client*, wl_resource*, wl_resource*) { log("primary selection set"); }

const struct ext_data_control_device_v1_interface kDeviceImplementation
    = { device_set_selection, destroy_resource, device_set_primary_selection };

void device_destroyed(wl_resource*) { log("device destroyed"); }

void manager_create_data_source(wl_client* client, wl_resource* manager, uint32_t id)
{
    wl_resource* source = wl_resource_create(
        client, &ext_data_control_source_v1_interface, wl_resource_get_version(manager), id);
    wl_resource_set_implementation(source, &kSourceImplementation, new SourceState, source_destroyed);
}

void manager_get_data_device(wl_client* client, wl_resource* manager, uint32_t id, wl_resource*)
{
    wl_resource* device = wl_resource_create(
        client, &ext_data_control_device_v1_interface, wl_resource_get_version(manager), id);
    wl_resource_set_implementation(device, &kDeviceImplementation, nullptr, device_destroyed);
}

const struct ext_data_control_manager_v1_interface kManagerImplementation
    = { manager_create_data_source, manager_get_data_device, destroy_resource };

void manager_destroyed(wl_resource*) { log("manager destroyed"); }

// Logged when a client that bound a manager disconnects: objects destroyed by the client itself
// show up before this line, those cleaned up for it after.
void on_client_gone(wl_listener* listener, void*)
{
    log("client gone");
    delete listener;
}

void bind_ext_manager(wl_client* client, void*, uint32_t version, uint32_t id)
{
    auto* gone = new wl_listener {};
    gone->notify = on_client_gone;
    wl_client_add_destroy_listener(client, gone);
    wl_resource* manager = wl_resource_create(client, &ext_data_control_manager_v1_interface, version, id);
    wl_resource_set_implementation(manager, &kManagerImplementation, nullptr, manager_destroyed);
    log("bound ext_data_control_manager_v1 " + std::to_string(version));
}

// wlr is only advertised: a client that prefers ext must never bind it.
void bind_wlr_manager(wl_client* client, void*, uint32_t version, uint32_t id)
{
    wl_resource* manager = wl_resource_create(client, &zwlr_data_control_manager_v1_interface, version, id);
    wl_resource_set_implementation(manager, nullptr, nullptr, nullptr);
    log("bound zwlr_data_control_manager_v1 " + std::to_string(version));
}

void seat_get_device(wl_client*, wl_resource*, uint32_t) { log("unexpected seat request"); }

const struct wl_seat_interface kSeatImplementation
    = { seat_get_device, seat_get_device, seat_get_device, destroy_resource };

void seat_released(wl_resource*) { log("seat released"); }

void bind_seat(wl_client* client, void*, uint32_t version, uint32_t id)
{
    wl_resource* seat = wl_resource_create(client, &wl_seat_interface, version, id);
    wl_resource_set_implementation(seat, &kSeatImplementation, nullptr, seat_released);
    wl_seat_send_capabilities(seat, 0);
}

int listen_on(const char* path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    unlink(path);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0)
        return -1;
    return fd;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s SOCKET both|wlr|none OUT_DIR\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[2];
    out_dir = argv[3];
    wl_display* display = wl_display_create();
    const int fd = listen_on(argv[1]);
    if (fd < 0 || wl_display_add_socket_fd(display, fd) != 0) {
        std::fprintf(stderr, "cannot listen on %s\n", argv[1]);
        return 1;
    }
    wl_global_create(display, &wl_seat_interface, 7, nullptr, bind_seat);
    if (mode == "both")
        wl_global_create(display, &ext_data_control_manager_v1_interface, 1, nullptr, bind_ext_manager);
    if (mode == "both" || mode == "wlr")
        wl_global_create(display, &zwlr_data_control_manager_v1_interface, 2, nullptr, bind_wlr_manager);
    log("ready");
    wl_display_run(display);
    wl_display_destroy(display);
    return 0;
}
