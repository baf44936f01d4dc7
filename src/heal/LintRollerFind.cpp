// The speck finder of the Dedu Rariv: inside a loop the user drew, the
// pixels that stand out of the film's grain are seeded by a band-pass filter
// bank, cut into candidates against the local median background, judged by
// size, shape and strength, and the speck (or specks) kept. Blots that
// background cannot measure (wider than its window, or on busy ground) are
// found at their own level (LintRollerBlots.cpp) and judged beside them.

#include "heal/LintRoller.h"

#include "heal/LintRollerDetail.h"
#include "platform/DebugLog.h"
#include "platform/UserDefaults.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <string_view>

namespace derodedo::LintRoller {
namespace {

using Clock = std::chrono::steady_clock;

// How near the middle of a tight loop (in its equivalent radius) a blot
// found at its own level is taken for the mark the loop was drawn round.
constexpr double kBlotAim = 0.5;

// ---- Settings, read at every use -----------------------------------------------------------

double envDouble(const char* key, double def) {
    if (const char* v = std::getenv(key))
        if (auto d = parseDouble(v)) return *d;
    return def;
}
long long envInt(const char* key, long long def) {
    if (const char* v = std::getenv(key))
        if (auto d = parseInteger(v)) return *d;
    return def;
}
bool envIs(const char* key, std::string_view value) {
    const char* v = std::getenv(key);
    return v && value == v;
}

double seedSigma() { return envDouble("DERODEDO_LINTSEED", 3.5); }
long long seedMinArea() { return envInt("DERODEDO_LINTSEEDAREA", 2); }
long long minArea() { return envInt("DERODEDO_LINTAREA", 2); }
double modelAccept() { return envDouble("DERODEDO_LINTMODEL", 0.5); }
long long maxArea() { return envInt("DERODEDO_LINTMAXAREA", 3000); }
double maxRegionFraction() { return envDouble("DERODEDO_LINTMAXFRAC", 0.5); }
long long meshCell() { return envInt("DERODEDO_LINTMESH", 32); }
bool coherentChannels() { return envIs("DERODEDO_LINTCHAN", "1"); }
bool toneNormalized() {
    if (envIs("DERODEDO_LINT_TONENORM", "1")) return true;
    return UserDefaults::standard().boolean("derodedoLintToneNorm");
}
bool toneGateOnly() { return envIs("DERODEDO_LINT_TONENORM", "2"); }
long long gateStat(bool single) {
    if (const char* v = std::getenv("DERODEDO_LINTSTAT")) return parseInteger(v).value_or(0);
    return single ? 3 : 0;
}
double minoritySigmaMargin() { return knob("DERODEDO_LINTMINORITY").value_or(3.0); }
double minorityAimFraction() { return knob("DERODEDO_LINTMINORITY_AIM").value_or(0.3); }
bool assertionFallback() {
    const auto v = knob("DERODEDO_LINTASSERT");
    return !(v && *v == 0);
}
double assertionMargin() { return knob("DERODEDO_LINTASSERTMARGIN").value_or(0.15); }
std::optional<double> edgeVetoSlope() { return knob("DERODEDO_LINT_EDGEVETO"); }
bool unclipEnabled() {
    const auto v = knob("DERODEDO_LINTUNCLIP");
    return v && *v != 0;
}
bool verboseMarks() {
    if (const char* v = std::getenv("DERODEDO_LINTVERBOSE")) {
        std::string s(v);
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return s == "1" || s == "true" || s == "yes";
    }
    return UserDefaults::standard().boolean("DERODEDO_LINTVERBOSE");
}

// ---- Log helpers -------------------------------------------------------------------------------

std::string format(const char* f, auto... args) {
    char buf[512];
    std::snprintf(buf, sizeof buf, f, args...);
    return buf;
}

// The shortest text of a number that keeps at least one digit after the point.
std::string shortest(double v) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, ec == std::errc() ? end : buf);
    if (s.find_first_of(".en") == std::string::npos) s += ".0";
    return s;
}

// A fraction as a whole percentage for the log (0 when it is no number).
long long wholePercent(double fraction) {
    const double p = fraction * 100;
    return std::isfinite(p) ? static_cast<long long>(std::clamp(p, -1e15, 1e15)) : 0;
}

long long msSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

struct Candidate {
    std::vector<int> px;
    double statistic = 0;
    double bar = 0;
    double mean = 0;
    bool minority = false;
};

struct Stop {};  // thrown inside the finder when it notices a stop

// ---- The call's working state --------------------------------------------------------------

// The loop and its crop, the stage clock, the stop, and the buffers that the
// filter bank and the residuals reuse.
struct Finder {
    std::span<const std::uint8_t> rgba;
    int width, x0, y0, cw, ch;
    std::span<const std::uint8_t> region;
    const std::vector<float>* prob;
    bool singleTarget;
    const ShouldContinue& shouldContinue;
    Sweep& sweep;
    bool cropNoise;
    Clock::time_point stage;

    std::size_t len = 0;
    std::span<const std::uint8_t> loop;
    std::vector<std::uint8_t> noise;  // where noise levels are measured
    double nLoop = 0, cx = 0, cy = 0, rEq = 0;
    std::vector<std::vector<float>> planes;
    bool coherent = false;
    // Working buffers reused by every scale and channel.
    std::vector<float> D, wide, tmp, N, scratch, R, C;

    Finder(std::span<const std::uint8_t> rgba, int width, int x0, int y0, int cw, int ch,
           std::span<const std::uint8_t> region, const std::vector<float>* prob, bool singleTarget,
           const ShouldContinue& shouldContinue, Sweep& sweep)
        : rgba(rgba), width(width), x0(x0), y0(y0), cw(cw), ch(ch), region(region), prob(prob),
          singleTarget(singleTarget), shouldContinue(shouldContinue), sweep(sweep),
          cropNoise(envIs("DERODEDO_LINT_NOISE", "crop")), stage(Clock::now()) {}

