#include "app/shell/OpenRequests.h"

#include "platform/DebugLog.h"
#include "storage/SessionStore.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>

#include <cstdlib>
#include <memory>

namespace derodedo::shell {

namespace {

// The wire: each path followed by a NUL byte (paths may hold line feeds),
// an empty path ends the request; the listener answers "ok".
QByteArray encode(const std::vector<std::string>& files) {
    QByteArray out;
    for (const auto& f : files) {
        if (f.empty()) continue;
        out.append(f.data(), static_cast<qsizetype>(f.size()));
        out.append('\0');
    }
    out.append('\0');
    return out;
}

}  // namespace

OpenRequests::OpenRequests(QObject* parent) : QObject(parent) {
    connect(&server_, &QLocalServer::newConnection, this, [this] { accept(); });
}

OpenRequests::~OpenRequests() { server_.close(); }

QString OpenRequests::socketPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    QString dir = runtime && *runtime ? QString::fromLocal8Bit(runtime)
                                      : QString::fromStdString(SessionStore::directory().string());
    return QDir(dir).filePath("derodedo-open");
}

bool OpenRequests::forward(const QString& socket, const std::vector<std::string>& files, int timeoutMs) {
    QLocalSocket peer;
    peer.connectToServer(socket);
    if (!peer.waitForConnected(timeoutMs)) return false;
    peer.write(encode(files));
    if (!peer.waitForBytesWritten(timeoutMs)) return false;
    QByteArray answer;
    while (answer.size() < 2 && peer.waitForReadyRead(timeoutMs)) answer += peer.readAll();
    return answer.startsWith("ok");
}

bool OpenRequests::listen(const QString& socket) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    // Qt's listen takes the name over from whoever holds it, so look
    // first: someone answering there is a running Derodedo; a socket
    // nobody answers was left behind and is replaced.
    bool stale = false;
    if (QFileInfo::exists(socket)) {
        QLocalSocket probe;
        probe.connectToServer(socket);
        if (probe.waitForConnected(500)) return false;
        QLocalServer::removeServer(socket);
        stale = true;
    }
    if (!server_.listen(socket)) {
        dlog("open requests: cannot listen (" + server_.errorString().toStdString() + ")");
        return false;
    }
    if (stale) dlog("open requests: a stale socket was replaced");
    return true;
}

void OpenRequests::accept() {
    while (QLocalSocket* peer = server_.nextPendingConnection()) {
        auto buffer = std::make_shared<QByteArray>();
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        connect(peer, &QLocalSocket::readyRead, this, [this, peer, buffer] {
            buffer->append(peer->readAll());
            if (buffer->size() > maxRequestBytes) {
                dlog("open requests: a request too large was refused");
                peer->abort();
                return;
            }
            // Complete once an empty path ends it.
            std::vector<std::string> files;
            bool complete = false;
            for (qsizetype from = 0;;) {
                const qsizetype nul = buffer->indexOf('\0', from);
                if (nul < 0) break;
                if (nul == from) {
                    complete = true;
                    break;
                }
                files.emplace_back(buffer->constData() + from, static_cast<std::size_t>(nul - from));
                from = nul + 1;
            }
            if (!complete) return;
            buffer->clear();
            peer->write("ok");
            peer->flush();
            peer->disconnectFromServer();
            receive(files);
        });
    }
}

void OpenRequests::receive(const std::vector<std::string>& urls) {
    dlog("open event: " + std::to_string(urls.size()) + " file(s), ae: nil front: nil trusted: false");
    if (handler_) {
        handler_(urls, {});
        return;
    }
    pending_.insert(pending_.end(), urls.begin(), urls.end());
}

bool OpenRequests::drain(Handler handler) {
    handler_ = std::move(handler);
    if (pending_.empty()) return false;
    auto queued = std::exchange(pending_, {});
    handler_(queued, {});
    return true;
}

}  // namespace derodedo::shell
