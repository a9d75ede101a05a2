#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_set>
#include <vector>

#include "platform/os/NewWindowWatch.h"

namespace {

class X11NewWindowWatch final : public NewWindowWatch {
public:
    X11NewWindowWatch(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t pidAtom)
        : m_connection(connection), m_root(root), m_pidAtom(pidAtom), m_self(static_cast<ProcessId>(getpid())) {}
    ~X11NewWindowWatch() override { xcb_disconnect(m_connection); }
    X11NewWindowWatch(const X11NewWindowWatch&) = delete;
    X11NewWindowWatch& operator=(const X11NewWindowWatch&) = delete;

    int Descriptor() const override {
        return xcb_connection_has_error(m_connection) != 0 ? -1 : xcb_get_file_descriptor(m_connection);
    }

    std::vector<ProcessId> TakeNews() override {
        std::vector<ProcessId> news;
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            Handle(event, news);
            std::free(event);
        }
        xcb_flush(m_connection);
        return news;
    }

private:
    // A new child of the root is followed until it is mapped: a program sets _NET_WM_PID before it shows the
    // window, and a window that never says is given up when it is shown or destroyed.
    void Handle(const xcb_generic_event_t* event, std::vector<ProcessId>& news) {
        switch (event->response_type & 0x7f) {
            case XCB_CREATE_NOTIFY: {
                const auto* created = reinterpret_cast<const xcb_create_notify_event_t*>(event);
                if (created->parent != m_root || created->override_redirect != 0) {
                    return;  // menus, tooltips and other windows no window manager handles
                }
                const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
                xcb_change_window_attributes(m_connection, created->window, XCB_CW_EVENT_MASK, &mask);
                m_followed.insert(created->window);
                // The property may have been set before the mask: ask once now.
                Report(created->window, news);
                return;
            }
            case XCB_PROPERTY_NOTIFY: {
                const auto* changed = reinterpret_cast<const xcb_property_notify_event_t*>(event);
                if (changed->atom == m_pidAtom && changed->state == XCB_PROPERTY_NEW_VALUE) {
                    Report(changed->window, news);
                }
                return;
            }
            case XCB_MAP_NOTIFY: {
                const auto* mapped = reinterpret_cast<const xcb_map_notify_event_t*>(event);
                if (mapped->event == mapped->window) {
                    Report(mapped->window, news);
                    Unfollow(mapped->window);
                }
                return;
            }
            case XCB_DESTROY_NOTIFY: {
                const auto* destroyed = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
                m_followed.erase(destroyed->window);
                m_told.erase(destroyed->window);
                return;
            }
            default:
                return;  // errors (a window gone before it was asked) and events of no interest
        }
    }

    // Adds the process of `window` to `news` once, when the window names one other than this program.
    void Report(xcb_window_t window, std::vector<ProcessId>& news) {
        if (m_told.count(window) != 0 || m_followed.count(window) == 0) {
            return;
        }
        const xcb_get_property_cookie_t cookie =
            xcb_get_property(m_connection, 0, window, m_pidAtom, XCB_ATOM_CARDINAL, 0, 1);
        xcb_generic_error_t* error = nullptr;
        xcb_get_property_reply_t* reply = xcb_get_property_reply(m_connection, cookie, &error);
        std::free(error);
        if (reply == nullptr) {
            return;
        }
        if (reply->format == 32 && reply->type == XCB_ATOM_CARDINAL && xcb_get_property_value_length(reply) == 4) {
            uint32_t pid = 0;
            std::memcpy(&pid, xcb_get_property_value(reply), sizeof pid);
            m_told.insert(window);
            if (pid != 0 && pid != m_self) {
                news.push_back(pid);
            }
        }
        std::free(reply);
    }

    void Unfollow(xcb_window_t window) {
        if (m_followed.erase(window) != 0) {
            const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
            xcb_change_window_attributes(m_connection, window, XCB_CW_EVENT_MASK, &none);
            m_told.erase(window);
        }
    }

    xcb_connection_t* m_connection;
    xcb_window_t m_root;
    xcb_atom_t m_pidAtom;
    ProcessId m_self;
    std::unordered_set<xcb_window_t> m_followed;  // new windows not yet shown
    std::unordered_set<xcb_window_t> m_told;      // followed windows whose process has been told
};

}  // namespace

std::unique_ptr<NewWindowWatch> OpenNewWindowWatch() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0') {
        return nullptr;
    }
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(display, &screenNumber);
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        return nullptr;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    if (screens.rem == 0) {
        xcb_disconnect(connection);
        return nullptr;
    }
    const xcb_window_t root = screens.data->root;
    const char name[] = "_NET_WM_PID";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    if (atom == nullptr) {
        xcb_disconnect(connection);
        return nullptr;
    }
    const xcb_atom_t pidAtom = atom->atom;
    std::free(atom);
    // NOTE: another client may hold SubstructureRedirect (the window manager), but SubstructureNotify is open
    // to every client.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_generic_error_t* error =
        xcb_request_check(connection, xcb_change_window_attributes_checked(connection, root, XCB_CW_EVENT_MASK, &mask));
    if (error != nullptr) {
        std::free(error);
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::make_unique<X11NewWindowWatch>(connection, root, pidAtom);
}
