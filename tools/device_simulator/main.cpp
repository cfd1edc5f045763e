// Simulated desk-sign devices on loopback addresses, for tests and demos.
// Every device is an HTTP server on port 80 of its own address; all of them
// share one io_context served by a few threads, so a hung or delayed reply
// holds no thread and hundreds of devices and connections stay responsive.
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <list>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include <CLI/CLI.hpp>
#include <boost/asio.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "common/ip_address.hpp"
#include "common/json.hpp"
#include "sim_device.hpp"

// GCC 12 reports false positives inside the header-only HTTP parser.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wrestrict"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace tavik::sim {
namespace {

// 256 MiB, or 268,435,456 bytes. Beast stops a request body at 1 MiB unless told otherwise, which
// would turn larger uploads into errors; a body above this limit ends in the 400 branch of
// on_request().
constexpr std::size_t MAX_REQUEST_BODY = 256 * 1024 * 1024;

// Appends one JSON line per request. All sessions share one recorder from several threads, and
// with an empty path it stays inert because file_ remains null.
class Recorder {
 public:
  // Append mode keeps the lines of earlier runs. A path that cannot be opened throws, and run()
  // then ends before any listener exists.
  explicit Recorder(const std::string& path) {
    if (path.empty()) return;
    file_ = std::fopen(path.c_str(), "ab");
    if (!file_) throw std::runtime_error("cannot open the record file " + path);
  }
  ~Recorder() {
    if (file_) std::fclose(file_);
  }
  void write(const Json& record) {
    if (!file_) return;
    // The line is built before the lock is taken, so threads wait for each other only during the
    // write itself.
    const std::string line = json_bytes(record) + "\n";
    std::lock_guard guard(mutex_);
    std::fwrite(line.data(), 1, line.size(), file_);
    // Flushed per record, so a test reading the file sees a request without waiting for the buffer
    // to fill or the simulator to exit.
    std::fflush(file_);
  }

 private:
  std::FILE* file_ = nullptr;
  std::mutex mutex_;
};

// Boost answers an unknown code with a text in angle brackets, which has no place in a status
// line. So 404 gives "Not Found", while a configured 299 gives "Status".
std::string reason_phrase(int status) {
  const auto text = http::obsolete_reason(static_cast<http::status>(status));
  if (text.empty() || text.front() == '<') return "Status";
  return std::string(text);
}

// Builds the whole reply as one string. A 404 with the body "Not Found" gets Content-Length: 9.
// Connection: close matches Session, which never reads a second request.
std::string format_reply(const Reply& reply) {
  std::string out =
      "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_phrase(reply.status) + "\r\n";
  if (reply.content_type) out += "Content-Type: " + *reply.content_type + "\r\n";
  out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
  out += reply.body;
  return out;
}

// One connection: one request read whole, one reply (or none), then closed.
// All of its handlers run on the socket's strand.
class Session : public std::enable_shared_from_this<Session> {
 public:
  // The timer takes the socket's executor, which is the strand made in Listener::accept(), so
  // timer and socket handlers never run at the same time. socket_ must stay declared before timer_
  // for this initialisation to work.
  Session(tcp::socket socket, SimDevice& device, Recorder& recorder)
      : socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        device_(device),
        recorder_(recorder) {}

  // Separate from the constructor because shared_from_this() needs a shared_ptr that already owns
  // the session. From here on the pending handlers hold the session alive; nothing else stores it.
  void start() {
    parser_.body_limit(MAX_REQUEST_BODY);
    parser_.header_limit(64 * 1024);
    http::async_read(
        socket_, buffer_, parser_,
        [self = shared_from_this()](const error_code& ec, std::size_t) { self->on_request(ec); });
  }

