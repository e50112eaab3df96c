// The illumination client against the simulated service: message layout, id limits,
// the one-shot operations, a missing or hostile service, and the trace lines.
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "illumination_fixture.h"

namespace lumen::test {
namespace {

class ClientTest : public IlluminationTest {};

// 31 characters plus the terminator exactly fill the 32-byte id field.
const std::string kId31(31, 'a');
// The closing "c" is the 32nd character, so an id cut to 31 shows up as b's alone.
const std::string kId32 = std::string(31, 'b') + "c";

TEST_F(ClientTest, MessageIsStateFieldsInOrderThenZeroPaddedId) {
    serve();
    int sock = illumination_connect();
    ASSERT_GE(sock, 0) << strerror(errno);
    // Distinct byte values make a swapped field or a wrong byte order visible. The arguments are
    // colour, flash mode, on time, off time and brightness mode.
    light_state_t st = state_of(0x11223344u, 2, 300, 0x01020304u, 1);
    EXPECT_EQ(0, illumination_set_light_state(sock, "notifications", &st));

    auto msgs = received(1);
    const auto &b = msgs[0].bytes;
    // Five 4-byte fields, low byte first: 0x11223344 becomes 44 33 22 11, and 300, which is
    // 0x012c, becomes 2c 01 00 00.
    const uint8_t want_state[20] = {0x44, 0x33, 0x22, 0x11, 2, 0, 0, 0, 0x2c, 1,
                                    0,    0,    4,    3,    2, 1, 1, 0, 0,    0};
    EXPECT_EQ(0, memcmp(want_state, b.data(), 20));
    EXPECT_EQ(0, memcmp("notifications", b.data() + 20, 14)) << "id with its terminator";
    // The 20 state bytes and the 14 of "notifications" with its terminator end at offset 34. The
    // rest of the id field must be zero, so that no leftover memory goes out with the message.
    for (size_t i = 20 + 14; i < b.size(); ++i) {
        EXPECT_EQ(0, b[i]) << "byte " << i << " after the terminator";
    }
    EXPECT_EQ("notifications", msgs[0].light_id);
    close(sock);
}

TEST_F(ClientTest, SetLightStateLeavesTheConnectionToItsCaller) {
    serve();
    int sock = illumination_connect();
    ASSERT_GE(sock, 0);
    light_state_t a = state_of(1), b = state_of(2);
    EXPECT_EQ(0, illumination_set_light_state(sock, "one", &a));
    EXPECT_EQ(0, illumination_set_light_state(sock, "two", &b));
    auto msgs = received(2);
    EXPECT_EQ(msgs[0].connection, msgs[1].connection);
    // This must come before close(sock): it shows that neither call closed the connection, while
    // the wait after the close shows that the caller's own close is what ends it.
    EXPECT_EQ(0u, service().closed()) << "still open until the caller closes it";
    close(sock);
    EXPECT_TRUE(service().wait_for_closed(1));
}

TEST_F(ClientTest, IdOf31CharactersIsSentWhole) {
    serve();
    light_state_t st = state_of(0xff);
    int sock = illumination_connect();
    ASSERT_GE(sock, 0);
    EXPECT_EQ(0, illumination_set_light_state(sock, kId31.c_str(), &st));
    close(sock);
    // These two calls open a connection of their own, so the length limit is tried on each of the
    // three ways to send an id.
    EXPECT_EQ(0, illumination_set_brightness(kId31.c_str(), 1));
    EXPECT_EQ(0, send_light_cmd(&st, kId31.c_str()));
    for (const auto &m : received(3)) {
        EXPECT_EQ(kId31, m.light_id);
        // 20 state bytes and 32 id bytes make 52, so index 51 is the last byte of the message.
        EXPECT_EQ(0, m.bytes[51]) << "the terminator fills the last byte";
    }
}

TEST_F(ClientTest, IdOf32CharactersIsRefusedButCutBySendLightCmd) {
    serve();
    light_state_t st = state_of(0xff);
    int sock = illumination_connect();
    ASSERT_GE(sock, 0);
    // -22 is -EINVAL. The caller's socket stays open after the refusal and is still the caller's
    // to close.
    EXPECT_EQ(-22, illumination_set_light_state(sock, kId32.c_str(), &st));
    close(sock);
    EXPECT_EQ(-22, illumination_set_brightness(kId32.c_str(), 1));
    EXPECT_EQ(2, log().count("illumination_set_light_state: Light id '" + kId32 + "' too long",
                             "illumination_api"))
        << log().dump();
    // Two closed connections are expected: the one opened above and one that
    // illumination_set_brightness made for itself before its id was refused. Waiting for both
    // closes first gives the empty message list below its meaning, since nothing more can arrive
    // on them.
    EXPECT_TRUE(service().wait_for_closed(2));
    EXPECT_TRUE(service().messages().empty()) << "nothing sent for a refused id";
    EXPECT_EQ(0u, service().stray_bytes());

    // The same id succeeds here because send_light_cmd shortens it to 31 characters instead of
    // refusing it.
    EXPECT_EQ(0, send_light_cmd(&st, kId32.c_str()));
    auto msgs = received(1);
    EXPECT_EQ(kId32.substr(0, 31), msgs[0].light_id);
}

TEST_F(ClientTest, BrightnessBecomesGreyColourWithOtherFieldsZero) {
    serve();
    const struct {
        uint32_t brightness;
        uint32_t color;
    } cases[] = {{128, 0x00808080u}, {0, 0}, {255, 0x00ffffffu}, {256, 0x01010100u}};
    for (const auto &c : cases) {
        EXPECT_EQ(0, illumination_set_brightness("backlight", c.brightness));
    }
    auto msgs = received(4);
    // The calls were made one after another, so message i belongs to case i.
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(cases[i].brightness);
        EXPECT_EQ(cases[i].color, msgs[i].color);
        EXPECT_EQ(0, msgs[i].flash_mode);
        EXPECT_EQ(0u, msgs[i].flash_on_ms);
        EXPECT_EQ(0u, msgs[i].flash_off_ms);
        EXPECT_EQ(0, msgs[i].brightness_mode);
        EXPECT_EQ("backlight", msgs[i].light_id);
    }
    EXPECT_TRUE(service().wait_for_closed(4)) << "one connection per message, closed after it";
    EXPECT_EQ(4u, service().accepted());
}

TEST_F(ClientTest, ThermalLimitAndMitigationUseTheThermalId) {
    serve();
    EXPECT_EQ(0, illumination_set_thermal_limit(200));
    // The same limit is sent with enable 5 and then 0, so the two messages differ in
    // brightness_mode alone. The limit 10 is 0x0a and gives the colour 0x000a0a0a.
    EXPECT_EQ(0, illumination_set_thermal_mitigation(10, 5));
    EXPECT_EQ(0, illumination_set_thermal_mitigation(10, 0));
    auto msgs = received(3);
    for (const auto &m : msgs) {
        EXPECT_EQ("thermal", m.light_id);
    }
    EXPECT_EQ(0x00c8c8c8u, msgs[0].color);
    EXPECT_EQ(0, msgs[0].brightness_mode);
    EXPECT_EQ(0x000a0a0au, msgs[1].color);
    EXPECT_EQ(1, msgs[1].brightness_mode) << "any non-zero enable is 1";
    EXPECT_EQ(0, msgs[2].brightness_mode);
}

TEST_F(ClientTest, SystemAlsSwitchSendsOneOrZero) {
    serve();
    EXPECT_EQ(0, sysals_activate());
    EXPECT_EQ(0, sysals_deactivate());
    auto msgs = received(2);
    EXPECT_EQ("system_als", msgs[0].light_id);
    // The switch travels in the colour field as a plain 1 or 0, not spread over the colour bytes
    // as a brightness is.
    EXPECT_EQ(1u, msgs[0].color);
    EXPECT_EQ("system_als", msgs[1].light_id);
    EXPECT_EQ(0u, msgs[1].color);
    EXPECT_TRUE(log().lines().empty()) << log().dump();
}

// No socket file at all, and a socket that nobody listens on.
TEST_F(ClientTest, ConnectionFailuresGiveEachOperationsResultAndOneMessage) {
    const struct {
        bool bound;
        int err;
    } cases[] = {{false, ENOENT}, {true, ECONNREFUSED}};
    light_state_t st = state_of(0xff0000);
    for (const auto &c : cases) {
        SCOPED_TRACE(strerror(c.err));
        std::unique_ptr<Service> refusing;
        if (c.bound) {
            // The socket lives for one pass of the loop. It is made after the ENOENT case, which
            // needs the path to be absent.
            refusing = std::make_unique<Service>(tree().root(), Mode::kRefuse);
        }
        // Clearing before each group keeps the counts below tied to the calls that follow.
        log().clear();
        // send_light_cmd hands back the negative errno, while the operations in the next group
        // reduce the same failure to -1.
        EXPECT_EQ(-c.err, send_light_cmd(&st, "button_dark"));
        EXPECT_EQ(1u, log().lines().size()) << log().dump();
        EXPECT_EQ(1, log().count(std::string("Error connecting to illuminatino service: ") +
                                     strerror(c.err),
                                 "lights-utils"))
            << log().dump();
        EXPECT_EQ(6, log().lines().at(0).priority);

        log().clear();
        EXPECT_EQ(-1, illumination_set_brightness("backlight", 10));
        EXPECT_EQ(-1, illumination_set_thermal_limit(10));
        EXPECT_EQ(-1, illumination_set_thermal_mitigation(10, 1));
        EXPECT_EQ(-1, sysals_activate());
        EXPECT_EQ(-1, sysals_deactivate());
        // One message for each of the five calls above, with the same text whichever operation
        // failed.
        EXPECT_EQ(5, log().count(std::string("Failed to connect to illumination service: ") +
                                     strerror(c.err),
                                 "illumination_api"))
            << log().dump();
        for (const LogLine &l : log().lines()) {
            EXPECT_EQ(6, l.priority) << l.line;
        }
        EXPECT_EQ(-1, illumination_connect());
        // illumination_connect leaves the cause in errno for its caller, so errno is read straight
        // after the call, before anything else can change it.
        EXPECT_EQ(c.err, errno);
    }
}

// The service takes the connection and closes it before the message is sent. The send
// must fail with a result, not end the process with SIGPIPE.
Service *g_closing = nullptr;
// Connections made so far through the hook. wait_for_closed takes a running total, so the nth
// connection waits for the nth close.
size_t g_closes = 0;
// Stands in for connect and returns only after the service has closed its end. Without the wait, a
// send could win the race against the close and succeed now and then, and the test would not be
// repeatable.
int connect_then_wait_for_close(int fd, const sockaddr *addr, socklen_t len) {
    int r = ::connect(fd, addr, len);
    if (r == 0) {
        g_closing->wait_for_closed(++g_closes);
    }
    return r;
}

TEST_F(ClientTest, ServiceThatClosesAtOnceGivesResultsNotSignal) {
    struct sigaction old;
    // A null new action only reads the current disposition. If SIGPIPE were already ignored, the
    // test would pass even when the client gave no protection of its own.
    ASSERT_EQ(0, sigaction(SIGPIPE, nullptr, &old));
    ASSERT_EQ(SIG_DFL, old.sa_handler) << "SIGPIPE must still be able to end this process";
    // The hook reads g_closing and g_closes, so both are set before it is installed.
    g_closing = &serve(Mode::kCloseAtOnce);
    g_closes = 0;
    sys::table().connect = connect_then_wait_for_close;

    light_state_t st = state_of(0x00ff00);
    // The caller gets -5, which is -EIO, although the log text names the broken pipe.
    EXPECT_EQ(-5, send_light_cmd(&st, "button_dark"));
    EXPECT_EQ(1, log().count("Error sending 'button_dark': Broken pipe", "lights-utils"))
        << log().dump();
    EXPECT_EQ(-5, illumination_set_brightness("backlight", 3));
    EXPECT_EQ(1, log().count("Error sending 'backlight': Broken pipe", "illumination_api"))
        << log().dump();
    EXPECT_EQ(-1, sysals_activate()) << "the failed write's own result";
    EXPECT_EQ(
        1, log().count("Error writing to illumination service (Broken pipe)", "illumination_api"))
        << log().dump();

    auto lines = sends();
    // The trace keeps the errno of the send itself, -EPIPE, for the three calls, although they
    // returned -5, -5 and -1.
    ASSERT_EQ(3u, lines.size());
    for (const TraceLine &t : lines) {
        EXPECT_EQ(-EPIPE, t.result) << t.path;
    }
}

// Claims 20 of the 52 bytes were sent, without touching the socket or errno. The client can notice
// the failure from the count alone and has to supply the error code itself.
ssize_t short_send(int, const void *, size_t, int) {
    return 20;
}

TEST_F(ClientTest, ShortSendIsReportedAsFailure) {
    serve();
    sys::table().send = short_send;
    light_state_t st = state_of(1);
    int sock = illumination_connect();
    ASSERT_GE(sock, 0);
    EXPECT_EQ(-5, illumination_set_light_state(sock, "attention", &st));
    close(sock);
    EXPECT_EQ(-5, send_light_cmd(&st, "attention"));
    // One message each from illumination_set_light_state and send_light_cmd. Since errno says
    // nothing useful after a short send, the text is that of EIO.
    EXPECT_EQ(2, log().count("Error sending 'attention': Input/output error")) << log().dump();
    log().clear();
    // The same two calls return -1 when the send itself fails, but -5 when it is short.
    EXPECT_EQ(-5, sysals_activate());
    EXPECT_EQ(-5, sysals_deactivate());
    EXPECT_TRUE(log().lines().empty()) << "no message for a short system_als send";

    auto lines = sends();
    // Two sends of "attention" and two of system_als: the latter stay out of the log but still
    // leave their trace lines.
    ASSERT_EQ(4u, lines.size());
    for (const TraceLine &t : lines) {
        EXPECT_EQ(-5, t.result) << t.path;
    }
}

TEST_F(ClientTest, EveryAttemptedMessageLeavesATraceLine) {
    serve();
    light_state_t st = state_of(0xff00ff00u, 1, 500, 1000, 1);
    EXPECT_EQ(0, send_light_cmd(&st, "button_dark"));
    EXPECT_EQ(0, illumination_set_thermal_mitigation(10, 5));
    EXPECT_EQ(0, send_light_cmd(&st, kId32.c_str()));
    int sock = illumination_connect();
    EXPECT_EQ(-22, illumination_set_light_state(sock, kId32.c_str(), &st));
    close(sock);
    // Waits for the three accepted messages (button_dark, thermal and the shortened id) before the
    // next line destroys the service that is to receive them.
    received(3);
    // From here connecting fails, which shows that a message is traced even when it never reached
    // a socket.
    serve(Mode::kRefuse);
    EXPECT_EQ(-ECONNREFUSED, send_light_cmd(&st, "button_dark"));
    EXPECT_EQ(-1, sysals_activate());

    auto lines = sends();
    // Three delivered messages and two that could not connect make five.
    ASSERT_EQ(5u, lines.size()) << "nothing for the refused id";
    EXPECT_EQ("illumination:button_dark", lines[0].path);
    // The value lists colour in hex, flash mode, on time, off time and brightness mode, in the
    // order of the message fields.
    EXPECT_EQ("0xff00ff00,1,500,1000,1", lines[0].value);
    EXPECT_EQ(0, lines[0].result);
    EXPECT_EQ("illumination:thermal", lines[1].path);
    EXPECT_EQ("0x000a0a0a,0,0,0,1", lines[1].value);
    EXPECT_EQ("illumination:" + kId32.substr(0, 31), lines[2].path) << "the id as sent";
    EXPECT_EQ("illumination:button_dark", lines[3].path);
    EXPECT_EQ(-ECONNREFUSED, lines[3].result);
    EXPECT_EQ("illumination:system_als", lines[4].path);
    EXPECT_EQ("0x00000001,0,0,0,0", lines[4].value);
    EXPECT_EQ(-ECONNREFUSED, lines[4].result);
}

TEST_F(ClientTest, ConcurrentCallersEachSendWholeMessages) {
    serve();
    constexpr int kThreads = 4;
    constexpr uint32_t kEach = 25;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run. The failure
        // count is shared by reference and therefore atomic.
        threads.emplace_back([t, &failures] {
            std::string id = "light" + std::to_string(t);
            for (uint32_t i = 0; i < kEach; ++i) {
                // The colour doubles as a sequence number, 0 to 24 for each thread, which the
                // check after the joins relies on.
                light_state_t st = state_of(i);
                if (send_light_cmd(&st, id.c_str()) != 0) {
                    ++failures;
                }
            }
        });
    }
    for (auto &th : threads) {
        th.join();
    }
    EXPECT_EQ(0, failures.load());
    auto msgs = received(kThreads * kEach);
    // Next colour expected from each thread. Messages of different threads may interleave freely,
    // but within one thread the colours must count up without a gap or a repeat.
    std::vector<uint32_t> next(kThreads, 0);
    for (const auto &m : msgs) {
        int t = m.light_id.back() - '0';
        // Stops the test before a damaged id could index outside next. One digit is enough for the
        // thread number while kThreads is at most 10.
        ASSERT_TRUE(t >= 0 && t < kThreads) << m.light_id;
        EXPECT_EQ(next[t]++, m.color) << "each caller's messages in its order";
    }
    EXPECT_EQ(0u, service().stray_bytes());
}

}  // namespace
}  // namespace lumen::test
