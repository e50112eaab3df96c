// The simulated illumination service. One thread per running service polls the wake
// pipe, the listening socket and the open connections; it alone touches conns_ and
// the descriptors while it runs. mutex_ guards the records that other threads read;
// start() and stop() run on the owner's thread with the service thread not running.
#include "sim/illumination_service.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <stdexcept>

namespace lumen::sim {
namespace {

// The search starts one past the previous slash, so a leading slash yields no empty prefix. For
// "/a/b" the rounds make "/a" and then, when find() returns npos, the whole path.
void make_dirs(const std::string &path) {
    std::string cur;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        cur = path.substr(0, pos);
        if (cur.empty()) {
            continue;
        }
        if (::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) {
            throw std::runtime_error("mkdir " + cur + ": " + strerror(errno));
        }
    }
}

// memcpy() because p may be unaligned within the receive buffer. The bytes are taken in host
// order.
uint32_t u32_at(const uint8_t *p) {
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

int32_t i32_at(const uint8_t *p) {
    int32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

IlluminationService::IlluminationService(const std::string &device_root, Mode mode, int backlog)
    : backlog_(backlog), mode_(mode) {
    std::string root = device_root;
    // Trailing slashes go so that the joined path has no doubled one; a root of "/" becomes empty
    // and gives "/dev/socket/illumination".
    while (!root.empty() && root.back() == '/') {
        root.pop_back();
    }
    make_dirs(root + "/dev/socket");
    path_ = root + "/dev/socket/illumination";
    // The comparison is >= because sun_path must also hold the terminating NUL, which start()
    // relies on when it copies the path into a zeroed address.
    if (path_.size() >= sizeof(sockaddr_un::sun_path)) {
        throw std::runtime_error("socket path too long: " + path_);
    }
    start();
}

IlluminationService::~IlluminationService() {
    stop();
}

void IlluminationService::start() {
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe: ") + strerror(errno));
    }
    ::unlink(path_.c_str());
    // Non-blocking, so that accept_one() returns at once if the queued connection has vanished
    // since poll() reported it; a blocked accept would also hold up stop().
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path_.c_str(), path_.size());
    // In kRefuse the socket is bound but listen() is skipped, which is what makes connects fail
    // with ECONNREFUSED.
    if (listen_fd_ < 0 ||
        ::bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        (mode_ != Mode::kRefuse && ::listen(listen_fd_, backlog_) != 0)) {
        // The text is taken before stop(), whose own system calls may change errno. stop() has to
        // run here because a throw out of the constructor means the destructor will not.
        std::string why = strerror(errno);
        stop();
        throw std::runtime_error("illumination socket " + path_ + ": " + why);
    }
    thread_ = std::thread([this] { run(); });
}

// Also works on a service that is half started or already stopped: each part is checked before it
// is released. The join comes first, since the thread uses conns_ and the descriptors without a
// lock.
void IlluminationService::stop() {
    if (thread_.joinable()) {
        char byte = 0;
        ssize_t n;
        // Retried on EINTR, because without the byte the thread could sleep in poll() and the join
        // would not return.
        do {
            n = ::write(wake_[1], &byte, 1);
        } while (n < 0 && errno == EINTR);
        thread_.join();
    }
    // Connections closed here do not count in closed_, and their unfinished bytes do not go into
    // stray_.
    for (Conn &c : conns_) {
        ::close(c.fd);
    }
    conns_.clear();
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        listen_fd_ = -1;
        ::unlink(path_.c_str());
    }
    for (int &fd : wake_) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
}

// mode_ changes only while the thread is stopped, which is why run() can read it without the
// mutex. The lock here is for callers of mode().
void IlluminationService::set_mode(Mode mode) {
    stop();
    {
        std::lock_guard<std::mutex> guard(mutex_);
        mode_ = mode;
    }
    start();
}

IlluminationService::Mode IlluminationService::mode() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return mode_;
}

