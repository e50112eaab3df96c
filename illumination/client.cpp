// Client of the illumination service: the 52-byte message and the operations that send
// it. No state and no lock: every call runs on its caller's thread with a connection of
// its own (illumination_set_light_state uses the caller's). send_light_cmd also runs on
// the common_wq thread for scenario steps and under core_mutex for "button_dark", so
// nothing here allocates or calls back into the library, and the one-shot operations
// wait for the service at most kServiceTimeoutMs for the connection and again for the
// send (a hung service costs a failed message, not a stalled device). A signal that
// interrupts the connect or the send does not cost the message: the call goes on for
// what is left of its bound, measured on the monotonic clock.
//
// Every socket the client opens is made here through the system-call door, close-on-exec
// from its first moment, and only connected by the platform's socket_local_client_connect
// (the platform's socket_local_client makes sockets that an exec'd child would inherit).
//
// Every message that a call tries to send leaves a trace line, "illumination:<id>" with
// the five state fields, and 0, -5 for a short send, or minus the errno of the failed
// connection or send.
#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>

#include "illumination/illumination.h"
#include "platform/clock.h"
#include "platform/cutils_sockets.h"
#include "platform/log.h"
#include "platform/sys.h"
#include "platform/trace.h"

namespace {

constexpr size_t kMaxIdLen = sizeof(illumination_msg::light_id) - 1;  // 31

// How long a one-shot operation waits for the service to take its connection, and then
// again for it to take the message. The library's own sends run with core_mutex held
// ("button_dark", from the backlight's hook) or on common_wq (scenario steps), so a
// service that stops accepting would otherwise stall every light, fade and blink of
// the device for as long as it hangs. A live local service takes both at once.
constexpr int kServiceTimeoutMs = 100;

int64_t now_ns() {
    return static_cast<int64_t>(lumen::clock::monotonic_ns());
}

int64_t deadline_after_bound() {
    return now_ns() + static_cast<int64_t>(kServiceTimeoutMs) * 1000000;
}

// Bounds the socket's next blocking connect or send by what is left until `deadline`.
// False with errno set when nothing is left (EAGAIN, as a send that timed out) or the
// option cannot be set. A limit of zero would mean no limit, so the least is 1 us.
bool limit_to(int sock, int64_t deadline) {
    int64_t left_us = (deadline - now_ns()) / 1000;
    if (left_us <= 0) {
        errno = EAGAIN;
        return false;
    }
    timeval limit;
    limit.tv_sec = static_cast<time_t>(left_us / 1000000);
    limit.tv_usec = static_cast<suseconds_t>(left_us % 1000000);
    return lumen::sys::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
}

// A connect that the kernel goes on with after it returned (EALREADY, EINPROGRESS): waits
// until the socket is writable or `deadline` passes, then takes its outcome from
// SO_ERROR. 0, or -1 with errno set.
int finish_connect(int sock, int64_t deadline) {
    for (;;) {
        int64_t left_ns = deadline - now_ns();
        if (left_ns <= 0) {
            errno = EAGAIN;
            return -1;
        }
        pollfd p;
        p.fd = sock;
        p.events = POLLOUT;
        p.revents = 0;
        int n = lumen::sys::poll(&p, 1, static_cast<int>((left_ns + 999999) / 1000000));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            continue;  // the loop's head tells a spent bound from an early wake-up
        }
        int err = 0;
        socklen_t len = sizeof err;
        if (lumen::sys::getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
            return -1;
        }
        if (err != 0) {
            errno = err;
            return -1;
        }
        return 0;
    }
}

// Fills `msg` from the state and at most the first 31 characters of the id, with zero
// bytes after the terminator: the service compares the whole id field.
void build_msg(illumination_msg *msg, const light_state_t *state, const char *id) {
    memset(msg, 0, sizeof *msg);
    msg->state.color = state->color;
    msg->state.flashMode = state->flashMode;
    msg->state.flashOnMS = state->flashOnMS;
    msg->state.flashOffMS = state->flashOffMS;
    msg->state.brightnessMode = state->brightnessMode;
    memcpy(msg->light_id, id, strnlen(id, kMaxIdLen));
}

