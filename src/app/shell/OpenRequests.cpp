/*
 * Both ends of handing file paths from one process to another over a local socket. The sending
 * side is start(), which keeps one Handover, polls it with taken() and tries between polls to
 * claim the store. The receiving side is listen(), after which accept() gathers each connection's
 * bytes until the request is complete, answers, and passes the paths to receive(). That method
 * calls the handler if drain() has set one and otherwise appends to the pending queue. The sender
 * blocks in its waits, while the receiver works from socket signals and so needs a running event
 * loop.
 */
#include "app/shell/OpenRequests.h"

#include "platform/DebugLog.h"
#include "platform/Paths.h"
#include "storage/SessionStore.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace derodedo::shell {

namespace fs = std::filesystem;

namespace {

// The wire: each path followed by a NUL byte (paths may hold line feeds),
// an empty path ends the request; the listener answers "ok".
QByteArray encode(const std::vector<std::string>& files) {
    // {"/a", "/b"} becomes "/a", NUL, "/b", NUL, NUL; no files at all becomes a single NUL, which
    // is still a complete request.
    QByteArray out;
    for (const auto& f : files) {
        // An empty path would read as the end of the request and cut off the files after it.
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
    const fs::path runtime = paths::runtimeHome();
    const fs::path dir = runtime.empty() ? SessionStore::directory() : runtime;
    return QString::fromStdString((dir / "derodedo-open").string());
}

bool OpenRequests::forward(const QString& socket, const std::vector<std::string>& files, int timeoutMs) {
    // The Handover lives for this one call, so its connection closes on return, answered or not.
    return Handover(socket, files).taken(timeoutMs);
}

OpenRequests::Start OpenRequests::start(const QString& socket, const std::vector<std::string>& files,
                                        std::chrono::milliseconds patience, const std::function<void()>& waiting) {
    Start start;
    // A running process that answers takes the files within moments.
    Handover handover(socket, files);
    // The hand-over is tried before the store is claimed, so a process that listens gets the files
    // before this one thinks of becoming the owner.
    if (handover.taken(3000)) {
        start.handedOver = true;
        return start;
    }
    if ((start.owner = SessionStore::claimOwnership())) return start;
    dlog("open requests: the store's owner is busy; waiting for it to take " + std::to_string(files.size()) +
         " file(s)");
    if (waiting) waiting();
    QElapsedTimer clock;
    clock.start();
    // Patience is counted from here, after the first three seconds. A pass can take up to 500 ms
    // of waiting plus a 200 ms sleep, so the last one may run past it by about that much.
    while (clock.elapsed() < patience.count()) {
        if (handover.taken(500)) {
            start.handedOver = true;
            return start;
        }
        // It ended meanwhile: this process takes its place.
        if ((start.owner = SessionStore::claimOwnership())) return start;
        // Nothing listens yet (it is starting up): try again shortly.
        if (!handover.sent()) QThread::msleep(200);
    }
    // Reached only when patience ran out with no answer and no ownership; the caller learns from
    // this whether the files are already with the other process.
    start.sent = handover.sent();
    return start;
}

OpenRequests::Handover::Handover(QString socket, std::vector<std::string> files)
    : socket_(std::move(socket)), files_(std::move(files)) {}

OpenRequests::Handover::~Handover() = default;

bool OpenRequests::Handover::taken(int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    // One budget covers connecting, writing and reading. It is clamped at zero because Qt takes a
    // wait of -1 as no time limit.
    const auto left = [&] { return std::max<qint64>(0, timeoutMs - clock.elapsed()); };
    // Once the files are out, later calls skip this block and go on waiting on the same
    // connection, so the request is not sent twice.
    if (!sent_) {
        peer_ = std::make_unique<QLocalSocket>();
        peer_->connectToServer(socket_);
        // A failure here or in the write below drops the socket with sent_ still false, so the
        // next call starts again with a new connection.
        if (!peer_->waitForConnected(static_cast<int>(left()))) {
            peer_.reset();
            return false;
        }
        peer_->write(encode(files_));
        if (!peer_->waitForBytesWritten(static_cast<int>(left()))) {
            peer_.reset();
            return false;
        }
        sent_ = true;
    }
    // The two bytes may come separately. answer_ outlives the call, so an "o" read now and a "k"
    // read by the next call still make "ok".
    while (answer_.size() < 2 && left() > 0 && peer_->waitForReadyRead(static_cast<int>(left())))
        answer_ += peer_->readAll();
    // The length is tested as well as the state because the listener hangs up right after
    // answering: a full "ok" on a closed connection counts as taken.
    if (answer_.size() < 2 && peer_->state() == QLocalSocket::UnconnectedState) {
        // The process ended or dropped the request unanswered: nothing waits there now.
        peer_.reset();
        sent_ = false;
        answer_.clear();
        return false;
    }
    return answer_.startsWith("ok");
}

bool OpenRequests::listen(const QString& socket) {
    // Qt applies the access option when the socket is created, so it has to be set before
    // listen().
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
        // Each connection has its own buffer, shared with the lambda and freed along with it.
        auto buffer = std::make_shared<QByteArray>();
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        connect(peer, &QLocalSocket::readyRead, this, [this, peer, buffer] {
            // Bytes come in pieces of any size, so they are collected and the whole buffer is
            // scanned again on each arrival.
            buffer->append(peer->readAll());
            if (buffer->size() > maxRequestBytes) {
                dlog("open requests: a request too large was refused");
                peer->abort();
                return;
            }
            // Complete once an empty path ends it.
            std::vector<std::string> files;
            bool complete = false;
            // With "/a", NUL, "/b", NUL, NUL the NULs are at 2, 5 and 6: the first two yield "/a"
            // and "/b", and the third sits right at `from`, the empty path that ends the request.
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
            // The paths found so far are dropped here and rebuilt from the buffer when more
            // arrives.
            if (!complete) return;
            buffer->clear();
            // The word is sent before the files are handled, so the sender does not wait for them
            // to open; "ok" means received.
            peer->write("ok");
            peer->flush();
            peer->disconnectFromServer();
            receive(files);
        });
    }
}

void OpenRequests::receive(const std::vector<std::string>& urls) {
    dlog("open event: " + std::to_string(urls.size()) + " file(s), ae: nil front: nil trusted: false");
    // An empty request still reaches a bound handler, but leaves nothing behind in the queue.
    if (handler_) {
        handler_(urls, {});
        return;
    }
    pending_.insert(pending_.end(), urls.begin(), urls.end());
}

bool OpenRequests::drain(Handler handler) {
    // The handler is set and the queue emptied before the call, so a request that arrives while
    // the handler runs goes straight to it and not into the list being delivered.
    handler_ = std::move(handler);
    if (pending_.empty()) return false;
    auto queued = std::exchange(pending_, {});
    handler_(queued, {});
    return true;
}

}  // namespace derodedo::shell