 private:
  void on_request(const error_code& ec) {
    if (ec) {
      // The client left, so there is nobody to answer. Other errors, such as bad syntax or an
      // exceeded limit, get a 400 that neither the device nor the recorder sees.
      if (ec == http::error::end_of_stream || ec == asio::error::eof ||
          ec == asio::error::connection_reset) {
        close();
        return;
      }
      Reply bad;
      bad.status = 400;
      bad.content_type = "text/plain";
      bad.body = "Bad Request";
      send(format_reply(bad));
      return;
    }
    auto& message = parser_.get();
    Request request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    const auto question = request.target.find('?');
    // Without a "?" the position is npos and substr() takes the whole target.
    // "/api/brightness?value=80" splits into the path "/api/brightness" and the query "value=80".
    request.path = request.target.substr(0, question);
    if (question != std::string::npos) request.query = request.target.substr(question + 1);
    for (const auto& field : message) {
      request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    request.body = std::move(message.body());
    // Written before the device handles the request, so requests that end in a hang, a reset or a
    // long delay are in the recording too.
    recorder_.write(record_of(device_.ip(), request));

    // Kept in a member because respond() and drip() read it after this handler has returned. The
    // device changes its state here, ahead of the delay: with delay_ms at 500, another connection
    // can see a new brightness before this client gets its answer.
    reply_ = device_.handle(request);
    if (reply_.delay_ms > 0) {
      timer_.expires_after(std::chrono::milliseconds(reply_.delay_ms));
      timer_.async_wait([self = shared_from_this()](const error_code&) { self->respond(); });
    } else {
      respond();
    }
  }

  // Carries out the delivery that SimDevice::handle() chose. It runs once per request, either
  // directly or from the delay timer.
  void respond() {
    switch (reply_.kind) {
      case Reply::Kind::hang:
        drain_until_closed();
        return;
      case Reply::Kind::reset: {
        error_code ignored;
        // A linger time of zero makes close() drop the connection with a TCP reset instead of an
        // orderly end, so the option has to be set before the close.
        socket_.set_option(asio::socket_base::linger(true, 0), ignored);
        socket_.close(ignored);
        return;
      }
      case Reply::Kind::garbage:
        // The body goes out bare, with no status line or headers, so what the client receives is
        // just the text of the route or of the default reply.
        send(reply_.body);
        return;
      case Reply::Kind::drip:
        out_ = "HTTP/1.1 200 OK\r\nX-Drip: ";
        drip();
        return;
      case Reply::Kind::normal:
        send(format_reply(reply_));
        return;
    }
  }

  void send(std::string bytes) {
    // async_write() only refers to the bytes, so they must live in the session until the handler
    // runs; a local string would be gone by then.
    out_ = std::move(bytes);
    asio::async_write(socket_, asio::buffer(out_),
                      [self = shared_from_this()](const error_code& ec, std::size_t) {
                        if (ec) {
                          self->close();
                        } else {
                          self->finish();
                        }
                      });
  }

  // One byte after every pause, for ever: the status line, then a header
  // line that never ends. Each byte comes well within any single wait of the
  // client, so only a limit on the whole exchange ends it.
  void drip() {
    timer_.expires_after(std::chrono::milliseconds(reply_.drip_ms));
    timer_.async_wait([self = shared_from_this()](const error_code& ec) {
      if (ec) return;
      // Once the 25 prepared bytes are out, one "x" is added per round, so there is one byte to
      // send each time. Growing out_ may move its storage, which is allowed here because the
      // previous write has completed before drip() runs again.
      if (self->sent_ >= self->out_.size()) self->out_ += 'x';
      asio::async_write(self->socket_, asio::buffer(self->out_.data() + self->sent_, 1),
                        [self](const error_code& e, std::size_t) {
                          if (e) {
                            self->close();
                            return;
                          }
                          ++self->sent_;
                          self->drip();
                        });
    });
  }

  // Half-close, then wait briefly for the client to close its side, so that
  // closing never turns into a reset that could cost the client our reply.
  void finish() {
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    timer_.expires_after(std::chrono::seconds(3));
    // Two things can end the wait: the client closes and the read in drain_until_closed() fails,
    // or three seconds pass. Whichever comes first calls close(), which makes the other one finish
    // with an error.
    timer_.async_wait([self = shared_from_this()](const error_code& ec) {
      if (!ec) self->close();
    });
    drain_until_closed();
  }

  // Keeps reading (and dropping) until the client goes away; the session
  // lives as long as this read is pending.
  void drain_until_closed() {
    socket_.async_read_some(asio::buffer(drain_),
                            [self = shared_from_this()](const error_code& ec, std::size_t) {
                              if (ec) {
                                self->close();
                              } else {
                                self->drain_until_closed();
                              }
                            });
  }

  // May run twice for one session, so errors are ignored. Cancelling the timer releases the
  // reference its handler holds; otherwise the session would linger until the timer ran out.
  void close() {
    error_code ignored;
    timer_.cancel();
    socket_.close(ignored);
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  SimDevice& device_;
  Recorder& recorder_;
  beast::flat_buffer buffer_;
  http::request_parser<http::string_body> parser_;
  Reply reply_;
  std::string out_;
  std::size_t sent_ = 0;  // bytes of out_ dripped so far
  // Target for bytes that are thrown away; its content is never read.
  std::array<char, 4096> drain_{};
};

// Accepts connections for one device and starts a Session for each. Call listen() before accept();
// the pending accept then keeps the listener alive through its handler.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(asio::io_context& io, SimDevice& device, Recorder& recorder)
      : io_(io), acceptor_(io), device_(device), recorder_(recorder) {}

  // Throws std::runtime_error naming the address when it cannot listen.
  void listen() {
    const tcp::endpoint endpoint(asio::ip::make_address(device_.ip()), 80);
    error_code ec;
    acceptor_.open(endpoint.protocol(), ec);
    // Must precede bind(). It lets a restarted simulator take the address while old connections
    // are still in TIME_WAIT. Each step runs only if the ones before it succeeded, so ec keeps the
    // first failure.
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
      throw std::runtime_error("cannot listen on " + device_.ip() + " port 80: " + ec.message());
  }

  void accept() {
    // Every accepted socket gets a strand of its own, which is what lets Session go without locks
    // although several threads run the io_context.
    acceptor_.async_accept(asio::make_strand(io_), [self = shared_from_this()](const error_code& ec,
                                                                               tcp::socket socket) {
      if (!ec) {
        std::make_shared<Session>(std::move(socket), self->device_, self->recorder_)->start();
      } else if (ec == asio::error::operation_aborted) {
        return;
      }
      // Out of descriptors and the like: keep accepting once the load drops.
      self->accept();
    });
  }

 private:
  asio::io_context& io_;
  tcp::acceptor acceptor_;
  SimDevice& device_;
  Recorder& recorder_;
};

Json read_config(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the config file " + path);
  std::ostringstream text;
  text << in.rdbuf();
  try {
    return parse_json_text(text.str());
  } catch (const std::exception& e) {
    throw std::runtime_error("the config file " + path + " is not valid JSON: " + e.what());
  }
}

std::uint32_t range_end(const std::string& text, std::size_t at) {
  const auto address = parse_ipv4(text.substr(at));
  if (!address) throw std::runtime_error("--range wants two IPv4 addresses A-B, got " + text);
  return *address;
}

// Each listener and each connection takes a descriptor, so hundreds of devices can exceed the soft
// limit. A process may raise that up to the hard limit without privileges; if it fails, the old
// limit simply stays.
void raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// Returns 0 after a stop by signal, 1 when start-up throws and 2 when neither source of devices is
// given. CLI11_PARSE returns by itself on --help or a bad option.
int run(int argc, char** argv) {
  CLI::App app{"Simulated desk-sign devices on loopback addresses, port 80"};
  std::string config_path, range, model = "TXVA7", record_path, upload_dir;
  int delay_ms = 0;
  bool hang = false;
  app.add_option("--config", config_path, "JSON file describing the devices");
  app.add_option("--range", range, "one simple device per address, e.g. 127.0.0.1-127.0.0.254");
  app.add_option("--model", model, "model prefix of the --range device IDs")->capture_default_str();
  auto* delay = app.add_option("--delay-ms", delay_ms, "--range devices answer after this many ms");
  app.add_flag("--hang", hang, "--range devices accept connections and never answer")
      ->excludes(delay);
  app.add_option("--record", record_path, "append every request received as a JSON line");
  app.add_option("--upload-dir", upload_dir, "write every uploaded image to DIR/{ip}-{n}.jpg");
  CLI11_PARSE(app, argc, argv);
  if (config_path.empty() && range.empty()) {
    std::cerr << "device_simulator: give --config FILE or --range A-B\n";
    return 2;
  }

  try {
    std::optional<std::filesystem::path> uploads;
    if (!upload_dir.empty()) {
      std::filesystem::create_directories(upload_dir);
      uploads = upload_dir;
    }
    // A list, because SimDevice holds a mutex and cannot be moved, and because listeners and
    // sessions keep references to the elements while more are added.
    std::list<SimDevice> devices;
    if (!config_path.empty()) {
      const Json config = read_config(config_path);
      const Json* list = member(config, "devices");
      if (!list || !list->is_array())
        throw std::runtime_error("the config file has no \"devices\" array");
      // Plain defaults here: --delay-ms and --hang apply to --range devices only.
      for (const auto& entry : *list) devices.emplace_back(entry, DeviceDefaults{}, uploads);
    }
    if (!range.empty()) {
      const auto dash = range.find('-');
      if (dash == std::string::npos) throw std::runtime_error("--range wants A-B, got " + range);
      const std::uint32_t first = range_end(range.substr(0, dash), 0);
      const std::uint32_t last = range_end(range, dash + 1);
      // The order test comes first so that the unsigned subtraction cannot wrap. A difference of
      // 65535 means 65536 addresses and is still accepted.
      if (last < first || last - first >= 65536) {
        throw std::runtime_error("--range must run upwards and hold at most 65536 addresses");
      }
      const DeviceDefaults defaults{delay_ms, hang};
      for (std::uint64_t a = first; a <= last; ++a) {
        const auto address = static_cast<std::uint32_t>(a);
        Json entry{{"ip", ipv4_text(address)}, {"device_id", range_device_id(model, address)}};
        devices.emplace_back(entry, defaults, uploads);
      }
    }

    raise_descriptor_limit();
    asio::io_context io;
    Recorder recorder(record_path);
    std::vector<std::shared_ptr<Listener>> listeners;
    for (auto& device : devices) {
      auto listener = std::make_shared<Listener>(io, device, recorder);
      // A failure on one address throws and ends the whole start, so the simulator never runs with
      // only part of its devices.
      listener->listen();
      listener->accept();
      listeners.push_back(std::move(listener));
    }

    asio::signal_set signals(io, SIGINT, SIGTERM);
    // Stops all threads at once without waiting for open sessions, some of which, like drips,
    // might never end.
    signals.async_wait([&](const error_code&, int) { io.stop(); });
    // Writing to a pipe or socket whose reader has gone then returns an error instead of ending
    // the process.
    std::signal(SIGPIPE, SIG_IGN);

    // Printed once every device is listening, and flushed by endl, so a parent process can wait
    // for this line before it connects.
    std::cout << "ready" << std::endl;

    // hardware_concurrency() may report 0, which becomes 2; 16 becomes 4. The main thread is one
    // of them, hence the loop from 1.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    std::vector<std::thread> workers;
    for (unsigned i = 1; i < threads; ++i) workers.emplace_back([&io] { io.run(); });
    io.run();
    for (auto& worker : workers) worker.join();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "device_simulator: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace
}  // namespace tavik::sim

int main(int argc, char** argv) {
  return tavik::sim::run(argc, argv);
}