    // The stage clock's lap, logged when it took long.
    void stamp(const std::string& what) {
        const long long ms = msSince(stage);
        if (ms > 79) dlog("lintstage: " + what + " " + std::to_string(ms) + " ms");
        stage = Clock::now();
    }
    // Throws Stop (after its line) once the caller asks to stop.
    void ask(const std::string& where) const {
        if (shouldContinue && !shouldContinue()) {
            dlog("lintcancel: noticed in " + where + " after " + std::to_string(msSince(sweep.started())) +
                 " ms of this tile");
            throw Stop{};
        }
    }
    void noiseLevel(const std::vector<float>& plane, float floor, std::vector<float>& out) {
        const long long cell = meshCell();
        if (cell < 1) {
            out.assign(len, std::max(detail::madWith(plane, noise, scratch), floor));
            return;
        }
        detail::meshMADInto(plane, noise, cw, ch, static_cast<int>(std::min<long long>(cell, 1 << 20)), floor,
                            shouldContinue, out, scratch);
    }
};

// Too small, empty, or not inside the scan: false. Otherwise the loop's
// geometry and the crop's colour planes.
bool prepare(Finder& f) {
    const int cw = f.cw, ch = f.ch;
    if (cw < 9 || ch < 9) return false;
    const std::size_t len = static_cast<std::size_t>(cw) * static_cast<std::size_t>(ch);
    f.len = len;
    if (f.region.size() < len) return false;
    if (std::none_of(f.region.begin(), f.region.begin() + static_cast<std::ptrdiff_t>(len),
                     [](std::uint8_t v) { return v != 0; }))
        return false;
    if (f.width < 1 || f.x0 < 0 || f.y0 < 0 || static_cast<long long>(f.x0) + cw > f.width ||
        static_cast<long long>(f.rgba.size()) < 4LL * f.width * (static_cast<long long>(f.y0) + ch) ||
        (f.prob && f.prob->size() < len)) {
        dlog("lintstage: REFUSED—crop " + std::to_string(cw) + "x" + std::to_string(ch) + " at " + std::to_string(f.x0) +
             "," + std::to_string(f.y0) + " does not lie in the scan's " + std::to_string(f.rgba.size()) + " bytes");
        return false;
    }
    f.loop = f.region.first(len);
    f.noise = f.cropNoise ? std::vector<std::uint8_t>(len, 1) : std::vector<std::uint8_t>(f.loop.begin(), f.loop.end());

    for (std::size_t i = 0; i < len; ++i)
        if (f.loop[i]) {
            f.nLoop += 1;
            f.cx += static_cast<double>(i % static_cast<std::size_t>(cw));
            f.cy += static_cast<double>(i / static_cast<std::size_t>(cw));
        }
    f.cx /= f.nLoop;
    f.cy /= f.nLoop;
    f.rEq = std::sqrt(std::max(f.nLoop, 1.0) / std::numbers::pi);
    dlog("lintstage: --- tile " + std::to_string(cw) + "x" + std::to_string(ch) + " begin");

    f.planes.assign(3, std::vector<float>(len));
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            const std::size_t s = (static_cast<std::size_t>(f.y0 + y) * static_cast<std::size_t>(f.width) + static_cast<std::size_t>(f.x0 + x)) * 4;
            const std::size_t d = static_cast<std::size_t>(y) * static_cast<std::size_t>(cw) + static_cast<std::size_t>(x);
            for (std::size_t c = 0; c < 3; ++c) f.planes[c][d] = f.rgba[s + c];
        }
    f.stamp("planes");
    f.stamp("aim geometry");
    return true;
}

// ---- Seed stage ----------------------------------------------------------------------------


struct Seeds {
    std::vector<std::uint8_t> seed, hit;
    double peak = 0;
    // Every seed component of every scale, for the polarity vote.
    struct Voter {
        int sign;
        std::vector<int> px;
        bool enclosed;  // clear of the loop's edge
    };
    std::vector<Voter> voters;
    long long biggestCore = 0;
    float modelBest = 0.0f;
};

// Whether a set of crop pixels reaches the loop's edge (or the crop's):
// it runs on beyond what the user circled.
bool touchesLoopEdge(const Finder& f, const std::vector<int>& px) {
    const auto outside = [&](int x, int y) {
        return x < 0 || y < 0 || x >= f.cw || y >= f.ch ||
               !f.loop[static_cast<std::size_t>(y) * static_cast<std::size_t>(f.cw) + static_cast<std::size_t>(x)];
    };
    for (int p : px) {
        const int x = p % f.cw, y = p / f.cw;
        if (outside(x - 1, y) || outside(x + 1, y) || outside(x, y - 1) || outside(x, y + 1)) return true;
    }
    return false;
}

