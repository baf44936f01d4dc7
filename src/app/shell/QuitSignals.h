#pragma once
// SIGTERM, SIGINT and SIGHUP as requests to quit without asking: the handler only
// writes a byte into a pipe, and the event loop reads it and runs the quit
// flow, which writes what is held in memory before the application ends.

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace derodedo::shell {

class QuitSignals final : public QObject {
    Q_OBJECT
public:
    // `quit` runs on the event loop's thread once per signal delivered.
    explicit QuitSignals(std::function<void(int signal)> quit, QObject* parent = nullptr);
    ~QuitSignals() override;

private:
    std::function<void(int)> quit_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace derodedo::shell
