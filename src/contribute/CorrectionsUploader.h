#pragma once
// Moves settled training samples of this installation to the maker: packs
// them with a manifest into zip bundles of at most 75,000,000 bytes of
// sample files (a bigger sample goes alone), seals each bundle, PUTs it to
// the drop and deletes what was delivered. Samples another installation
// wrote are moved into "foreign" and never sent. A new value per run; a run
// blocks, so callers run it off the main thread.

#include "platform/net/Http.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace derodedo {

class CorrectionsUploader {
public:
    enum class Result { uploaded, partial, failed, dormant, nothingNew };
    struct Outcome {
        Result result = Result::nothingNew;
        std::int64_t files = 0, bundles = 0;  // uploaded, partial
        std::string message;                  // partial, failed
        bool operator==(const Outcome&) const = default;
    };

    static constexpr std::chrono::seconds settleInterval{600};
    static constexpr std::uint64_t bundleLimit = 75'000'000;

    CorrectionsUploader(std::string host, std::string token, std::string machineID, std::string contact = {});

    std::string host, token, machineID, contact;
    // What the run uses; tests point them elsewhere.
    std::shared_ptr<const net::Http> http = net::Http::standard();
    std::string recipientKey;  // the build's bundle key unless set
    std::uint64_t limit = bundleLimit;
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };

    // Never throws.
    Outcome run(bool force = false) const;

    // The client's address as the share's edge sees it ("ip (loc)", or the
    // ip alone); none on any failure. Bounded to 8 seconds.
    static std::optional<std::string> edgeSeenAddress(const std::string& host, const net::Http& http);
    // The address from a trace answer's body.
    static std::optional<std::string> parseTrace(const std::string& body);
    // The group a sample file belongs to: its name without extension, and a
    // ".png" mask's name without "_mask" / "_seen".
    static std::string groupKey(const std::filesystem::path& file);

private:
    struct Held;
    void uploadBundle(std::vector<Held>& files, const std::string& base, std::int64_t index) const;
};

}  // namespace derodedo