// The band-pass response of one scale: per pixel the strongest of the
// channels' responses in noise levels (and of their sum when coherent), in R.
void bankResponse(Finder& f, const double (&sc)[2], const std::string& sName) {
    const std::size_t len = f.len;
    std::vector<float>&R = f.R, &C = f.C, &D = f.D, &N = f.N;
    R.assign(len, 0.0f);
    if (f.coherent) C.assign(len, 0.0f);
    for (int c = 0; c < 3; ++c) {
        f.ask("filter bank scale " + sName + " channel " + std::to_string(c));
        detail::blurInto(f.planes[static_cast<std::size_t>(c)], f.cw, f.ch, sc[0], D, f.tmp);
        detail::blurInto(f.planes[static_cast<std::size_t>(c)], f.cw, f.ch, sc[1], f.wide, f.tmp);
        for (std::size_t i = 0; i < len; ++i) D[i] -= f.wide[i];
        f.stamp("scale " + sName + " ch " + std::to_string(c) + " blurs");
        f.noiseLevel(D, 0.3f, N);
        f.stamp("scale " + sName + " ch " + std::to_string(c) + " meshMAD");
        for (std::size_t i = 0; i < len; ++i) {
            const float z = D[i] / N[i];
            if (std::fabs(z) > std::fabs(R[i])) R[i] = z;
            if (f.coherent) C[i] += z;
        }
    }
    if (f.coherent) {
        f.noiseLevel(C, 1.5f, N);
        for (std::size_t i = 0; i < len; ++i) {
            const float z = C[i] / N[i];
            if (std::fabs(z) > std::fabs(R[i])) R[i] = z;
        }
    }
}

// Seeds of one scale: the components of the response beyond the seed level,
// bright then dark, each a voter for the polarity.
void seedsOfScale(Finder& f, Seeds& seeds, const std::string& sName) {
    const std::size_t len = f.len;
    for (int s : {1, -1}) {
        const double bar = seedSigma();
        for (std::size_t i = 0; i < len; ++i) seeds.hit[i] = f.loop[i] && s * static_cast<double>(f.R[i]) > bar;
        f.ask("filter bank scale " + sName + " components");
        const std::string signName = shortest(static_cast<double>(s));
        f.stamp("scale " + sName + " sign " + signName + " hit");
        const auto comps = components(std::span<const std::uint8_t>(seeds.hit), f.cw, f.ch, f.shouldContinue);
        long long total = 0;
        for (const auto& comp : comps) {
            const long long size = static_cast<long long>(comp.size());
            total += size;
            seeds.biggestCore = std::max(seeds.biggestCore, size);
            if (size < seedMinArea()) continue;
            for (int p : comp) seeds.seed[static_cast<std::size_t>(p)] = 1;
            seeds.voters.push_back({s, comp, !touchesLoopEdge(f, comp)});
        }
        f.stamp("scale " + sName + " sign " + signName + " components (" + std::to_string(comps.size()) + " comps, " +
                std::to_string(total) + " px)");
    }
}

void filterBank(Finder& f, Seeds& seeds) {
    const double scales[3][2] = {{0.8, 2.5}, {1.5, 5.0}, {3.0, 10.0}};
    seeds.seed.assign(f.len, 0);
    seeds.hit.resize(f.len);
    f.coherent = coherentChannels();
    for (const auto& sc : scales) {
        const std::string sName = shortest(sc[0]);
        f.ask("filter bank scale " + sName);
        bankResponse(f, sc, sName);
        for (std::size_t i = 0; i < f.len; ++i)
            if (f.loop[i]) seeds.peak = std::max(seeds.peak, static_cast<double>(std::fabs(f.R[i])));
        f.stamp("scale " + sName + " peak");
        seedsOfScale(f, seeds, sName);
    }
}

// The model's components join the seeds.
void modelVotes(Finder& f, Seeds& seeds) {
    if (!f.prob) return;
    const std::vector<float>& prob = *f.prob;
    std::vector<std::uint8_t> model(f.len, 0);
    long long mPx = 0, kept = 0;
    for (std::size_t i = 0; i < f.len; ++i)
        if (f.loop[i]) {
            seeds.modelBest = std::max(seeds.modelBest, prob[i]);
            if (prob[i] > 0.1f) {
                model[i] = 1;
                ++mPx;
            }
        }
    for (const auto& comp : components(std::span<const std::uint8_t>(model), f.cw, f.ch)) {
        if (static_cast<long long>(comp.size()) < minArea()) continue;
        ++kept;
        for (int p : comp) seeds.seed[static_cast<std::size_t>(p)] = 1;
    }
    f.stamp("model votes (" + std::to_string(mPx) + " px > 0.10, " + std::to_string(kept) + " comps kept)");
}

// False (after its line) when nothing seeded a candidate.
bool anySeed(const Seeds& seeds) {
    if (std::any_of(seeds.seed.begin(), seeds.seed.end(), [](std::uint8_t v) { return v != 0; })) return true;
    dlog(format("lintseed: NO candidate—strongest peak %.2f sigma (bar %.2f), biggest core %d px (bar %d), model best %.3f (bar 0.10)",
                seeds.peak, seedSigma(), static_cast<int>(seeds.biggestCore), static_cast<int>(seedMinArea()),
                static_cast<double>(seeds.modelBest)));
    return false;
}

// ---- Candidate stage -----------------------------------------------------------------------

struct Residuals {
    std::vector<float> T;     // strongest residual in noise levels
    std::vector<float> tone;  // its tone factor, when the factor applies to the gate only
    std::vector<float> G;     // the green channel's background, for the edge veto
    bool gateOnly = false;
};

