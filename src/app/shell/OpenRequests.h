#pragma once
// Open requests between processes. `derodedo FILE…` run while Derodedo
// already runs (a file manager's Open With, xdg-open, a host editor's
// hand-off) sends its files, made absolute, to the running process over a
// local socket and exits; the running process queues what arrives until
// its window shows and then hands the queue over in one call.
//
// The socket lives in $XDG_RUNTIME_DIR (absolute, as every XDG folder must
// be to count: paths::runtimeHome), else the store folder, and only the
// user may connect. Linux does not tell who sent a request, so no request
// is trusted: round trips are recognised by the drop file and sidecar.

#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QString>

#include "storage/SessionStore.h"

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace derodedo::shell {

class OpenRequests final : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const std::vector<std::string>& urls, const std::set<std::string>& trusted)>;

    explicit OpenRequests(QObject* parent = nullptr);
    ~OpenRequests() override;

    static QString socketPath();
    // The second process's side: sends `files` to a listening process and
    // waits for its word. False when none listens (the caller then runs as
    // the first).
    static bool forward(const QString& socket, const std::vector<std::string>& files, int timeoutMs = 3000);

    // How a start of the application goes. Each store has one owner
    // (SessionStore::Ownership), which runs the window and listens here.
    struct Start {
        std::unique_ptr<SessionStore::Ownership> owner;  // this process owns the store
        bool handedOver = false;                         // the running process took the files
        bool sent = false;  // neither: the files wait, unanswered, with the running process
    };
    // Hands `files` to the running process, or owns the store when none
    // owns it. While another owns it and does not answer, waits up to
    // `patience` for its word (calling `waiting` once), taking the store
    // should that one end: a start never owns the store while another does.
    static Start start(const QString& socket, const std::vector<std::string>& files,
                       std::chrono::milliseconds patience, const std::function<void()>& waiting = {});

    // One hand-over of files to the running process, waited for in steps:
    // the files are sent once, and a request sent but not answered yet
    // stays with the running process, which takes it when its loop turns.
    class Handover {
    public:
        Handover(QString socket, std::vector<std::string> files);
        ~Handover();
        // Sends the files when not sent yet and waits up to `timeoutMs` for
        // the word; true once the running process has taken them.
        bool taken(int timeoutMs);
        // The files went to a process that has not answered yet.
        bool sent() const { return sent_; }

    private:
        QString socket_;
        std::vector<std::string> files_;
        std::unique_ptr<QLocalSocket> peer_;
        bool sent_ = false;
        QByteArray answer_;
    };

    // Listens at `socket`, taking the place of one that nobody answers
    // (left by a process that ended without closing it). False when
    // another process listens there already or the socket cannot be made.
    bool listen(const QString& socket);

    // A request, from this process's own command line or a forwarded one.
    void receive(const std::vector<std::string>& urls);
    // From now on requests go to `handler`; the queue so far goes to it in
    // one call. True when there was a queue.
    bool drain(Handler handler);

    // A request can be no larger than this; a peer sending more is cut off.
    static constexpr qint64 maxRequestBytes = 16 << 20;

private:
    void accept();
    QLocalServer server_;
    std::vector<std::string> pending_;
    Handler handler_;
};

}  // namespace derodedo::shell