// The poll set is rebuilt each round: the wake pipe at 0, the listener at 1 when accepting, then
// the connections in conns_ order from first_conn. In kRefuse and kNeverAccept only the wake pipe
// is watched.
void IlluminationService::run() {
    const bool accepting =
        mode_ == Mode::kRead || mode_ == Mode::kCloseAtOnce || mode_ == Mode::kNeverRead;
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        fds.push_back(pollfd{wake_[0], POLLIN, 0});
        if (accepting) {
            fds.push_back(pollfd{listen_fd_, POLLIN, 0});
        }
        const size_t first_conn = fds.size();
        // kNeverRead leaves its connections out of the set; their unread data would otherwise make
        // poll() return at once every round.
        if (mode_ == Mode::kRead) {
            for (const Conn &c : conns_) {
                fds.push_back(pollfd{c.fd, POLLIN, 0});
            }
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Checked before the sockets, so a stop takes effect without recording data that is still
        // unread. The byte stays in the pipe, which stop() closes.
        if (fds[0].revents) {
            return;
        }
        // Connections first: accept_one() may grow conns_, which the poll set mirrors.
        if (mode_ == Mode::kRead) {
            // Compacts conns_ in place. If the second of A, B, C ends, A stays, C moves to slot 1
            // and resize(2) drops the rest. As kept is at most i, slot i still matches
            // fds[first_conn + i] when it is looked at.
            size_t kept = 0;
            for (size_t i = 0; i < conns_.size(); ++i) {
                bool alive = true;
                if (fds[first_conn + i].revents) {
                    alive = read_from(conns_[i]);
                }
                if (alive) {
                    if (kept != i) {  // a self-move would empty the pending bytes
                        conns_[kept] = std::move(conns_[i]);
                    }
                    ++kept;
                }
            }
            conns_.resize(kept);
        }
        if (accepting && fds[1].revents) {
            accept_one();
        }
    }
}

// Takes one connection per round; poll() reports the listener again while others are queued.
void IlluminationService::accept_one() {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        return;  // the peer gave up already, or nothing was queued after all
    }
    if (mode_ == Mode::kCloseAtOnce) {
        ::close(fd);
        // Both counters rise under one lock, so no reader sees this connection as accepted but not
        // yet closed.
        std::lock_guard<std::mutex> guard(mutex_);
        ++accepted_;
        ++closed_;
        changed_.notify_all();
        return;
    }
    uint64_t id;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // The id is the count before the increment, so the first connection gets 0 and ids go on
        // across set_mode().
        id = accepted_++;
    }
    conns_.push_back(Conn{fd, id, {}});
    std::lock_guard<std::mutex> guard(mutex_);
    changed_.notify_all();
}

// Does one read per poll round and cuts the byte stream into 52-byte messages. If 60 bytes arrive
// on an empty buffer, one message is recorded and 8 bytes wait in pending; the next 44 complete
// the second.
bool IlluminationService::read_from(Conn &conn) {
    uint8_t buf[4096];
    ssize_t n = ::read(conn.fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        return true;
    }
    // End of stream and read errors end the connection alike; what is left in pending is an
    // unfinished message and counts as stray.
    if (n <= 0) {
        ::close(conn.fd);
        std::lock_guard<std::mutex> guard(mutex_);
        stray_ += conn.pending.size();
        ++closed_;
        changed_.notify_all();
        return false;
    }
    conn.pending.insert(conn.pending.end(), buf, buf + n);
    size_t used = 0;
    auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> guard(mutex_);
    while (conn.pending.size() - used >= kMessageSize) {
        const uint8_t *p = conn.pending.data() + used;
        IlluminationMessage m;
        memcpy(m.bytes.data(), p, kMessageSize);
        m.color = u32_at(p);
        m.flash_mode = i32_at(p + 4);
        m.flash_on_ms = u32_at(p + 8);
        m.flash_off_ms = u32_at(p + 12);
        m.brightness_mode = i32_at(p + 16);
        const char *id = reinterpret_cast<const char *>(p + 20);
        // The id field is the last 32 bytes, 20 to 51. strnlen() stops at its end, since a full
        // field has no NUL.
        m.light_id.assign(id, strnlen(id, kMessageSize - 20));
        m.arrival = now;
        // Numbered under the mutex in one sequence across all connections.
        m.seq = next_seq_++;
        m.connection = conn.id;
        messages_.push_back(std::move(m));
        used += kMessageSize;
    }
    // Consumed bytes are erased once after the loop, so the remaining bytes are shifted only once
    // per read.
    conn.pending.erase(conn.pending.begin(), conn.pending.begin() + used);
    if (used) {
        changed_.notify_all();
    }
    return true;
}

// Returns false if the count is still short at the timeout. It looks at the messages held now, so
// those dropped by clear() no longer count.
bool IlluminationService::wait_for_messages(size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return messages_.size() >= n; });
}

// Returns a copy made under the lock, so the caller can walk it while the service goes on
// recording.
std::vector<IlluminationMessage> IlluminationService::messages() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return messages_;
}

size_t IlluminationService::accepted() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return accepted_;
}

size_t IlluminationService::closed() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return closed_;
}

bool IlluminationService::wait_for_accepted(size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return accepted_ >= n; });
}

// Connections ended by stop() or set_mode() are not counted, so waiting for those runs into the
// timeout.
bool IlluminationService::wait_for_closed(size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return closed_ >= n; });
}

// Grows only when a connection ends: 60 bytes followed by a close add 8.
size_t IlluminationService::stray_bytes() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return stray_;
}

// next_seq_ is left alone, so a later message continues the numbering instead of starting at 0
// again.
void IlluminationService::clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    messages_.clear();
}

}  // namespace lumen::sim