// Residuals from the median background, per channel, in noise levels.
Residuals toneResiduals(Finder& f) {
    const std::size_t len = f.len;
    Residuals res;
    std::vector<float>& T = res.T;
    std::vector<float> S;
    T.assign(len, 0.0f);
    res.gateOnly = toneGateOnly();
    const bool normalized = toneNormalized();
    if (res.gateOnly) res.tone.assign(len, 1.0f);
    if (f.coherent) S.assign(len, 0.0f);
    for (int c = 0; c < 3; ++c) {
        f.ask("background median channel " + std::to_string(c));
        const std::vector<float>& plane = f.planes[static_cast<std::size_t>(c)];
        const std::vector<float> B = medianBackground(plane, f.cw, f.ch, backgroundRadius(), f.shouldContinue);
        std::vector<float>& E = f.wide;  // reused: the blurs are done
        E.resize(len);
        for (std::size_t i = 0; i < len; ++i) E[i] = plane[i] - B[i];
        f.noiseLevel(E, 0.5f, f.N);
        for (std::size_t i = 0; i < len; ++i) {
            float z = E[i] / f.N[i];
            const float F = 255.0f / std::max({B[i], 255.0f - B[i], 127.5f});
            if (normalized) z *= F;
            if (std::fabs(z) > std::fabs(T[i])) {
                T[i] = z;
                if (res.gateOnly) res.tone[i] = F;
            }
            if (f.coherent) S[i] += z;
        }
        if (c == 1) res.G = B;
    }
    if (f.coherent) {
        f.noiseLevel(S, 1.5f, f.N);
        for (std::size_t i = 0; i < len; ++i) {
            const float z = S[i] / f.N[i];
            if (std::fabs(z) > std::fabs(T[i])) T[i] = z;
        }
    }
    return res;
}

// ---- Polarity vote -----------------------------------------------------------------------

struct Tally {
    long long brightPx = 0, brightComps = 0, darkPx = 0, darkComps = 0, px = 0;
    void add(int sign, long long size) {
        (sign > 0 ? brightPx : darkPx) += size;
        (sign > 0 ? brightComps : darkComps) += 1;
        px += size;
    }
};

struct Polarity {
    int majority = 1;
    double margin = 0;  // extra bar of the minority polarity
    double accept = 0;  // the acceptance bar
};

// The seeds' tallies, each seed counting only its pixels that depart from
// the median background its own way. The band-pass bank rings beside a
// line: a dark hair gives a bright seed on either side of it, as wide as
// itself, where the film does not depart at all.
void departingTallies(const Seeds& seeds, const Residuals& res, Tally& all, Tally& enclosed) {
    for (const auto& v : seeds.voters) {
        long long n = 0;
        for (int p : v.px) n += v.sign * res.T[static_cast<std::size_t>(p)] > 2.5f;
        if (n < seedMinArea()) continue;
        all.add(v.sign, n);
        if (v.enclosed) enclosed.add(v.sign, n);
    }
}

Polarity polarityVote(const Seeds& seeds, const Residuals& res) {
    const bool byComps = envIs("DERODEDO_LINTVOTE", "comps");
    Tally all, enclosed;
    departingTallies(seeds, res, all, enclosed);
    // The seeds the loop encloses vote: what the user circled lies inside
    // the loop, while the picture's long thin structure (grass blades past a
    // dark fibre) runs through it and out. Only when nothing is enclosed do
    // all seeds vote.
    const Tally& t = enclosed.px > 0 ? enclosed : all;
    const bool darkWins = byComps ? t.brightComps < t.darkComps : t.brightPx < t.darkPx;
    Polarity p;
    p.majority = darkWins ? -1 : 1;
    p.margin = minoritySigmaMargin();
    p.accept = acceptSigma();
    dlog("lintsign: keeping " + std::string(darkWins ? "DARK" : "BRIGHT") + " marks (bright votes " +
         std::to_string(t.brightPx) + " px / " + std::to_string(t.brightComps) + " comps, dark votes " +
         std::to_string(t.darkPx) + " px / " + std::to_string(t.darkComps) + " comps, by " +
         (byComps ? "comps" : "px") + (enclosed.px > 0 ? ", enclosed seeds" : "") + "); " +
         (std::isfinite(p.margin) ? format("the other polarity is judged at bar %.2f", p.margin + p.accept)
                                  : std::string("the other polarity is dropped before the gate")));
    return p;
}

// ---- Gate and verdicts ---------------------------------------------------------------------

// The settings of the gate, read once the residuals are in.
struct Gate {
    Polarity polarity;
    int passes = 1;
    double rescueMargin = 0, rescueNear = 0;
    double aimRadius = 0;
    bool aiming = false;
    double minorityBar = 0;
    long long groupRule = 0;
    bool grouping = false;
    long long stat = 0;
    double nref = 0;
    bool statFloor = false;
    std::optional<double> veto;
    bool verbose = false;
    double accept() const { return polarity.accept; }
};

Gate gateSettings(const Finder& f, const Polarity& polarity) {
    Gate g;
    g.polarity = polarity;
    g.passes = std::isfinite(polarity.margin) ? 2 : 1;
    g.rescueMargin = envDouble("DERODEDO_LINTRESCUE", 0);
    g.rescueNear = envDouble("DERODEDO_LINTRESCUE_NEAR", 0.25);
    const double aimFraction = minorityAimFraction();
    g.aimRadius = aimFraction * std::max(f.rEq, 1.0);
    g.aiming = f.singleTarget && aimFraction > 0;
    g.minorityBar = polarity.accept + polarity.margin;
    g.groupRule = envInt("DERODEDO_LINT_GROUP", 0);
    g.grouping = f.singleTarget && g.groupRule >= 1;
    g.stat = gateStat(f.singleTarget);
    g.nref = envDouble("DERODEDO_LINTSTAT_NREF", f.singleTarget ? 25 : 9);
    g.statFloor = envIs("DERODEDO_LINTSTAT_FLOOR", "1");
    g.veto = edgeVetoSlope();
    g.verbose = verboseMarks();
    return g;
}

// What the verdicts on the candidates add up to.
struct Verdicts {
    std::vector<std::uint8_t> result;
    long long accepted = 0, minorityConsidered = 0, minorityAccepted = 0, candidates = 0, tooSmall = 0, tooBig = 0,
              largest = 0, tooFaint = 0, vouched = 0;
    double statSum = 0;
    struct Closest {
        double statistic = 0;
        long long size = 0;
        double bar = 0;
    } closest;
    std::optional<Candidate> bestFaint, rescue, best;
    double rescueEvidence = 0, bestScore = 0;
    std::vector<Candidate> group;
    double groupSum = 0;
    // Single-target calls: every candidate that cleared its bar; whether the
    // best is a blot at the loop's middle.
    std::vector<Candidate> contenders;
    bool bestIsBlot = false;
    // The marks kept and the sum of their strengths.
    long long kept = 0;
    double sigmaSum = 0;
};

