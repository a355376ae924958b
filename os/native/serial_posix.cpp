// The termios stand-in for COM ports: COM <n> is the device SerialDevicePath(n) names. Received
// bytes are taken from the device into a queue of the port's own as they arrive, as a Windows
// driver's input queue holds them, so a comm event reports new bytes only once.
#include <fcntl.h>
#include <stdlib.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "os/serial.h"
#include "os/sync.h"

namespace os {
namespace {

// The B constants are codes, not portable numbers, so speeds are translated through this table in
// both directions.
struct BaudEntry {
  uint32_t bps;
  speed_t code;
};
const BaudEntry kBauds[] = {
    {300, B300},         {600, B600},         {1200, B1200},       {2400, B2400},
    {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},
    {921600, B921600},   {1000000, B1000000}, {1500000, B1500000}, {2000000, B2000000},
    {3000000, B3000000}, {4000000, B4000000},
};

constexpr size_t kChunk = 4096;

// One thread may sit in WaitEvent() while others read, write or close. mu_ guards the queue, the
// mask, the read mode and the remembered settings; the flags and the last error are atomic, so
// they can be checked without it.
class PosixSerialPort : public SerialPort {
 public:
  explicit PosixSerialPort(int fd) : fd_(fd) {
    // Close() writes to this pipe to end a poll() that has no time-out. If it cannot be made,
    // Poll() watches the device alone.
    if (pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
    if (wake_[0] >= 0) fcntl(wake_[0], F_SETFL, O_NONBLOCK);
    // Raw bytes both ways; the settings below only change speed, format and flow control.
    termios t{};
    if (tcgetattr(fd_, &t) == 0) {
      cfmakeraw(&t);
      // CLOCAL ignores the modem control lines, so a missing carrier does not hang up the port;
      // CREAD turns the receiver on.
      t.c_cflag |= CLOCAL | CREAD;
      tcsetattr(fd_, TCSANOW, &t);
    }
  }
  // Descriptors are closed here and not in Close(), so a thread that Close() is waking never polls
  // a number the system has reused. All calls must have returned before destruction.
  ~PosixSerialPort() override {
    Close();
    close(fd_);
    if (wake_[0] >= 0) close(wake_[0]);
    if (wake_[1] >= 0) close(wake_[1]);
  }

  // Both arguments are ignored: rx_ grows as needed.
  bool Setup(uint32_t, uint32_t) override { return Check(); }

  bool Purge(uint32_t flags) override {
    if (!Check()) return false;
    // Received bytes sit in two places, rx_ and the kernel. Both are emptied under the lock
    // Drain() holds while it reads, so no old byte moves from one to the other in between.
    if (flags & kSerialPurgeRxClear) {
      std::lock_guard<os::Mutex> lock(mu_);
      rx_.clear();
      tcflush(fd_, TCIFLUSH);
    }
    if (flags & kSerialPurgeTxClear) tcflush(fd_, TCOFLUSH);
    return true;
  }

  bool GetSettings(SerialSettings* s) override {
    if (!Check()) return false;
    termios t{};
    if (tcgetattr(fd_, &t) != 0) return Fail(kSerialErrorNotSupported);
    // Start from the last accepted settings and overwrite what termios can report. A speed missing
    // from kBauds leaves the remembered baud.
    std::lock_guard<os::Mutex> lock(mu_);
    *s = settings_;
    const speed_t code = cfgetospeed(&t);
    for (const BaudEntry& b : kBauds)
      if (b.code == code) s->baud = b.bps;
    switch (t.c_cflag & CSIZE) {
      case CS5: s->byte_size = 5; break;
      case CS6: s->byte_size = 6; break;
      case CS7: s->byte_size = 7; break;
      default: s->byte_size = 8; break;
    }
    s->parity = !(t.c_cflag & PARENB) ? SerialParity::kNone
                : (t.c_cflag & PARODD) ? SerialParity::kOdd
                                       : SerialParity::kEven;
    // termios has no one and a half stop bits: what was set is kept when it read back as two.
    if (!(t.c_cflag & CSTOPB)) {
      s->stop_bits = SerialStopBits::kOne;
    } else if (s->stop_bits == SerialStopBits::kOne) {
      s->stop_bits = SerialStopBits::kTwo;
    }
    s->outx_cts_flow = (t.c_cflag & CRTSCTS) != 0;
    // CRTSCTS covers both directions, so CTS flow control reads back as an RTS handshake. A
    // remembered handshake that the device no longer has reads as plain enabled.
    if (s->outx_cts_flow) {
      s->rts = SerialRts::kHandshake;
    } else if (s->rts == SerialRts::kHandshake) {
      s->rts = SerialRts::kEnable;
    }
    s->outx = (t.c_iflag & IXON) != 0;
    s->inx = (t.c_iflag & IXOFF) != 0;
    return true;
  }

  bool SetSettings(const SerialSettings& s) override {
    if (!Check()) return false;
    termios t{};
    if (tcgetattr(fd_, &t) != 0) return Fail(kSerialErrorNotSupported);
    bool known = false;
    for (const BaudEntry& b : kBauds) {
      if (b.bps == s.baud) {
        cfsetispeed(&t, b.code);
        cfsetospeed(&t, b.code);
        known = true;
      }
    }
    // An unlisted speed is refused before the device or settings_ has changed.
    if (!known) return Fail(87);
    // The old bits must go first: CSIZE is a field of several bits, and CS5 is zero on Linux, so
    // OR alone could not select it.
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    switch (s.byte_size) {
      case 5: t.c_cflag |= CS5; break;
      case 6: t.c_cflag |= CS6; break;
      case 7: t.c_cflag |= CS7; break;
      default: t.c_cflag |= CS8; break;
    }
    if (s.parity != SerialParity::kNone) t.c_cflag |= PARENB;
    if (s.parity == SerialParity::kOdd) t.c_cflag |= PARODD;
    // One and a half stop bits are sent to the device as two; settings_ keeps the difference for
    // GetSettings().
    if (s.stop_bits != SerialStopBits::kOne) t.c_cflag |= CSTOPB;
    if (s.outx_cts_flow || s.rts == SerialRts::kHandshake) t.c_cflag |= CRTSCTS;
    t.c_iflag &= ~(IXON | IXOFF);
    if (s.outx) t.c_iflag |= IXON;
    if (s.inx) t.c_iflag |= IXOFF;
    if (tcsetattr(fd_, TCSANOW, &t) != 0) return Fail(kSerialErrorNotSupported);
    // Stored only after tcsetattr() succeeded, so refused settings never show up in GetSettings().
    std::lock_guard<os::Mutex> lock(mu_);
    settings_ = s;
    return true;
  }

  // Only the return-at-once case is kept. Other time-out values have no effect here, since Read()
  // gets its limit as an argument.
  bool SetTimeouts(const SerialTimeouts& t) override {
    if (!Check()) return false;
    std::lock_guard<os::Mutex> lock(mu_);
    // As on Windows: a read interval of MAXDWORD with no total time-out returns at once.
    immediate_reads_ = t.read_interval == kSerialMaxDword && t.read_total_multiplier == 0 &&
                       t.read_total_constant == 0;
    return true;
  }

  bool SetEventMask(uint32_t mask) override {
    if (!Check()) return false;
    std::lock_guard<os::Mutex> lock(mu_);
    mask_ = mask;
    return true;
  }

  // Blocks until new bytes arrive while kSerialEvRxChar is in the mask. Bytes arriving under
  // another mask are still queued, but the wait goes on.
  bool WaitEvent(uint32_t* events) override {
    for (;;) {
      if (!Check()) return false;
      if (!Poll(-1)) return false;
      const size_t got = Drain();
      // Loss is reported only when nothing was drained, so the last bytes before a hang-up still
      // raise their event. Zero bytes without loss means another thread drained them first, and
      // the loop waits again.
      if (got == 0 && lost_) return Fail(kSerialErrorDeviceNotConnected);
      if (got > 0) {
        std::lock_guard<os::Mutex> lock(mu_);
        if (mask_ & kSerialEvRxChar) {
          *events = kSerialEvRxChar;
          return true;
        }
      }
    }
  }

  bool ClearError(uint32_t* errors, uint32_t* in_queue) override {
    if (!Check()) return false;
    // Drain() takes mu_ itself, so it runs before the lock below. Without it the count would miss
    // bytes still in the device.
    Drain();
    std::lock_guard<os::Mutex> lock(mu_);
    if (errors) *errors = 0;
    if (in_queue) *in_queue = static_cast<uint32_t>(rx_.size());
    return true;
  }

  // Returns as soon as there is something to give and does not wait to fill the buffer: with 3
  // bytes queued and a capacity of 10 it returns 3. A time-out is a success with 0 bytes.
  SerialResult Read(void* out, uint32_t capacity, uint32_t timeout_ms) override {
    if (!Check()) return {false, 0, kSerialErrorInvalidHandle};
    {
      std::lock_guard<os::Mutex> lock(mu_);
      if (immediate_reads_) timeout_ms = 0;
    }
    // One fixed deadline for all rounds: with 500 ms, a wake-up after 200 ms that brings no bytes
    // leaves 300 ms for the next Poll().
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      Drain();
      {
        std::lock_guard<os::Mutex> lock(mu_);
        if (!rx_.empty() || capacity == 0) {
          const uint32_t n = static_cast<uint32_t>(std::min<size_t>(capacity, rx_.size()));
          std::copy(rx_.begin(), rx_.begin() + n, static_cast<uint8_t*>(out));
          rx_.erase(rx_.begin(), rx_.begin() + n);
          return {true, n, 0};
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          limit - std::chrono::steady_clock::now()).count();
      // A remainder below one millisecond is cut to 0 and counts as expired. The queue was checked
      // first, so a zero time-out still returns waiting bytes.
      if (left <= 0) return {true, 0, 0};
      if (lost_) return {false, 0, kSerialErrorDeviceNotConnected};
      if (!Poll(static_cast<int>(left))) return {false, 0, closed_ ? kSerialErrorOperationAborted : kSerialErrorDeviceNotConnected};
    }
  }

  SerialResult Write(const void* data, uint32_t size) override {
    if (!Check()) return {false, 0, kSerialErrorInvalidHandle};
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t done = 0;
    while (done < size) {
      const ssize_t n = write(fd_, p + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      // The output queue is full. This poll does not watch the wake pipe, so it is kept to 100 ms
      // and closed_ is checked after each round.
      if (n < 0 && errno == EAGAIN) {
        pollfd pfd{fd_, POLLOUT, 0};
        poll(&pfd, 1, 100);
        if (closed_) return {false, done, kSerialErrorOperationAborted};
        continue;
      }
      // done tells the caller how many bytes the device took before the failure.
      if (n <= 0) return {false, done, kSerialErrorDeviceNotConnected};
      done += static_cast<uint32_t>(n);
    }
    return {true, done, 0};
  }

  bool SetBreak(bool on) override {
    if (!Check()) return false;
    // Fail() returns false, so this both records the error and gives the result.
    return ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) == 0 || Fail(kSerialErrorNotSupported);
  }

  bool GetModemStatus(uint32_t* status) override {
    if (!Check()) return false;
    int bits = 0;
    if (ioctl(fd_, TIOCMGET, &bits) != 0) return Fail(kSerialErrorNotSupported);
    *status = ((bits & TIOCM_CTS) ? kSerialMsCtsOn : 0) | ((bits & TIOCM_DSR) ? kSerialMsDsrOn : 0) |
              ((bits & TIOCM_RI) ? kSerialMsRingOn : 0) | ((bits & TIOCM_CD) ? kSerialMsRlsdOn : 0);
    return true;
  }

  bool Escape(uint32_t function) override {
    if (!Check()) return false;
    int bit = 0;
    bool on = false;
    switch (function) {
      case kSerialSetRts: bit = TIOCM_RTS; on = true; break;
      case kSerialClrRts: bit = TIOCM_RTS; break;
      case kSerialSetDtr: bit = TIOCM_DTR; on = true; break;
      case kSerialClrDtr: bit = TIOCM_DTR; break;
      default: return Fail(87);
    }
    // These requests change only the named line: setting RTS leaves DTR as it was.
    return ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) == 0 || Fail(kSerialErrorNotSupported);
  }

