#pragma once
// The second detection wave: right after Detect lands on the image on
// screen, the marked pixels are repaired in memory, the picture detected
// again, and the map raised where new specks appear away from what was
// repaired. One wave at a time; any change of the marks drops its result.

#include "app/state/Facet.h"
#include "imaging/ScanImage.h"
#include "storage/VetoedMark.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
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

    // ---- The wave's look itself, with no state (any thread): what the
    // window does after Detect and the command line does after its own.
    struct Look {
        int w = 0, h = 0;
        const std::vector<std::uint8_t>* rgba = nullptr;  // the detected scan's 8-bit pixels
        gfx::ColorSpaceRef space;
        std::span<const float> map;  // the map Detect adopted
        float threshold = 0.5f;
        const std::uint8_t* user = nullptr;  // w × h hand marks (1 added, 2 erased), or none
        std::span<const VetoedMark> vetoed;  // skipped marks, and those answered "not dust"
        int kind = 1;
        bool camera = false, slide = false;
        // Asked only once something is marked: the inpainting engine (none:
        // the classical fills), and after the fill the detector that looks
        // again (none ends the look).
        std::function<LamaEngine*()> lama;
        std::function<DetectionEngine*()> detector;
        std::function<bool()> shouldContinue;
    };
    // The pixels the detector marks above the threshold on a draft repair of
    // what is marked, away from what it repaired, from erased places and from
    // skipped marks. None when nothing is marked, the look was stopped, or
    // the fill or the detector failed.
    static std::optional<Finds> look(const Look& in);
    // Raises `map` to every find above it; the number of pixels raised.
    static std::int64_t raise(std::vector<float>& map, const Finds& finds);
    // What the look added, in figures that add up to the marks before it:
    // "1 more mark found on a second look, 7 in all".
    static std::string lookFigures(std::size_t before, std::size_t after);

private:
    void adoptSecondWave(std::int64_t token, const std::string& id, const std::string& name, std::int64_t version,
                         std::optional<Finds> found, std::shared_ptr<LamaEngine> lama, bool lamaWasCached, double t0,
                         std::int64_t width, std::int64_t height);
    void waveDropped(std::int64_t token, const std::string& name, std::shared_ptr<LamaEngine> lama,
                     bool lamaWasCached);
};

}  // namespace derodedo
