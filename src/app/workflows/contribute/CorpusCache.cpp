// The stems of the developer corpus: from the cache file at once, then from
// a scan of the corpus folder in the background; and where census frames go.

#include "app/state/AppState.h"

#include "document/DevStem.h"
#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "platform/Paths.h"
#include "storage/FileOps.h"
#include "storage/JsonSupport.h"

#include <nlohmann/json.hpp>

#include <chrono>

namespace derodedo {

namespace fs = std::filesystem;

fs::path CorpusFacet::corpusCacheURL() {
    const fs::path dir = paths::appSupport();
    paths::ensureDirectory(dir);
    return dir / "corpus-stems.json";
}

std::string CorpusFacet::devStem(const fs::path& url) { return DevStem::forURL(url); }

bool CorpusFacet::isInCorpus(ImageDoc& doc) const { return self().corpusStems->contains(doc.devStem()); }

void CorpusFacet::saveCorpusCache(const std::set<std::string>& stems, const std::string& base) {
    // Keys in this order, written compactly.
    const std::string text = "{\"base\":" + nlohmann::json(base).dump() +
                             ",\"stems\":" + nlohmann::json(std::vector<std::string>(stems.begin(), stems.end())).dump() +
                             "}";
    storefs::writeAtomically(corpusCacheURL(), text);  // an accelerator only: a failure is not reported
}

void CorpusFacet::refreshCorpusStems() {
    auto& s = self();
    if (!s.devCorpusBase) {
        s.corpusStems = {};
        return;
    }
    const std::string base = s.devCorpusBase->string();
    if (s.corpusStems->empty()) {
        if (auto bytes = storefs::readAll(corpusCacheURL())) {
            auto j = storejson::parse(*bytes);
            if (j.is_object() && j.contains("base") && j["base"].is_string() && j.contains("stems") &&
                j["stems"].is_array() && j["base"].get<std::string>() == base) {
                std::set<std::string> stems;
                for (const auto& v : j["stems"])
                    if (v.is_string()) stems.insert(v.get<std::string>());
                s.corpusStems = stems;
            }
        }
    }
    const auto t0 = std::chrono::steady_clock::now();
    std::weak_ptr<AppState> weak = s.weak_from_this();
    const bool dev = s.devDirectMode();
    dispatch::async(dispatch::Priority::background, [weak, base, t0, dev, dir = *s.devCorpusBase / "dirty"] {
        std::set<std::string> stems;
        if (auto names = storefs::list(dir))
            for (const auto& p : *names) stems.insert(p.stem().string());
        WatchFacet::phaseLog(dev, "corpus-scan", t0);
        saveCorpusCache(stems, base);
        mainloop::post([weak, stems] {
            auto st = weak.lock();
            if (st && st->corpusStems.get() != stems) st->corpusStems = stems;
        });
    });
}

void CorpusFacet::noteWrittenToCorpus(const fs::path& url) {
    auto& s = self();
    const std::string stem = devStem(url);
    const bool had = s.corpusStems->contains(stem);
    dlog("corpus: " + stem + " written; badge set " + (had ? "already had" : "adds") + " it (" +
         std::to_string(s.corpusStems->size()) + " stems)");
    if (had) return;
    s.corpusStems.modify([&](auto& stems) { stems.insert(stem); });
    if (s.devCorpusBase)
        dispatch::async(dispatch::Priority::utility,
                        [stems = s.corpusStems.get(), base = s.devCorpusBase->string()] { saveCorpusCache(stems, base); });
}

std::optional<fs::path> CorpusFacet::censusDir() const {
    const auto& base = self().devCorpusBase;
    if (!base) return std::nullopt;
    fs::path corpus = *base;
    if (corpus.filename().empty()) corpus = corpus.parent_path();  // a trailing slash
    return corpus.parent_path() / "census";
}

std::string CorpusFacet::censusStem(const fs::path& url) {
    std::string stem = url.stem().string();
    for (auto at = stem.find(" copy"); at != std::string::npos; at = stem.find(" copy")) stem.erase(at, 5);
    return stem;
}

bool CorpusFacet::censusExportExists(ImageDoc& doc) const {
    auto dir = censusDir();
    if (!dir) return false;
    return storefs::exists(*dir / (censusStem(doc.url) + "_gt.png"));
}

bool CorpusFacet::isCensusFrame(ImageDoc& doc) const {
    if (doc.isCensus) return true;
    if (!censusExportExists(doc)) return false;
    doc.isCensus = true;
    return true;
}

}  // namespace derodedo