void centreOf(const Finder& f, const std::vector<int>& px, long long& sx, long long& sy) {
    sx = sy = 0;
    for (int p : px) {
        sx += p % f.cw;
        sy += p / f.cw;
    }
}

void markLine(const Finder& f, const char* kind, const Candidate& k, const std::string& note) {
    long long sx, sy;
    centreOf(f, k.px, sx, sy);
    const long long size = static_cast<long long>(k.px.size());
    dlog(format("  %s: (%d,%d) %d px  sigma %.2f  bar %.2f  %s", kind, static_cast<int>(f.x0 + sx / size),
                static_cast<int>(f.y0 + sy / size), static_cast<int>(size), k.statistic, k.bar, note.c_str()));
}

// A candidate that runs past the loop's edge, grown (within a cap) by the
// pixels beyond the loop over the same threshold, so it is scored whole.
std::vector<int> unclip(const Finder& f, const std::vector<int>& comp, const std::vector<std::uint8_t>& rawMask) {
    const int cw = f.cw, ch = f.ch;
    if (!unclipEnabled() || comp.empty()) return comp;
    bool trigger = false;
    for (int p : comp) {
        const int x = p % cw, y = p / cw;
        if (x == 0 || y == 0 || x == cw - 1 || y == ch - 1) continue;
        for (int q : {p - 1, p + 1, p - cw, p + cw})
            if (!f.loop[static_cast<std::size_t>(q)] && rawMask[static_cast<std::size_t>(q)]) trigger = true;
        if (trigger) break;
    }
    if (!trigger) return comp;
    const std::size_t cap = std::min<std::size_t>(4 * comp.size(), 400);
    std::vector<std::uint8_t> taken(f.len, 0);
    for (int p : comp) taken[static_cast<std::size_t>(p)] = 1;
    std::vector<int> grown = comp, stack = comp;
    while (!stack.empty()) {
        const int e = stack.back();
        stack.pop_back();
        if (grown.size() >= cap) break;
        const int x = e % cw, y = e / cw;
        const int nb[4] = {x > 0 ? e - 1 : -1, x < cw - 1 ? e + 1 : -1, y > 0 ? e - cw : -1, y < ch - 1 ? e + cw : -1};
        for (int q : nb) {
            if (q < 0 || !rawMask[static_cast<std::size_t>(q)] || taken[static_cast<std::size_t>(q)]) continue;
            taken[static_cast<std::size_t>(q)] = 1;
            grown.push_back(q);
            stack.push_back(q);
        }
    }
    if (grown.size() > comp.size()) {
        dlog("lintclip: a candidate of " + std::to_string(comp.size()) + " px runs past the loop's edge—scored whole at " +
             std::to_string(grown.size()) + " px");
        return grown;
    }
    return comp;
}

void offerToGroup(const Gate& g, Verdicts& v, const Candidate& k) {
    if (g.grouping && k.mean >= g.accept()) {
        v.group.push_back(k);
        v.groupSum += k.mean;
    }
}

void acceptWide(const Finder& f, const Gate& g, Verdicts& v, const Candidate& k) {
    for (int p : k.px) v.result[static_cast<std::size_t>(p)] = 1;
    ++v.accepted;
    v.statSum += k.statistic;
    if (k.minority) ++v.minorityAccepted;
    if (g.verbose) markLine(f, "mark", k, k.minority ? "MINORITY polarity" : "majority polarity");
}

void faint(const Finder& f, const Gate& g, Verdicts& v, const Candidate& k) {
    ++v.tooFaint;
    if (g.verbose) markLine(f, "faint", k, k.minority ? "MINORITY polarity" : "majority polarity");
    if (f.singleTarget && (!v.bestFaint || k.statistic > v.bestFaint->statistic) && k.statistic > 0) v.bestFaint = k;
    if (k.statistic > v.closest.statistic) v.closest = {k.statistic, static_cast<long long>(k.px.size()), k.bar};
    if (!f.singleTarget && g.rescueMargin > 0 && !k.minority && k.statistic >= k.bar - g.rescueNear) {
        const double evidence = k.statistic * std::max(std::sqrt(static_cast<double>(k.px.size()) / g.nref), 1.0);
        if (evidence > v.rescueEvidence) {
            v.rescueEvidence = evidence;
            v.rescue = k;
        }
    }
}

// A single-target candidate that clears its bar competes for the best, by
// its strength and its distance from the loop's middle.
void contest(const Finder& f, Verdicts& v, const Candidate& k, double distance) {
    v.contenders.push_back(k);
    const double score = k.mean / (distance / std::max(f.rEq, 1.0) + 1);
    if (!v.best || score > v.bestScore) {
        v.bestScore = score;
        v.best = k;
    }
}

// Too small, on a tonal edge, or too big: true when refused, counted.
bool refusedBySize(const Finder& f, const Residuals& res, const Gate& g, Verdicts& v, const Candidate& k) {
    const int cw = f.cw, ch = f.ch;
    const long long size = static_cast<long long>(k.px.size());
    if (size < minArea()) {
        ++v.tooSmall;
        return true;
    }
    if (g.veto && *g.veto > 0) {
        const double veto = *g.veto;
        long long steep = 0;
        for (int p : k.px) {
            const int x = p % cw, y = p / cw;
            if (x < 1 || y < 1 || x > cw - 2 || y > ch - 2) continue;
            const double gx = res.G[static_cast<std::size_t>(p + 1)] - res.G[static_cast<std::size_t>(p - 1)];
            const double gy = res.G[static_cast<std::size_t>(p + cw)] - res.G[static_cast<std::size_t>(p - cw)];
            if (gx * gx + gy * gy > veto * veto) ++steep;
        }
        if (steep >= 0.6 * size) {
            ++v.tooBig;
            return true;
        }
    }
    if (size > maxArea() || (!f.singleTarget && size > maxRegionFraction() * f.nLoop)) {
        ++v.tooBig;
        v.largest = std::max(v.largest, size);
        return true;
    }
    return false;
}

