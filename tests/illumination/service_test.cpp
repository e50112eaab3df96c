// The simulated illumination service itself: its modes, message framing across reads,
// and its clean shutdown. Driven through plain sockets and the platform's client.
#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "illumination_fixture.h"
#include "platform/cutils_sockets.h"

namespace lumen::test {
namespace {

// Sends hand-built messages to the simulated service and checks what it records and what its
// clients see in each mode. The framing, mode and shutdown cases connect with dial(), and those
// that send bytes build them with msg(), so they choose where the stream is cut; the mode-change
// case goes through send_light_cmd(). A finished send does not show that the service has read
// anything, so cases wait for a count before they look at its records.
class ServiceTest : public IlluminationTest {
  protected:
    static int dial() {
        return socket_local_client("illumination", ANDROID_SOCKET_NAMESPACE_RESERVED, SOCK_STREAM);
    }
    static illumination_msg msg(const char *id, uint32_t color) {
        illumination_msg m;
        // The byte comparison covers all 52 bytes, so the unused tail of light_id must be zero
        // too. It also ends the id, as strncpy copies at most one byte less than the field.
        memset(&m, 0, sizeof m);
        m.state = state_of(color, 1, 2, 3, 4);
        strncpy(m.light_id, id, sizeof m.light_id - 1);
        return m;
    }
};

TEST_F(ServiceTest, MessagesAreFramedAcrossAndWithinReads) {
    serve();
    int fd = dial();
    ASSERT_GE(fd, 0) << strerror(errno);
    illumination_msg two[2] = {msg("a", 1), msg("b", 2)};
    ASSERT_EQ(104, send(fd, two, sizeof two, 0));
    illumination_msg third = msg("c", 3);
    const char *bytes = reinterpret_cast<const char *>(&third);
    ASSERT_EQ(30, send(fd, bytes, 30, 0));
    // The last 22 bytes are held back until the first two messages are recorded, so the third must
    // be joined from separate sends: 30 + 22 = 52.
    ASSERT_TRUE(service().wait_for_messages(2));
    ASSERT_EQ(22, send(fd, bytes + 30, 22, 0));
    ASSERT_EQ(10, send(fd, bytes, 10, 0)) << "a message cut short by the end of stream";
    close(fd);
    ASSERT_TRUE(service().wait_for_closed(1));
    auto msgs = service().messages();
    ASSERT_EQ(3u, msgs.size());
    EXPECT_EQ("c", msgs[2].light_id);
    EXPECT_EQ(3u, msgs[2].color);
    EXPECT_EQ(1, msgs[2].flash_mode);
    EXPECT_EQ(2u, msgs[2].flash_on_ms);
    EXPECT_EQ(3u, msgs[2].flash_off_ms);
    EXPECT_EQ(4, msgs[2].brightness_mode);
    EXPECT_EQ(0, memcmp(&third, msgs[2].bytes.data(), 52));
    EXPECT_EQ(10u, service().stray_bytes());
    for (size_t i = 0; i < msgs.size(); ++i) {
        EXPECT_EQ(i, msgs[i].seq);
        EXPECT_EQ(0u, msgs[i].connection);
    }
    EXPECT_LE(msgs[0].arrival, msgs[2].arrival);
}

TEST_F(ServiceTest, RefuseModeBindsWithoutListening) {
    serve(Mode::kRefuse);
    EXPECT_EQ(-1, dial());
    // The socket's path exists but nobody listens on it; a missing path would give ENOENT, as
    // after the shutdown below.
    EXPECT_EQ(ECONNREFUSED, errno);
}

TEST_F(ServiceTest, NeverReadModeHoldsConnectionsOpen) {
    serve(Mode::kNeverRead);
    int fd = dial();
    ASSERT_GE(fd, 0);
    illumination_msg m = msg("x", 1);
    // The socket buffer takes the bytes although nobody reads them. With MSG_NOSIGNAL a closed
    // peer would fail the check instead of killing the process with SIGPIPE.
    EXPECT_EQ(52, send(fd, &m, sizeof m, MSG_NOSIGNAL));
    ASSERT_TRUE(service().wait_for_accepted(1));
    EXPECT_TRUE(service().messages().empty());
    EXPECT_EQ(0u, service().closed());
    close(fd);
}

TEST_F(ServiceTest, NeverAcceptModeQueuesConnections) {
    serve(Mode::kNeverAccept);
    int fd = dial();
    ASSERT_GE(fd, 0) << "the backlog takes it";
    illumination_msg m = msg("x", 1);
    EXPECT_EQ(52, send(fd, &m, sizeof m, MSG_NOSIGNAL));
    EXPECT_EQ(0u, service().accepted());
    close(fd);
}

TEST_F(ServiceTest, ModeChangeKeepsRecordsAndServesAgain) {
    Service &svc = serve();
    light_state_t st = state_of(5);
    EXPECT_EQ(0, send_light_cmd(&st, "first"));
    ASSERT_TRUE(svc.wait_for_messages(1));
    svc.set_mode(Mode::kRefuse);
    // The refused request leaves no record, so "second" gets sequence number 1.
    EXPECT_EQ(-ECONNREFUSED, send_light_cmd(&st, "lost"));
    svc.set_mode(Mode::kRead);
    EXPECT_EQ(Mode::kRead, svc.mode());
    EXPECT_EQ(0, send_light_cmd(&st, "second"));
    ASSERT_TRUE(svc.wait_for_messages(2));
    auto msgs = svc.messages();
    EXPECT_EQ("first", msgs[0].light_id);
    EXPECT_EQ("second", msgs[1].light_id);
    EXPECT_EQ(1u, msgs[1].seq);
    svc.clear();
    EXPECT_TRUE(svc.messages().empty());
}

TEST_F(ServiceTest, ShutdownRemovesTheSocketAndEndsOpenConnections) {
    auto svc = std::make_unique<Service>(tree().root(), Mode::kRead);
    EXPECT_TRUE(tree().exists("/dev/socket/illumination"));
    int fd = dial();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(svc->wait_for_accepted(1));
    svc.reset();
    EXPECT_FALSE(tree().exists("/dev/socket/illumination"));
    char c;
    EXPECT_EQ(0, ::read(fd, &c, 1)) << "the service's end was closed";
    close(fd);
    EXPECT_EQ(-1, dial());
    EXPECT_EQ(ENOENT, errno);
}

}  // namespace
}  // namespace lumen::test