void trace_msg(const illumination_msg &msg, int result) {
    if (!lumen::trace::enabled()) {
        return;
    }
    char path[sizeof "illumination:" + sizeof msg.light_id];
    snprintf(path, sizeof path, "illumination:%s", msg.light_id);
    char value[80];
    snprintf(value, sizeof value, "0x%08x,%d,%u,%u,%d", msg.state.color, msg.state.flashMode,
             msg.state.flashOnMS, msg.state.flashOffMS, msg.state.brightnessMode);
    lumen::trace::line(path, value, result);
}

// The outcome of one send of the whole message.
struct SendResult {
    ssize_t sent;  // what send() returned
    int err;       // errno of a failed send; EIO for a short one
    bool whole() const { return sent == static_cast<ssize_t>(sizeof(illumination_msg)); }
};

// One send of the 52 bytes. MSG_NOSIGNAL: a service that has closed its end must cost
// us an EPIPE result, not the SIGPIPE that would end the calling process. With a
// deadline (a one-shot connection, whose sends this file bounds) a send interrupted by a
// signal before it took any byte is made again for what is left of the bound; on the
// caller's own connection the one call's result stands.
SendResult send_msg(int sock, const illumination_msg &msg, const int64_t *deadline = nullptr) {
    SendResult r;
    for (;;) {
        if (deadline && !limit_to(sock, *deadline)) {
            r.sent = -1;
            break;
        }
        r.sent = lumen::sys::send(sock, &msg, sizeof msg, MSG_NOSIGNAL);
        if (r.sent < 0 && errno == EINTR && deadline) {
            continue;
        }
        break;
    }
    r.err = r.sent < 0 ? errno : 0;
    if (r.sent >= 0 && !r.whole()) {
        r.err = EIO;  // errno says nothing after a short send
    }
    trace_msg(msg, r.whole() ? 0 : (r.sent < 0 ? -r.err : -EIO));
    return r;
}

// The trace line of a message whose connection failed with `err`.
void trace_connect_failure(const illumination_msg &msg, int err) {
    trace_msg(msg, -err);
}

// A socket of the client's own, close-on-exec, -1 with errno set on failure.
int client_socket() {
    return lumen::sys::socket(AF_UNIX, SOCK_STREAM, 0);
}

// The connection of a one-shot operation: illumination_connect's, except that the
// connect gives up with EAGAIN kServiceTimeoutMs after it began. SO_SNDTIMEO bounds
// each try on a local stream socket (a connect to a listener whose backlog is full
// waits under the same limit as a send), and each try gets what is left of the bound.
// A try cut by a signal is made again; if the kernel finished or went on with the
// interrupted connection meanwhile, the next try says so (EISCONN, or EALREADY and
// the like, whose outcome finish_connect waits for). -1 with errno set on failure.
int connect_one_shot() {
    int sock = client_socket();
    if (sock < 0) {
        return -1;
    }
    const int64_t deadline = deadline_after_bound();
    int rc = -1;
    for (;;) {
        if (!limit_to(sock, deadline)) {
            break;
        }
        if (socket_local_client_connect(sock, "illumination", ANDROID_SOCKET_NAMESPACE_RESERVED,
                                        SOCK_STREAM) >= 0) {
            rc = 0;
            break;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EISCONN) {
            rc = 0;
            break;
        }
        if (errno == EALREADY || errno == EINPROGRESS) {
            rc = finish_connect(sock, deadline);
        }
        break;
    }
    if (rc != 0) {
        int err = errno;
        lumen::sys::close(sock);
        errno = err;
        return -1;
    }
    return sock;
}

// illumination_set_light_state; with a deadline, the send is a one-shot call's (see
// send_msg).
int set_light_state(int sock, const char *light_id, const light_state_t *state,
                    const int64_t *deadline) {
    if (!light_id || !state) {
        return -EINVAL;
    }
    if (strlen(light_id) > kMaxIdLen) {
        __android_log_print(ANDROID_LOG_ERROR, ILLUMINATION_TAG, "%s: Light id '%s' too long",
                            "illumination_set_light_state", light_id);
        return -EINVAL;
    }
    illumination_msg msg;
    build_msg(&msg, state, light_id);
    SendResult r = send_msg(sock, msg, deadline);
    if (!r.whole()) {
        __android_log_print(ANDROID_LOG_ERROR, ILLUMINATION_TAG, "Error sending '%s': %s", light_id,
                            strerror(r.err));
        return -EIO;
    }
    return 0;
}

