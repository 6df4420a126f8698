#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <framework/dropped_failure.h>
#include <framework/launch.h>

#include "single_instance/single_instance.h"

namespace framework::plugins::single_instance {
namespace {

// Enough for any command line; a peer that sends more is cut off.
constexpr qint64 kMaxMessage = 4 * 1024 * 1024;
constexpr int kConnectMs = 2000;
constexpr int kAckMs = 15000;

std::string working_folder() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? std::string() : p.string();
}

class SingleInstance final : public Plugin {
 public:
  explicit SingleInstance(SecondaryCallback cb) : callback_(std::move(cb)) {}
  ~SingleInstance() override { release(); }

  std::string_view name() const override { return "single-instance"; }

  std::optional<int> before_toolkit(const AppContext& context) override {
    const unsigned uid = ::getuid();
    const Place place = socket_place(context.config.identifier, env_var, uid);
    if (auto ok = check_private_folder(place, uid); !ok) {
      // Another user's folder could hold the start back or read the arguments: none is used.
      std::fprintf(stderr, "single-instance: %s; this launch runs on its own\n", ok.error().c_str());
      return std::nullopt;
    }
    // The marker tells the first instance for as long as it lives, as a named mutex would.
    lock_fd_ = ::open(place.marker.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    const bool first = lock_fd_ >= 0 && ::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0;
    if (!first) {
      const auto argv = launch_arguments();
      std::string msg = encode_handover(working_folder(), argv) + "\n";
      // The message holds them now. A sign-in link among them carries tokens, and the running
      // instance may take a while to answer: they leave what other users can read at once.
      for (std::size_t i = 1; i < argv.size(); ++i) conceal_launch_argument(i);
      Sent sent = hand_over(place.socket, msg, uid, kConnectMs, kAckMs);
      if (sent == Sent::delivered) return 0;
      if (sent == Sent::other_user)
        std::fprintf(stderr, "single-instance: %s is held by another user; this launch runs on its own\n",
                     place.socket.c_str());
      // A marker without a receiver: this launch runs on its own, without one of its own.
      release();
      return std::nullopt;
    }
    auto fd = listen_at(place.socket);
    if (!fd) {
      std::fprintf(stderr, "single-instance: %s\n", fd.error().c_str());
      return std::nullopt;
    }
    listen_fd_ = *fd;
    return std::nullopt;
  }

  Result<void> init(const std::shared_ptr<App>& app) override {
    app_ = app;
    if (listen_fd_ < 0) return {};
    server_ = new QLocalServer();
    server_->setMaxPendingConnections(16);
    if (!server_->listen(static_cast<qintptr>(listen_fd_))) {
      std::fprintf(stderr, "single-instance: cannot take the socket: %s\n", server_->errorString().toStdString().c_str());
      delete server_;
      server_ = nullptr;
      ::close(listen_fd_);
    }
    listen_fd_ = -1;
    if (server_) QObject::connect(server_, &QLocalServer::newConnection, server_, [this] { accept(); });
    return {};
  }

  void on_exit(const std::shared_ptr<App>&) override { release(); }

 private:
  void accept() {
    while (QLocalSocket* sock = server_->nextPendingConnection()) {
      QObject::connect(sock, &QLocalSocket::disconnected, sock, &QObject::deleteLater);
      if (peer_uid(static_cast<int>(sock->socketDescriptor())) != ::getuid()) {
        sock->abort();
        continue;
      }
      auto buffer = std::make_shared<QByteArray>();
      QObject::connect(sock, &QLocalSocket::readyRead, sock, [this, sock, buffer] {
        *buffer += sock->readAll();
        if (buffer->size() > kMaxMessage) {
          sock->abort();
          return;
        }
        int nl = buffer->indexOf('\n');
        if (nl < 0) return;
        auto handover = decode_handover(std::string_view(buffer->constData(), static_cast<std::size_t>(nl)));
        buffer->clear();
        if (handover) deliver(std::move(*handover));
        sock->write("ok\n");
        sock->flush();
        sock->disconnectFromServer();
      });
    }
  }

  void deliver(Handover h) {
    auto app = app_.lock();
    if (!app || !callback_) return;
    try {
      callback_(app, std::move(h.argv), std::move(h.cwd));
    } catch (...) {
      // The callback's failure must not take the receiver down.
      static framework::DroppedFailure dropped("single instance: handing a launch over");
      dropped.report();
    }
  }

  void release() {
    delete server_;
    server_ = nullptr;
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
    if (lock_fd_ >= 0) ::close(lock_fd_);
    lock_fd_ = -1;
  }

  SecondaryCallback callback_;
  std::weak_ptr<App> app_;
  QLocalServer* server_ = nullptr;
  int listen_fd_ = -1;
  int lock_fd_ = -1;
};

}  // namespace

std::unique_ptr<Plugin> init(SecondaryCallback on_secondary) {
  return std::make_unique<SingleInstance>(std::move(on_secondary));
}

}  // namespace framework::plugins::single_instance
