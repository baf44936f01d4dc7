// The turn of one frame with auto-rotate on: its own faces win; a faceless
// frame follows its roll once the roll agrees clearly, and is otherwise held
// for at most a minute and then delivered as scanned.

#include "hotfolder/HotFolderEngine.h"

#include "detection/extras/OrientationDetector.h"
#include "platform/DebugLog.h"
#include "platform/MainLoop.h"

namespace derodedo {

namespace {

// Rolls whose guesses are kept; the least recently used go first.
constexpr std::size_t mostRolls = 500;

}  // namespace

// Four sources are asked in turn: the frame's own guess, an answer already given for this path,
// the roll's consensus, and the clock. An own guess also becomes a vote for the faceless frames of
// the same roll, and it overrides an answer remembered earlier.
HotFolderEngine::TurnDecision HotFolderEngine::turnDecision(const Path& url, std::optional<Guess> own) {
    const std::string name = url.filename().string(), path = url.string();
    const std::string key = OrientationDetector::rollKey(url);
    auto touch = [&] {
        std::erase(rollGuessOrder, key);
        rollGuessOrder.push_back(key);
        // The current key was just pushed to the back, so with 501 rolls the front one loses its
        // votes and the current roll stays.
        while (rollGuessOrder.size() > mostRolls) {
            rollGuesses.erase(rollGuessOrder.front());
            rollGuessOrder.erase(rollGuessOrder.begin());
        }
    };
    if (own) {
        rollGuesses[key][path] = *own;
        touch();
        heldSince.erase(path);
        dlog("hotfolder rotate: " + name + " own faces say " + std::to_string(own->degrees) + "°");
        return {false, own->degrees, "by its faces"};
    }
    // A settled answer is repeated while it is remembered, even if later votes would now say
    // something else.
    if (auto d = turnDecided.find(path); d != turnDecided.end()) return {false, d->second.first, d->second.second};
    std::vector<OrientationDetector::Guess> guesses;
    if (auto r = rollGuesses.find(key); r != rollGuesses.end()) {
        touch();
        for (const auto& [p, g] : r->second) guesses.push_back({g.degrees, g.weight});
    }
    if (auto c = OrientationDetector::consensus(guesses)) {
        heldSince.erase(path);
        dlog("hotfolder rotate: " + name + " no face; roll of " + std::to_string(guesses.size()) + " agrees on " +
             std::to_string(*c) + "°");
        turnDecided[path] = {*c, "followed the roll"};
        return {false, *c, "followed the roll"};
    }
    const double now = mainloop::now();
    const double since = heldSince.count(path) ? heldSince[path] : now;
    heldSince[path] = since;
    // Both maps are dropped together at 4001 entries; the frame at hand keeps its start, because
    // it is added again just below from since.
    if (firstHeld.size() > 4000) {
        firstHeld.clear();
        turnDecided.clear();
    }
    firstHeld.emplace(path, since);
    if (now - since >= rollHold) {
        heldSince.erase(path);
        dlog("hotfolder rotate: " + name + " no face and the roll never agreed; delivered as scanned");
        // Remembered, so the next call does not begin a second hold.
        turnDecided[path] = {0, "roll undecided, as scanned"};
        return {false, 0, "roll undecided, as scanned"};
    }
    if (now - since < 1)
        dlog("hotfolder rotate: " + name + " no face, roll undecided (" + std::to_string(guesses.size()) +
             " vote(s)); holding up to a minute");
    return TurnDecision::held();
}

// The outer optional says whether this file was looked at in this state, the inner one whether a
// guess came of it; a new stamp misses the old entry.
std::optional<std::optional<HotFolderEngine::Guess>> HotFolderEngine::faceGuess(const Path& url,
                                                                               const std::string& stamp) const {
    auto it = faceGuesses.find(url.string() + "|" + stamp);
    if (it == faceGuesses.end()) return std::nullopt;
    return it->second;
}

void HotFolderEngine::rememberFaceGuess(const Path& url, const std::string& stamp, std::optional<Guess> guess) {
    if (faceGuesses.size() > 2000) faceGuesses.clear();
    faceGuesses[url.string() + "|" + stamp] = guess;
}

// Reads firstHeld, not heldSince, so the start is still known after the hold has ended.
std::optional<double> HotFolderEngine::heldStart(const Path& url) const {
    auto it = firstHeld.find(url.string());
    if (it == firstHeld.end()) return std::nullopt;
    return it->second;
}

}  // namespace derodedo
