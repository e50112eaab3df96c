// A simulated illumination service: the peer of the library's illumination client on a
// host, for the tests and lumenctl.
//
// It listens on "/dev/socket/illumination" under a device root, serves any number of
// connections on a thread of its own and records every 52-byte message it reads. It
// uses the plain system calls, not the library's door, so that faults injected into the
// library never reach it. All members may be called from any thread; the records are
// guarded by one mutex inside.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumen::sim {

// One message as the service read it.
struct IlluminationMessage {
    std::string light_id;  // up to the first NUL of the id field
    uint32_t color = 0;
    int32_t flash_mode = 0;
    uint32_t flash_on_ms = 0;
    uint32_t flash_off_ms = 0;
    int32_t brightness_mode = 0;
    std::array<uint8_t, 52> bytes{};                // as received
    std::chrono::steady_clock::time_point arrival;  // when its last byte was read
    uint64_t seq = 0;                               // 0, 1, 2, ... in arrival order
    uint64_t connection = 0;                        // 0, 1, 2, ... in accept order
};

class IlluminationService {
  public:
    enum class Mode {
        kRead,         // accept every connection and read its messages
        kRefuse,       // socket file bound but not listening: connect gets ECONNREFUSED
        kCloseAtOnce,  // accept, then close without reading
        kNeverRead,    // accept and hold the connection open without reading
        kNeverAccept,  // listen with the backlog, never accept: connects queue up
    };

    static constexpr size_t kMessageSize = 52;

    // Starts serving under `device_root` (the directory that the library uses as its
    // device root); /dev/socket is made when missing. Throws std::runtime_error when the
    // socket cannot be set up (a socket path longer than 107 bytes, for instance).
    explicit IlluminationService(const std::string &device_root, Mode mode = Mode::kRead,
                                 int backlog = 16);
    // Stops the thread, closes every descriptor and removes the socket file.
    ~IlluminationService();
    IlluminationService(const IlluminationService &) = delete;
    IlluminationService &operator=(const IlluminationService &) = delete;

    // Restarts the service in another mode: open connections and the listening socket
    // are closed (connections queued but not accepted are refused), records are kept.
    void set_mode(Mode mode);
    Mode mode() const;

    // Host path of the socket.
    const std::string &socket_path() const { return path_; }

    // Waits until at least `n` messages have been recorded or `timeout` has passed.
    bool wait_for_messages(
        size_t n, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;
    std::vector<IlluminationMessage> messages() const;
    // Connections accepted so far, and those that the service has closed (at the peer's
    // end of stream, or at once in kCloseAtOnce).
    size_t accepted() const;
    size_t closed() const;
    bool wait_for_accepted(
        size_t n, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;
    bool wait_for_closed(size_t n,
                         std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;
    // Bytes of connections that ended in the middle of a message.
    size_t stray_bytes() const;
    // Forgets the recorded messages (counters go on).
    void clear();

  private:
    struct Conn {
        int fd;
        uint64_t id;
        std::vector<uint8_t> pending;
    };

    void start();
    void stop();
    void run();
    void accept_one();
    // False when the connection has ended and was closed.
    bool read_from(Conn &conn);

    std::string path_;
    int backlog_;
    Mode mode_;
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};  // a byte on wake_[1] stops the thread
    std::thread thread_;
    std::vector<Conn> conns_;  // owned by the thread while it runs

    mutable std::mutex mutex_;  // guards everything below
    mutable std::condition_variable changed_;
    std::vector<IlluminationMessage> messages_;
    uint64_t next_seq_ = 0;
    uint64_t accepted_ = 0;
    size_t closed_ = 0;
    size_t stray_ = 0;
};

}  // namespace lumen::sim