// The candidate's mean level and gate statistic; answers its distance from
// the loop's centre.
double gateStatistic(const Finder& f, const Residuals& res, const Gate& g, Candidate& k, bool& aimed) {
    const long long size = static_cast<long long>(k.px.size());
    std::vector<double> values;
    values.reserve(k.px.size());
    double sum = 0;
    for (int p : k.px) {
        double v = std::fabs(res.T[static_cast<std::size_t>(p)]);
        if (res.gateOnly) v *= res.tone[static_cast<std::size_t>(p)];
        values.push_back(v);
        sum += v;
    }
    k.mean = sum / static_cast<double>(size);
    long long sx, sy;
    centreOf(f, k.px, sx, sy);
    const double dx = static_cast<double>(sx) / size - f.cx, dy = static_cast<double>(sy) / size - f.cy;
    const double distance = std::sqrt(dx * dx + dy * dy);
    aimed = g.aiming && distance <= g.aimRadius;
    if (g.stat == 0) {
        k.statistic = k.mean;
    } else if (g.stat == 3) {
        double s = std::sqrt(static_cast<double>(size) / g.nref);
        if (aimed || g.statFloor) s = std::max(s, 1.0);
        k.statistic = k.mean * s;
    } else {
        std::sort(values.begin(), values.end(), std::greater<>());
        if (g.stat == 1) {
            const std::size_t half = static_cast<std::size_t>((size + 1) / 2);
            double top = 0;
            for (std::size_t j = 0; j < half; ++j) top += values[j];
            k.statistic = top / static_cast<double>(half);
        } else {
            k.statistic = values[static_cast<std::size_t>(std::min(size / 4, size - 1))];
        }
    }
    return distance;
}

// True when the model vouches for the candidate.
bool modelVouches(const Finder& f, Verdicts& v, const Candidate& k) {
    if (!f.prob) return false;
    double ps = 0;
    for (int p : k.px) ps += (*f.prob)[static_cast<std::size_t>(p)];
    if (ps / static_cast<double>(k.px.size()) >= modelAccept()) {
        ++v.vouched;
        return true;
    }
    return false;
}

// Where a judged candidate goes: the contest for the best, the wide
// sweep's marks, the group, or the faint ones.
void verdict(const Finder& f, const Gate& g, Verdicts& v, const Candidate& k, bool passes, double distance,
             bool aimed) {
    if (k.minority) {
        if (f.singleTarget) {
            dlog(format("lintminority: candidate %d px sigma %.2f vs bar %.2f%s", static_cast<int>(k.px.size()),
                        k.statistic, k.bar, aimed ? " (aimed: at the loop's middle, ordinary bar)" : ""));
            if (passes)
                contest(f, v, k, distance);
            else
                faint(f, g, v, k);
        } else if (passes) {
            acceptWide(f, g, v, k);
        } else {
            faint(f, g, v, k);
        }
    } else if (passes) {
        if (f.singleTarget) {
            offerToGroup(g, v, k);
            contest(f, v, k, distance);
        } else {
            acceptWide(f, g, v, k);
        }
    } else {
        if (f.singleTarget) offerToGroup(g, v, k);
        faint(f, g, v, k);
    }
}

// One polarity's candidates: the seeded components of the residual beyond
// 2.5 noise levels inside the loop, each judged.
void polarityPass(const Finder& f, const Seeds& seeds, const Residuals& res, const Gate& g, Verdicts& v, int pass) {
    const std::size_t len = f.len;
    const int polarity = pass == 0 ? g.polarity.majority : -g.polarity.majority;
    std::vector<std::uint8_t> rawMask(len, 0);
    std::vector<std::uint8_t> inLoop(len, 0);
    for (std::size_t i = 0; i < len; ++i) {
        rawMask[i] = polarity * res.T[i] > 2.5f;
        inLoop[i] = rawMask[i] && f.loop[i];
    }
    for (const auto& comp : components(std::span<const std::uint8_t>(inLoop), f.cw, f.ch)) {
        // In a wide sweep, the other polarity running on past the loop is
        // the picture's, not a mark the user circled.
        if (pass == 1 && !f.singleTarget && touchesLoopEdge(f, comp)) continue;
        Candidate k;
        k.px = unclip(f, comp, rawMask);
        k.minority = pass == 1;
        if (std::none_of(k.px.begin(), k.px.end(), [&](int p) { return seeds.seed[static_cast<std::size_t>(p)] != 0; }))
            continue;
        ++v.candidates;
        if (refusedBySize(f, res, g, v, k)) continue;
        bool aimed = false;
        const double distance = gateStatistic(f, res, g, k, aimed);
        if (!k.minority) {
            k.bar = g.accept();
        } else {
            ++v.minorityConsidered;
            k.bar = aimed ? g.accept() : g.minorityBar;
        }
        const bool vouch = modelVouches(f, v, k);
        verdict(f, g, v, k, vouch || k.statistic >= k.bar, distance, aimed);
    }
}

// ---- Choice and result ---------------------------------------------------------------------

