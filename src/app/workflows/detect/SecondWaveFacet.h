#pragma once
// The second detection wave: right after Detect lands on the image on
// screen, the marked pixels are repaired in memory, the picture detected
// again, and the map raised where new specks appear away from what was
// repaired. One wave at a time; any change of the marks drops its result.

#include "app/state/Facet.h"
#include "imaging/ScanImage.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace derodedo {

class DetectionEngine;
class ImageDoc;
class LamaEngine;
using DocRef = std::shared_ptr<ImageDoc>;

class SecondWaveFacet : public Facet<SecondWaveFacet> {
public:
    void startSecondWave(const DocRef& doc, int kind, const std::shared_ptr<DetectionEngine>& film,
                         const std::shared_ptr<DetectionEngine>& digital, bool cameraScan, const ScanImage& scan);
    void cancelSecondWave();
    // The user default "secondWaveAtDetect", true unless a Boolean says no.
    bool secondWaveAtDetect() const;

    // The wave's own detector, kept while the model file stays the same;
    // never the one foreground detection uses. Any thread.
    using WaveEngineMaker = std::function<std::shared_ptr<DetectionEngine>(const DetectionEngine& like)>;
    static std::shared_ptr<DetectionEngine> engineForWave(const DetectionEngine& like, const WaveEngineMaker& make);
    // Tests replace how the wave's detector is made from the model file.
    WaveEngineMaker makeWaveEngine;

    using Finds = std::vector<std::pair<std::int64_t, float>>;

private:
    void adoptSecondWave(std::int64_t token, const std::string& id, const std::string& name, std::int64_t version,
                         std::optional<Finds> found, std::shared_ptr<LamaEngine> lama, bool lamaWasCached, double t0,
                         std::int64_t width, std::int64_t height);
    void waveDropped(std::int64_t token, const std::string& name, std::shared_ptr<LamaEngine> lama,
                     bool lamaWasCached);
};

}  // namespace derodedo
