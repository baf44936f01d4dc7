// Everything in In once, without watching: lane runs over what the walk of
// In finds, until nothing new is left or three minutes have passed.

#include "hotfolder/HotFolderEngine.h"

#include "platform/MainLoop.h"

namespace derodedo {

namespace {

struct OneShotState {
    HotFolderEngine::Finished results;
    std::set<std::string> failed;
    double start = 0;
    HotFolderEngine::Path input, output;
    std::shared_ptr<DetectionEngine> detection;
    std::shared_ptr<LamaEngine> lama;
    std::function<void(HotFolderEngine::Finished)> finished;
};

}  // namespace

void HotFolderEngine::processAllOnce(const Path& input, const Path& output, std::shared_ptr<DetectionEngine> detection,
                                     std::shared_ptr<LamaEngine> lama, std::function<void(Finished)> finished) {
    // The ledgers are read before this run may write them.
    if (!ledgersRead_) readLedgers();
    runOnce = true;
    auto st = std::make_shared<OneShotState>();
    st->start = mainloop::now();
    st->input = input;
    st->output = output;
    st->detection = std::move(detection);
    st->lama = std::move(lama);
    st->finished = std::move(finished);
    std::weak_ptr<HotFolderEngine> weak = weak_from_this();
    auto list = [st, weak]() {
        std::vector<Path> urls;
        auto s = weak.lock();
        if (!s) return urls;
        for (const auto& e : scan(st->input, st->output, s->watchedFolders.get(), s->ownOutputPaths()))
            if (!st->failed.count(e.url.string())) urls.push_back(e.url);
        return urls;
    };
    auto round = std::make_shared<std::function<void(std::vector<Path>)>>();
    *round = [st, weak, list, round](std::vector<Path> urls) {
        auto s = weak.lock();
        if (!s) return;
        if (urls.empty()) {
            s->runOnce = false;
            // Clearing the round destroys this very closure and its captures:
            // keep what the finish needs in locals first.
            auto keep = st;
            auto cycle = round;
            *cycle = nullptr;
            return keep->finished(keep->results);
        }
        s->runLanes(
            urls, st->input, st->output, st->detection, st->lama,
            [st](const Path& url, const ProcessResult& result) {
                st->results.push_back({url.filename().string(), result.outcome});
                if (result.outcome == Outcome::failed) st->failed.insert(url.string());
            },
            [st, weak, list, round] {
                auto e = weak.lock();
                if (!e) return;
                if (mainloop::now() - st->start >= 180 || list().empty()) return (*round)({});
                mainloop::postAfter(5, [list, round] { (*round)(list()); });
            });
    };
    (*round)(list());
}

}  // namespace derodedo