void rejectLine(const Finder& f, const Gate& g, const Verdicts& v) {
    dlog(format("lintreject: candidates %d, too-small %d, TOO-BIG %d (largest %d px of %d in region), too-faint %d, "
                "closest %.2f sigma over %d px (its bar %.2f%s)",
                static_cast<int>(v.candidates), static_cast<int>(v.tooSmall), static_cast<int>(v.tooBig),
                static_cast<int>(v.largest), static_cast<int>(f.nLoop), static_cast<int>(v.tooFaint),
                v.closest.statistic, static_cast<int>(v.closest.size), v.closest.bar,
                v.closest.bar > g.accept() + 0.01 ? ", the opposite polarity" : ""));
}

void setPixels(Verdicts& v, const std::vector<int>& px) {
    for (int p : px) v.result[static_cast<std::size_t>(p)] = 1;
}

// Blots the median background cannot measure, of either polarity: wider
// than its window, or on ground busier than the grain the gate is told
// against. A wide sweep keeps each (one mark with any of its edge the
// residuals already kept); in a tight loop each competes for the best.
void blotPass(const Finder& f, const Gate& g, Verdicts& v) {
    const std::size_t most =
        f.singleTarget ? f.len : static_cast<std::size_t>(std::max(0.0, maxRegionFraction() * f.nLoop));
    for (int sign : {g.polarity.majority, -g.polarity.majority})
        for (auto& b : detail::plateauBlots(f.planes, f.loop, f.cw, f.ch, sign, most)) {
            Candidate k;
            k.px = std::move(b.px);
            k.statistic = k.mean = b.sigma;
            k.bar = g.accept();
            k.minority = sign != g.polarity.majority;
            long long sx, sy;
            centreOf(f, k.px, sx, sy);
            const double size = static_cast<double>(k.px.size());
            dlog(format("lintblot: a %s blot of %d px at (%d,%d), %.0f levels from the ground round it (%.1f in its grain)",
                        sign < 0 ? "dark" : "bright", static_cast<int>(k.px.size()),
                        static_cast<int>(f.x0 + sx / static_cast<long long>(size)),
                        static_cast<int>(f.y0 + sy / static_cast<long long>(size)), b.contrast, b.sigma));
            if (f.singleTarget) {
                const double dx = static_cast<double>(sx) / size - f.cx, dy = static_cast<double>(sy) / size - f.cy;
                const double distance = std::sqrt(dx * dx + dy * dy);
                contest(f, v, k, distance);
                // A blot at the middle of a tight loop is what it was drawn
                // round, however the specks about it compare.
                if (distance <= kBlotAim * std::max(f.rEq, 1.0) && !v.bestIsBlot) {
                    v.best = k;
                    v.bestScore = std::numeric_limits<double>::infinity();
                    v.bestIsBlot = true;
                }
                continue;
            }
            const bool joins = std::any_of(k.px.begin(), k.px.end(), [&](int p) { return v.result[static_cast<std::size_t>(p)]; });
            if (!joins) {
                acceptWide(f, g, v, k);
            } else {
                setPixels(v, k.px);
            }
        }
}

// A tight loop holding enough marks that clear the bar each keeps them all.
void keepGroup(const Gate& g, Verdicts& v) {
    for (const Candidate& k : v.group) setPixels(v, k.px);
    v.kept = static_cast<long long>(v.group.size());
    v.sigmaSum = v.groupSum;
    if (v.best && std::any_of(v.best->px.begin(), v.best->px.end(), [&](int p) { return !v.result[static_cast<std::size_t>(p)]; })) {
        setPixels(v, v.best->px);
        ++v.kept;
        v.sigmaSum += v.best->statistic;
    }
    dlog(format("lintgroup: tight loop holds %d marks that each clear %.2f on their own—kept all, as a wide loop would",
                static_cast<int>(v.kept), g.accept()));
}

// Whether a candidate is a strand (a hair, a fibre): a line one to three
// pixels wide, however it curls, whose pixels hardly ever have all four
// neighbours in it.
bool isStrand(const Finder& f, const Candidate& k) {
    if (k.px.size() < 12) return false;
    std::vector<std::uint8_t> in(f.len, 0);
    for (int p : k.px) in[static_cast<std::size_t>(p)] = 1;
    std::size_t inner = 0;
    for (int p : k.px) {
        const int x = p % f.cw, y = p / f.cw;
        inner += x > 0 && y > 0 && x < f.cw - 1 && y < f.ch - 1 && in[static_cast<std::size_t>(p - 1)] &&
                 in[static_cast<std::size_t>(p + 1)] && in[static_cast<std::size_t>(p - f.cw)] &&
                 in[static_cast<std::size_t>(p + f.cw)];
    }
    return 10 * inner < 4 * k.px.size();
}

// A tight loop round a cluster of hairs circles all of them: when its best
// mark is a strand, every other strand of its polarity that cleared its bar
// on its own is kept with it.
void keepStrands(const Finder& f, Verdicts& v) {
    if (!isStrand(f, *v.best)) return;
    int added = 0;
    for (const Candidate& k : v.contenders) {
        if (k.minority != v.best->minority || k.px == v.best->px || !isStrand(f, k)) continue;
        setPixels(v, k.px);
        ++v.kept;
        v.sigmaSum += k.statistic;
        ++added;
    }
    if (added > 0)
        dlog("lintstrands: the best mark is a strand; " + std::to_string(added) +
             " more strand(s) in the loop that each clear their bar kept with it");
}