// The "thermal", brightness and mitigation messages: one connection, one message.
int send_brightness(const char *id, uint32_t brightness, int32_t brightness_mode) {
    light_state_t state;
    memset(&state, 0, sizeof state);
    // Not masked: a value above 255 spills into the neighbouring colour bytes.
    state.color = brightness * 0x010101u;
    state.brightnessMode = brightness_mode;
    int sock = connect_one_shot();
    if (sock < 0) {
        int err = errno;
        __android_log_print(ANDROID_LOG_ERROR, ILLUMINATION_TAG,
                            "Failed to connect to illumination service: %s", strerror(err));
        if (id && strlen(id) <= kMaxIdLen) {
            illumination_msg msg;
            build_msg(&msg, &state, id);
            trace_connect_failure(msg, err);
        }
        return sock;
    }
    const int64_t deadline = deadline_after_bound();
    int ret = set_light_state(sock, id, &state, &deadline);
    lumen::sys::close(sock);
    return ret;
}

int sysals_send(uint32_t color) {
    light_state_t state;
    memset(&state, 0, sizeof state);
    state.color = color;
    illumination_msg msg;
    build_msg(&msg, &state, "system_als");
    int sock = connect_one_shot();
    if (sock < 0) {
        int err = errno;
        __android_log_print(ANDROID_LOG_ERROR, ILLUMINATION_TAG,
                            "Failed to connect to illumination service: %s", strerror(err));
        trace_connect_failure(msg, err);
        return -1;
    }
    const int64_t deadline = deadline_after_bound();
    SendResult r = send_msg(sock, msg, &deadline);
    lumen::sys::close(sock);
    if (r.sent < 0) {
        __android_log_print(ANDROID_LOG_ERROR, ILLUMINATION_TAG,
                            "Error writing to illumination service (%s)", strerror(r.err));
        return static_cast<int>(r.sent);
    }
    // A short send is a failure too: the service never got the message.
    return r.whole() ? 0 : -EIO;
}

}  // namespace

extern "C" int illumination_connect(void) {
    int sock = client_socket();
    if (sock < 0) {
        return -1;
    }
    if (socket_local_client_connect(sock, "illumination", ANDROID_SOCKET_NAMESPACE_RESERVED,
                                    SOCK_STREAM) < 0) {
        int err = errno;
        lumen::sys::close(sock);
        errno = err;
        return -1;
    }
    return sock;
}

extern "C" int illumination_set_light_state(int sock, const char *light_id,
                                            const light_state_t *state) {
    return set_light_state(sock, light_id, state, nullptr);
}

extern "C" int illumination_set_brightness(const char *light_id, uint32_t brightness) {
    return send_brightness(light_id, brightness, 0);
}

extern "C" int illumination_set_thermal_limit(uint32_t brightness) {
    return send_brightness("thermal", brightness, 0);
}

extern "C" int illumination_set_thermal_mitigation(uint32_t level, int enable) {
    return send_brightness("thermal", level, enable ? 1 : 0);
}

extern "C" int sysals_activate(void) {
    return sysals_send(1);
}

extern "C" int sysals_deactivate(void) {
    return sysals_send(0);
}

extern "C" int send_light_cmd(const light_state_t *state, const char *light_id) {
    if (!state || !light_id) {
        return -EINVAL;
    }
    illumination_msg msg;
    build_msg(&msg, state, light_id);
    int sock = connect_one_shot();
    if (sock < 0) {
        int err = errno;
        __android_log_print(ANDROID_LOG_ERROR, LIGHTS_UTILS_TAG,
                            "Error connecting to illuminatino service: %s", strerror(err));
        trace_connect_failure(msg, err);
        return -err;
    }
    const int64_t deadline = deadline_after_bound();
    SendResult r = send_msg(sock, msg, &deadline);
    if (!r.whole()) {
        __android_log_print(ANDROID_LOG_ERROR, LIGHTS_UTILS_TAG, "Error sending '%s': %s", light_id,
                            strerror(r.err));
    }
    lumen::sys::close(sock);
    // Failed and short sends both report -5: the caller must be able to tell that the
    // message never reached the service.
    return r.whole() ? 0 : -EIO;
}
