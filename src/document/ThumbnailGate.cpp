/*
 * Admits work by two counts kept under one mutex: running work, capped at the limit, and open
 * holds, which must be zero. New work enters through run; the end of a hold or of a piece of work
 * calls pump to fill free places. Decisions are made under the lock and launches after it, because
 * a launcher that ran work inline would re-enter through finished and lock the same mutex.
 */
#include "document/ThumbnailGate.h"

#include "platform/DebugLog.h"
#include "platform/Dispatch.h"

#include <cstdio>

namespace derodedo {

namespace {

constexpr double kLongHoldSeconds = 10;

double secondsBetween(ThumbnailGate::Clock::time_point a, ThumbnailGate::Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

}  // namespace

ThumbnailGate::ThumbnailGate(int limit, Options options) : limit_(limit), options_(std::move(options)) {
    if (!options_.launch)
        options_.launch = [](Work w) { dispatch::async(dispatch::Priority::utility, std::move(w)); };
    if (!options_.now) options_.now = [] { return Clock::now(); };
    if (!options_.log) options_.log = [](const std::string& line) { dlog(line); };
}

ThumbnailGate& ThumbnailGate::shared() {
    static ThumbnailGate gate(4);
    return gate;
}

int ThumbnailGate::active() const {
    std::lock_guard lock(mutex_);
    return active_;
}

int ThumbnailGate::foreground() const {
    std::lock_guard lock(mutex_);
    return foreground_;
}

std::size_t ThumbnailGate::waitingCount() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

void ThumbnailGate::beginForeground() {
    std::lock_guard lock(mutex_);
    // Only the outermost hold starts the clock, so nested loads are timed as one and report a
    // stall at most once.
    if (foreground_ == 0) {
        foregroundSince_ = options_.now();
        stallReported_ = false;
    }
    ++foreground_;
}

void ThumbnailGate::endForeground() {
    std::string message;
    std::deque<Work> admitted;
    {
        std::lock_guard lock(mutex_);
        foreground_ = foreground_ > 0 ? foreground_ - 1 : 0;
        if (foreground_ == 0 && foregroundSince_) {
            const double held = secondsBetween(*foregroundSince_, options_.now());
            if (held > kLongHoldSeconds) {
                char buf[160];
                std::snprintf(buf, sizeof buf, "thumb gate: full-res load held thumbnails for %.0f s (%d were waiting)",
                              held, static_cast<int>(waiting_.size()));
                message = buf;
            }
            foregroundSince_.reset();
        }
        // Pumped after the message is built, or its waiting count would come out too small. With
        // limit 4, 2 running and 6 waiting, this admits 2 and leaves 4.
        admitted = pump();
    }
    if (!message.empty()) options_.log(message);
    for (auto& w : admitted) start(std::move(w));
}

void ThumbnailGate::run(Work work) {
    std::string message;
    bool admit = false;
    {
        std::lock_guard lock(mutex_);
        if (foreground_ > 0 && !stallReported_ && foregroundSince_) {
            const double held = secondsBetween(*foregroundSince_, options_.now());
            if (held > kLongHoldSeconds) {
                stallReported_ = true;
                char buf[200];
                // The added 1 is this caller, sure to be queued below because a hold is open.
                std::snprintf(buf, sizeof buf,
                              "thumb gate: STALLED -- a full-res load has held thumbnails for %.0f s; %d waiting, "
                              "%d decoding",
                              held, static_cast<int>(waiting_.size() + 1), active_);
                message = buf;
            }
        }
        // Room here means the queue is empty, since whatever makes room also pumps under the same
        // lock; new work cannot overtake older work.
        if (foreground_ == 0 && active_ < limit_) {
            ++active_;
            admit = true;
        } else {
            waiting_.push_back(std::move(work));
        }
    }
    if (!message.empty()) options_.log(message);
    if (admit) start(std::move(work));
}

std::deque<ThumbnailGate::Work> ThumbnailGate::pump() {
    std::deque<Work> admitted;
    while (foreground_ == 0 && active_ < limit_ && !waiting_.empty()) {
        ++active_;
        admitted.push_back(std::move(waiting_.front()));
        waiting_.pop_front();
    }
    return admitted;
}

void ThumbnailGate::start(Work work) {
    // The closure calls back through this, so the gate must outlive the work it launches.
    options_.launch([this, work = std::move(work)] {
        try {
            work();
        } catch (...) {
            // A failed decode still frees its place.
        }
        finished();
    });
}

void ThumbnailGate::finished() {
    std::deque<Work> admitted;
    {
        std::lock_guard lock(mutex_);
        // During a hold the freed place stays empty until endForeground pumps.
        --active_;
        admitted = pump();
    }
    for (auto& w : admitted) start(std::move(w));
}

}  // namespace derodedo
