// Folivo — multi-page TIFF editor.
// A one-file HTTP server on 127.0.0.1 for tests of the update check.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace folivo::test {

class TLoopbackServer {
 public:
  TLoopbackServer() {
    // Listening without a port lets the system pick a free one, which Url() reads back through
    // serverPort(), so tests never clash over a fixed port.
    server_.listen(QHostAddress::LocalHost);
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
      // One newConnection signal can stand for several queued connections, so the loop drains them
      // all and counts each.
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        ++connections_;
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          // request_ gathers bytes from every socket and every read, so Request() shows all
          // requests joined; the answer waits only for the blank line that ends the headers.
          request_ += socket->readAll();
          if (silent_ || !request_.contains("\r\n\r\n")) return;
          // With the socket as the timer's context, a socket destroyed before the delay ends drops
          // its answer instead of writing to freed memory.
          QTimer::singleShot(delayMs_, socket, [this, socket] { Answer(socket); });
        });
      }
    });
  }
  // Answers every request with status and body, after delayMs.
  void Serve(int status, QByteArray body, int delayMs = 0) {
    silent_ = false;
    status_ = status;
    body_ = std::move(body);
    delayMs_ = delayMs;
  }
  // Accepts connections and never answers.
  void Silent() { silent_ = true; }
  QUrl Url() const {
    return QUrl(QString("http://127.0.0.1:%1/update/folivo.ini").arg(server_.serverPort()));
  }
  int Connections() const { return connections_; }
  QByteArray Request() const { return request_; }

 private:
  void Answer(QTcpSocket* socket) {
    // The Content-Length and Connection: close headers let the client know where the body ends,
    // and disconnectFromHost closes only after the written bytes are sent.
    socket->write("HTTP/1.1 " + QByteArray::number(status_) + " X\r\nContent-Length: " +
                  QByteArray::number(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_);
    socket->disconnectFromHost();
  }

  QTcpServer server_;
  bool silent_ = false;
  int status_ = 200;
  int delayMs_ = 0;
  QByteArray body_;
  QByteArray request_;
  int connections_ = 0;
};

}  // namespace folivo::test