  uint32_t LastError() const override { return last_error_; }

  // Only the first call acts. The wake byte is never read back, so the pipe stays readable and
  // every later poll on it returns at once too.
  void Close() override {
    if (closed_.exchange(true)) return;
    const char b = 0;
    if (wake_[1] >= 0) (void)!write(wake_[1], &b, 1);
  }

 private:
  bool Check() {
    if (!closed_) return true;
    last_error_ = kSerialErrorInvalidHandle;
    return false;
  }
  bool Fail(uint32_t error) {
    last_error_ = error;
    return false;
  }

  // Waits until the device has bytes; false when the port closed or the device ended.
  bool Poll(int timeout_ms) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (;;) {
      const int n = poll(fds, wake_[0] >= 0 ? 2 : 1, timeout_ms);
      if (n < 0 && errno == EINTR) continue;
      // Checked before the result of poll(), since the wake byte also makes n positive.
      if (closed_) return false;
      // A time-out counts as success, so true does not promise bytes; callers drain and look for
      // themselves.
      if (n == 0) return true;
      // A pty whose other end is gone reports a hang-up: the device is lost.
      if ((fds[0].revents & (POLLHUP | POLLERR)) && !(fds[0].revents & POLLIN)) return Fail(kSerialErrorDeviceNotConnected);
      // A hang-up with POLLIN still set gets here as true, so remaining bytes are read before the
      // device counts as lost.
      return n > 0;
    }
  }