// The best mark of a tight loop, or a near miss when nothing cleared the bar;
// false when there is none.
bool keepBest(const Gate& g, const Finder& f, Verdicts& v) {
    const double accept = g.accept();
    if (assertionFallback() && !v.best && v.bestFaint) {
        const double floorBar = accept - assertionMargin();
        if (floorBar <= v.bestFaint->statistic) {
            dlog(format("lintassert: nothing cleared %.2f; taking a NEAR MISS at %.2f over %d px (floor %.2f)—the loop asserted a mark is here",
                        accept, v.bestFaint->statistic, static_cast<int>(v.bestFaint->px.size()), floorBar));
            v.best = *v.bestFaint;
            v.best->bar = accept;
            v.best->minority = false;
        } else {
            dlog(format("lintassert: best candidate %.2f is below the near-miss floor %.2f—refused; that is grain, not the speck you circled",
                        v.bestFaint->statistic, floorBar));
        }
    }
    if (!v.best) return false;
    if (g.verbose)
        markLine(f, "mark", *v.best,
                 std::string(v.best->minority ? "MINORITY polarity" : "majority polarity") +
                     "  [single-target: best of the sweep]");
    setPixels(v, v.best->px);
    v.kept = 1;
    v.sigmaSum = v.best->statistic;
    v.minorityAccepted = 0;
    keepStrands(f, v);
    return true;
}

// What a wide sweep keeps, with a near miss rescued on its evidence; false
// (after the size-ceiling test) when nothing.
bool keepWide(Finder& f, const Gate& g, Verdicts& v) {
    if (v.accepted == 0) rejectLine(f, g, v);
    if (g.rescueMargin > 0 && v.rescue && v.rescueEvidence >= g.accept() + g.rescueMargin) {
        setPixels(v, v.rescue->px);
        ++v.kept;
        v.sigmaSum += v.rescue->statistic;
        dlog(format("lintrescue: near miss admitted on evidence %.2f (mean %.2f over %d px, bar %.2f + %.2f)",
                    v.rescueEvidence, v.rescue->statistic, static_cast<int>(v.rescue->px.size()), g.accept(),
                    g.rescueMargin));
    }
    if (v.kept == 0) {
        if (f.nLoop <= 250000 && sizeCeilingSuspected(f.planes, f.loop, f.cw, f.ch, f.shouldContinue))
            f.sweep.noteSizeCeiling();
        return false;
    }
    return true;
}

// What to keep; false when nothing.
bool choose(Finder& f, const Gate& g, Verdicts& v) {
    v.kept = v.accepted;
    v.sigmaSum = v.statSum;
    if (!f.singleTarget) return keepWide(f, g, v);
    if (!v.best) rejectLine(f, g, v);
    if (g.grouping && static_cast<long long>(v.group.size()) >= g.groupRule) {
        keepGroup(g, v);
        return true;
    }
    return keepBest(g, f, v);
}

void summaryLines(const Finder& f, const Gate& g, const Verdicts& v) {
    if (v.minorityConsidered >= 1)
        dlog(format("lintminority: %d of %d opposite-polarity candidate(s) kept at bar %.2f (majority bar %.2f)",
                    static_cast<int>(f.singleTarget ? 0 : v.minorityAccepted), static_cast<int>(v.minorityConsidered),
                    g.minorityBar, g.accept()));
    if (v.tooBig >= 1)
        dlog("lintbig: refused " + std::to_string(v.tooBig) + " oversized mark(s), largest " + std::to_string(v.largest) +
             " px of a " + std::to_string(static_cast<long long>(f.nLoop)) + " px selection (cap " +
             std::to_string(maxArea()) + " px / " + std::to_string(wholePercent(maxRegionFraction())) + "%)");
    if (v.vouched >= 1)
        dlog("lintvouch: " + std::to_string(v.vouched) + " mark(s) kept on the model's word that the sigma gate would have refused");
}

Found found(const Finder& f, const Verdicts& v) {
    Found out;
    for (std::size_t l = 0; l < f.len; ++l)
        if (v.result[l])
            out.indices.push_back((f.y0 + static_cast<int>(l / static_cast<std::size_t>(f.cw))) * f.width + f.x0 +
                                  static_cast<int>(l % static_cast<std::size_t>(f.cw)));
    out.count = static_cast<int>(v.kept);
    out.sigma = v.sigmaSum / static_cast<double>(v.kept);
    return out;
}

}  // namespace

std::optional<Found> find(std::span<const std::uint8_t> rgba, int width, int x0, int y0, int cw, int ch,
                          std::span<const std::uint8_t> region, const FindOptions& options) {
    Sweep own;
    Finder f(rgba, width, x0, y0, cw, ch, region, options.prob, options.singleTarget, options.shouldContinue,
             options.sweep ? *options.sweep : own);
    if (!prepare(f)) return std::nullopt;
    try {
        Seeds seeds;
        filterBank(f, seeds);
        modelVotes(f, seeds);
        Verdicts v;
        v.result.assign(f.len, 0);
        if (!anySeed(seeds)) {
            // Nothing stands out of the grain, yet a blot that fills the
            // band-pass bank's reach has no edge it can see inside it.
            const Gate gate = gateSettings(f, {.majority = -1, .margin = minoritySigmaMargin(), .accept = acceptSigma()});
            blotPass(f, gate, v);
            if (!v.best && v.accepted == 0) return std::nullopt;
            if (!choose(f, gate, v)) return std::nullopt;
            summaryLines(f, gate, v);
            return found(f, v);
        }
        const Residuals res = toneResiduals(f);
        const Polarity polarity = polarityVote(seeds, res);
        const Gate gate = gateSettings(f, polarity);
        for (int pass = 0; pass < gate.passes; ++pass) polarityPass(f, seeds, res, gate, v, pass);
        blotPass(f, gate, v);
        if (!choose(f, gate, v)) return std::nullopt;
        summaryLines(f, gate, v);
        return found(f, v);
    } catch (const Stop&) {
        return std::nullopt;
    }
}

}  // namespace derodedo::LintRoller
