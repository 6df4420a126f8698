#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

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

bool same_user(QLocalSocket* sock) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (::getsockopt(static_cast<int>(sock->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::getuid();
}

class SingleInstance final : public Plugin {
 public:
  explicit SingleInstance(SecondaryCallback cb) : callback_(std::move(cb)) {}
  ~SingleInstance() override { release(); }

  std::string_view name() const override { return "single-instance"; }

  Result<void> init(const std::shared_ptr<App>& app) override {
    app_ = app;
    const std::string path = socket_path(app->config().identifier, env_var, ::getuid());
    // The lock file marks the first instance for as long as it lives, as a named mutex would.
    lock_fd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    const bool first = lock_fd_ >= 0 && ::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0;
    if (!first) {
      if (hand_over(path)) {
        app->exit(0);
        return {};
      }
      // A marker without a receiver: this launch runs on its own, without one of its own.
      return {};
    }
    QLocalServer::removeServer(QString::fromStdString(path));
    server_ = new QLocalServer();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    server_->setMaxPendingConnections(16);
    if (!server_->listen(QString::fromStdString(path))) {
      std::fprintf(stderr, "single-instance: cannot listen on %s: %s\n", path.c_str(),
                   server_->errorString().toStdString().c_str());
      delete server_;
      server_ = nullptr;
      return {};
    }
    QObject::connect(server_, &QLocalServer::newConnection, server_, [this] { accept(); });
    return {};
  }

  void on_exit(const std::shared_ptr<App>&) override { release(); }

 private:
  // Sends this launch's folder and arguments and waits for the acknowledgement.
  bool hand_over(const std::string& path) {
    QLocalSocket sock;
    sock.connectToServer(QString::fromStdString(path));
    if (!sock.waitForConnected(kConnectMs)) return false;
    std::string msg = encode_handover(working_folder(), launch_arguments()) + "\n";
    sock.write(msg.data(), static_cast<qint64>(msg.size()));
    sock.flush();
    while (sock.bytesToWrite() > 0)
      if (!sock.waitForBytesWritten(kAckMs)) break;
    // The answer comes once the running instance has handled the message; a running instance
    // that never answers still ends this launch.
    QByteArray answer;
    while (!answer.contains('\n') && sock.state() == QLocalSocket::ConnectedState) {
      if (!sock.waitForReadyRead(kAckMs)) break;
      answer += sock.readAll();
    }
    return true;
  }

  void accept() {
    while (QLocalSocket* sock = server_->nextPendingConnection()) {
      QObject::connect(sock, &QLocalSocket::disconnected, sock, &QObject::deleteLater);
      if (!same_user(sock)) {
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
    }
  }

  void release() {
    delete server_;
    server_ = nullptr;
    if (lock_fd_ >= 0) ::close(lock_fd_);
    lock_fd_ = -1;
  }

  SecondaryCallback callback_;
  std::weak_ptr<App> app_;
  QLocalServer* server_ = nullptr;
  int lock_fd_ = -1;
};

}  // namespace

std::unique_ptr<Plugin> init(SecondaryCallback on_secondary) {
  return std::make_unique<SingleInstance>(std::move(on_secondary));
}

}  // namespace framework::plugins::single_instance