  // Moves what the device holds into the queue; the number of bytes moved.
  // Two threads may drain at once (the port's reader and a direct read): the lock keeps the
  // bytes in order.
  size_t Drain() {
    uint8_t chunk[kChunk];
    size_t total = 0;
    std::lock_guard<os::Mutex> lock(mu_);
    for (;;) {
      const ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      // The normal way out: the device is empty for now. This needs the O_NONBLOCK that
      // OpenSerialPortBackend() sets; a blocking read would hold mu_ and stall the other methods.
      if (n < 0 && errno == EAGAIN) break;
      if (n <= 0) {
        // End of the stream, or a pty whose other end is gone.
        lost_ = true;
        break;
      }
      rx_.insert(rx_.end(), chunk, chunk + n);
      total += static_cast<size_t>(n);
    }
    return total;
  }

  const int fd_;
  int wake_[2] = {-1, -1};
  std::atomic<bool> closed_{false};
  // Once set, it stays set for the life of this port object.
  std::atomic<bool> lost_{false};
  // Holds the latest failure; a successful call does not clear it.
  std::atomic<uint32_t> last_error_{0};
  os::Mutex mu_;
  std::deque<uint8_t> rx_;
  // With 0, WaitEvent() reports no bytes until SetEventMask() has been called.
  uint32_t mask_ = 0;
  bool immediate_reads_ = false;
  // What termios cannot hold (limits, DTR, DSR) reads back as it was set.
  SerialSettings settings_;
};

// The controlling side of a pty. It keeps a slave descriptor of its own, so the pty lives (and
// reads do not fail) while no serial port has the device open.
class PtyStream : public TcpStream {
 public:
  // Takes ownership of both descriptors; the destructor closes them.
  PtyStream(int master, int slave) : master_(master), slave_(slave) {
    if (pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
  }
  ~PtyStream() override {
    Shutdown();
    close(master_);
    close(slave_);
    if (wake_[0] >= 0) close(wake_[0]);
    if (wake_[1] >= 0) close(wake_[1]);
  }
  bool SendAll(const void* data, size_t size) override {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      if (stopped_) return false;
      const ssize_t n = write(master_, p, size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        pollfd pfd{master_, POLLOUT, 0};
        // A short wait, so that Shutdown() is noticed within about 50 ms even when nobody reads
        // the other end.
        poll(&pfd, 1, 50);
        continue;
      }
      if (n <= 0) return false;
      p += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
  // Succeeds only with the full size. On false, the buffer may already hold part of the data, and
  // those bytes are gone from the pty.
  bool ReceiveAll(void* data, size_t size) override {
    char* p = static_cast<char*>(data);
    while (size > 0) {
      pollfd fds[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      const int r = poll(fds, wake_[0] >= 0 ? 2 : 1, -1);
      if (r < 0 && errno == EINTR) continue;
      if (stopped_ || r < 0) return false;
      const ssize_t n = read(master_, p, size);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return false;
      p += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
  // Waits for at least one byte and returns what a single read gives; 0 stands for shutdown, end
  // or error alike.
  size_t ReceiveSome(void* data, size_t size) override {
    for (;;) {
      pollfd fds[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      const int r = poll(fds, wake_[0] >= 0 ? 2 : 1, -1);
      if (r < 0 && errno == EINTR) continue;
      if (stopped_ || r < 0) return 0;
      const ssize_t n = read(master_, data, size);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      return n <= 0 ? 0 : static_cast<size_t>(n);
    }
  }
  void Shutdown() override {
    if (stopped_.exchange(true)) return;
    const char b = 0;
    if (wake_[1] >= 0) (void)!write(wake_[1], &b, 1);
  }
  // A pty cannot close one direction alone, so there is nothing to do.
  void ShutdownSend() override {}

 private:
  int master_;
  int slave_;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stopped_{false};
};

}  // namespace

std::unique_ptr<TcpStream> OpenPtyStream(std::string* slave_path) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return nullptr;
  char name[128];
  // The slave can be opened only after grantpt() and unlockpt() have succeeded.
  if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
    close(master);
    return nullptr;
  }
  const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    close(master);
    return nullptr;
  }
  // In the default mode the terminal would echo input and translate line ends, which would corrupt
  // binary data.
  termios t{};
  if (tcgetattr(slave, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
  }
  // SendAll() relies on EAGAIN from a full pty to get back to its stopped_ check.
  fcntl(master, F_SETFL, O_NONBLOCK);
  if (slave_path) *slave_path = name;
  return std::make_unique<PtyStream>(master, slave);
}

std::unique_ptr<SerialPort> OpenSerialPortBackend(const std::string& name, uint32_t* error) {
  // A name that is not a COM port is used as a device path as it stands.
  const int com = SerialComNumber(name);
  const std::string path = com >= 0 ? SerialDevicePath(com) : name;
  // O_NONBLOCK also keeps open() from waiting for a carrier, and O_NOCTTY keeps the device from
  // becoming the controlling terminal.
  const int fd = path.empty() ? -1 : open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = kSerialErrorFileNotFound;
    return nullptr;
  }
  return std::make_unique<PosixSerialPort>(fd);
}

}  // namespace os
