// The speck finder of the Dedu Rariv: inside a loop the user drew, the
// pixels that stand out of the film's grain are seeded by a band-pass filter
// bank, cut into candidates against the local median background, judged by
// size, shape and strength, and the speck (or specks) kept.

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

}  // namespace

std::optional<Found> find(std::span<const std::uint8_t> rgba, int width, int x0, int y0, int cw, int ch,
                          std::span<const std::uint8_t> region, const std::vector<float>* prob, bool singleTarget,
                          const ShouldContinue& shouldContinue, Sweep* sweepIn) {
    Sweep own;
    Sweep& sweep = sweepIn ? *sweepIn : own;
    const bool cropNoise = envIs("DERODEDO_LINT_NOISE", "crop");
    Clock::time_point stage = Clock::now();
    auto stamp = [&](const std::string& what) {
        const long long ms = msSince(stage);
        if (ms > 79) dlog("lintstage: " + what + " " + std::to_string(ms) + " ms");
        stage = Clock::now();
    };
    auto ask = [&](const std::string& where) {
        if (shouldContinue && !shouldContinue()) {
            dlog("lintcancel: noticed in " + where + " after " + std::to_string(msSince(sweep.started())) +
                 " ms of this tile");
            throw Stop{};
        }
    };

    // ---- 4. Too small, empty, or not inside the scan.
    if (cw < 9 || ch < 9) return std::nullopt;
    const std::size_t len = static_cast<std::size_t>(cw) * static_cast<std::size_t>(ch);
    if (region.size() < len) return std::nullopt;
    if (std::none_of(region.begin(), region.begin() + static_cast<std::ptrdiff_t>(len), [](std::uint8_t v) { return v != 0; }))
        return std::nullopt;
    if (width < 1 || x0 < 0 || y0 < 0 || static_cast<long long>(x0) + cw > width ||
        static_cast<long long>(rgba.size()) < 4LL * width * (static_cast<long long>(y0) + ch) ||
        (prob && prob->size() < len)) {
        dlog("lintstage: REFUSED—crop " + std::to_string(cw) + "x" + std::to_string(ch) + " at " + std::to_string(x0) +
             "," + std::to_string(y0) + " does not lie in the scan's " + std::to_string(rgba.size()) + " bytes");
        return std::nullopt;
    }
    const std::span<const std::uint8_t> loop = region.first(len);
    const std::vector<std::uint8_t> noise = cropNoise ? std::vector<std::uint8_t>(len, 1)
                                                      : std::vector<std::uint8_t>(loop.begin(), loop.end());

    // ---- 5. Loop geometry.
    double nLoop = 0, cx = 0, cy = 0;
    for (std::size_t i = 0; i < len; ++i)
        if (loop[i]) {
            nLoop += 1;
            cx += static_cast<double>(i % static_cast<std::size_t>(cw));
            cy += static_cast<double>(i / static_cast<std::size_t>(cw));
        }
    cx /= nLoop;
    cy /= nLoop;
    const double rEq = std::sqrt(std::max(nLoop, 1.0) / std::numbers::pi);
    dlog("lintstage: --- tile " + std::to_string(cw) + "x" + std::to_string(ch) + " begin");

    // ---- 7. Planes.
    std::vector<std::vector<float>> planes(3, std::vector<float>(len));
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            const std::size_t s = (static_cast<std::size_t>(y0 + y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x0 + x)) * 4;
            const std::size_t d = static_cast<std::size_t>(y) * static_cast<std::size_t>(cw) + static_cast<std::size_t>(x);
            for (std::size_t c = 0; c < 3; ++c) planes[c][d] = rgba[s + c];
        }
    stamp("planes");
    stamp("aim geometry");

    try {
        // ---- 8, 9. Seeds from the filter bank.
        const double scales[3][2] = {{0.8, 2.5}, {1.5, 5.0}, {3.0, 10.0}};
        std::vector<std::uint8_t> seed(len, 0), hit(len);
        double peak = 0;
        long long brightPx = 0, brightComps = 0, darkPx = 0, darkComps = 0, biggestCore = 0;
        const bool coherent = coherentChannels();
        // Working buffers reused by every scale and channel.
        std::vector<float> D, wide, tmp, N, scratch, R, C;
        auto noiseLevel = [&](const std::vector<float>& plane, float floor, std::vector<float>& out) {
            const long long cell = meshCell();
            if (cell < 1) {
                out.assign(len, std::max(detail::madWith(plane, noise, scratch), floor));
                return;
            }
            detail::meshMADInto(plane, noise, cw, ch, static_cast<int>(std::min<long long>(cell, 1 << 20)), floor,
                                shouldContinue, out, scratch);
        };
        for (const auto& sc : scales) {
            const std::string sName = shortest(sc[0]);
            ask("filter bank scale " + sName);
            R.assign(len, 0.0f);
            if (coherent) C.assign(len, 0.0f);
            for (int c = 0; c < 3; ++c) {
                ask("filter bank scale " + sName + " channel " + std::to_string(c));
                detail::blurInto(planes[static_cast<std::size_t>(c)], cw, ch, sc[0], D, tmp);
                detail::blurInto(planes[static_cast<std::size_t>(c)], cw, ch, sc[1], wide, tmp);
                for (std::size_t i = 0; i < len; ++i) D[i] -= wide[i];
                stamp("scale " + sName + " ch " + std::to_string(c) + " blurs");
                noiseLevel(D, 0.3f, N);
                stamp("scale " + sName + " ch " + std::to_string(c) + " meshMAD");
                for (std::size_t i = 0; i < len; ++i) {
                    const float z = D[i] / N[i];
                    if (std::fabs(z) > std::fabs(R[i])) R[i] = z;
                    if (coherent) C[i] += z;
                }
            }
            if (coherent) {
                noiseLevel(C, 1.5f, N);
                for (std::size_t i = 0; i < len; ++i) {
                    const float z = C[i] / N[i];
                    if (std::fabs(z) > std::fabs(R[i])) R[i] = z;
                }
            }
            for (std::size_t i = 0; i < len; ++i)
                if (loop[i]) peak = std::max(peak, static_cast<double>(std::fabs(R[i])));
            stamp("scale " + sName + " peak");
            for (int s : {1, -1}) {
                const double bar = seedSigma();
                for (std::size_t i = 0; i < len; ++i) hit[i] = loop[i] && s * static_cast<double>(R[i]) > bar;
                ask("filter bank scale " + sName + " components");
                const std::string signName = shortest(static_cast<double>(s));
                stamp("scale " + sName + " sign " + signName + " hit");
                const auto comps = components(std::span<const std::uint8_t>(hit), cw, ch, shouldContinue);
                long long total = 0;
                for (const auto& comp : comps) {
                    const long long size = static_cast<long long>(comp.size());
                    total += size;
                    biggestCore = std::max(biggestCore, size);
                    if (size < seedMinArea()) continue;
                    for (int p : comp) seed[static_cast<std::size_t>(p)] = 1;
                    (s > 0 ? brightPx : darkPx) += size;
                    (s > 0 ? brightComps : darkComps) += 1;
                }
                stamp("scale " + sName + " sign " + signName + " components (" + std::to_string(comps.size()) + " comps, " +
                      std::to_string(total) + " px)");
            }
        }
        // ---- 10. Model votes.
        float modelBest = 0.0f;
        if (prob) {
            std::vector<std::uint8_t> model(len, 0);
            long long mPx = 0, kept = 0;
            for (std::size_t i = 0; i < len; ++i)
                if (loop[i]) {
                    modelBest = std::max(modelBest, (*prob)[i]);
                    if ((*prob)[i] > 0.1f) {
                        model[i] = 1;
                        ++mPx;
                    }
                }
            for (const auto& comp : components(std::span<const std::uint8_t>(model), cw, ch)) {
                if (static_cast<long long>(comp.size()) < minArea()) continue;
                ++kept;
                for (int p : comp) seed[static_cast<std::size_t>(p)] = 1;
            }
            stamp("model votes (" + std::to_string(mPx) + " px > 0.10, " + std::to_string(kept) + " comps kept)");
        }
        // ---- 11.
        if (std::none_of(seed.begin(), seed.end(), [](std::uint8_t v) { return v != 0; })) {
            dlog(format("lintseed: NO candidate—strongest peak %.2f sigma (bar %.2f), biggest core %d px (bar %d), model best %.3f (bar 0.10)",
                        peak, seedSigma(), static_cast<int>(biggestCore), static_cast<int>(seedMinArea()),
                        static_cast<double>(modelBest)));
            return std::nullopt;
        }
        // ---- 12, 13. Polarity vote.
        const bool byComps = envIs("DERODEDO_LINTVOTE", "comps");
        const bool darkWins = byComps ? brightComps < darkComps : brightPx < darkPx;
        const int majority = darkWins ? -1 : 1;
        const double margin = minoritySigmaMargin();
        const double accept = acceptSigma();
        dlog("lintsign: keeping " + std::string(darkWins ? "DARK" : "BRIGHT") + " marks (bright votes " +
             std::to_string(brightPx) + " px / " + std::to_string(brightComps) + " comps, dark votes " +
             std::to_string(darkPx) + " px / " + std::to_string(darkComps) + " comps, by " + (byComps ? "comps" : "px") +
             "); " +
             (std::isfinite(margin) ? format("the other polarity is judged at bar %.2f", margin + accept)
                                    : std::string("the other polarity is dropped before the gate")));

        // ---- Candidates: residuals from the median background.
        std::vector<float> T(len, 0.0f), tone, S, G;
        const bool gateOnly = toneGateOnly(), normalized = toneNormalized();
        if (gateOnly) tone.assign(len, 1.0f);
        if (coherent) S.assign(len, 0.0f);
        for (int c = 0; c < 3; ++c) {
            ask("background median channel " + std::to_string(c));
            const std::vector<float> B = medianBackground(planes[static_cast<std::size_t>(c)], cw, ch, backgroundRadius(), shouldContinue);
            std::vector<float>& E = wide;  // reused: the blurs are done
            E.resize(len);
            for (std::size_t i = 0; i < len; ++i) E[i] = planes[static_cast<std::size_t>(c)][i] - B[i];
            noiseLevel(E, 0.5f, N);
            for (std::size_t i = 0; i < len; ++i) {
                float z = E[i] / N[i];
                const float F = 255.0f / std::max({B[i], 255.0f - B[i], 127.5f});
                if (normalized) z *= F;
                if (std::fabs(z) > std::fabs(T[i])) {
                    T[i] = z;
                    if (gateOnly) tone[i] = F;
                }
                if (coherent) S[i] += z;
            }
            if (c == 1) G = B;
        }
        if (coherent) {
            noiseLevel(S, 1.5f, N);
            for (std::size_t i = 0; i < len; ++i) {
                const float z = S[i] / N[i];
                if (std::fabs(z) > std::fabs(T[i])) T[i] = z;
            }
        }

        // ---- Polarity passes and verdicts.
        const int passes = std::isfinite(margin) ? 2 : 1;
        std::vector<std::vector<std::uint8_t>> raw(static_cast<std::size_t>(passes), std::vector<std::uint8_t>(len, 0));
        const double rescueMargin = envDouble("DERODEDO_LINTRESCUE", 0);
        const double rescueNear = envDouble("DERODEDO_LINTRESCUE_NEAR", 0.25);
        const double aimFraction = minorityAimFraction();
        const double aimRadius = aimFraction * std::max(rEq, 1.0);
        const bool aiming = singleTarget && aimFraction > 0;
        const double minorityBar = accept + margin;
        const long long groupRule = envInt("DERODEDO_LINT_GROUP", 0);
        const bool grouping = singleTarget && groupRule >= 1;
        const long long stat = gateStat(singleTarget);
        const double nref = envDouble("DERODEDO_LINTSTAT_NREF", singleTarget ? 25 : 9);
        const bool statFloor = envIs("DERODEDO_LINTSTAT_FLOOR", "1");
        const auto veto = edgeVetoSlope();
        const bool verbose = verboseMarks();

        std::vector<std::uint8_t> result(len, 0);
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

        auto centreOf = [&](const std::vector<int>& px, long long& sx, long long& sy) {
            sx = sy = 0;
            for (int p : px) {
                sx += p % cw;
                sy += p / cw;
            }
        };
        auto markLine = [&](const char* kind, const Candidate& k, const std::string& note) {
            long long sx, sy;
            centreOf(k.px, sx, sy);
            const long long size = static_cast<long long>(k.px.size());
            dlog(format("  %s: (%d,%d) %d px  sigma %.2f  bar %.2f  %s", kind, static_cast<int>(x0 + sx / size),
                        static_cast<int>(y0 + sy / size), static_cast<int>(size), k.statistic, k.bar, note.c_str()));
        };
        auto unclip = [&](const std::vector<int>& comp, const std::vector<std::uint8_t>& rawMask) {
            if (!unclipEnabled() || comp.empty()) return comp;
            bool trigger = false;
            for (int p : comp) {
                const int x = p % cw, y = p / cw;
                if (x == 0 || y == 0 || x == cw - 1 || y == ch - 1) continue;
                for (int q : {p - 1, p + 1, p - cw, p + cw})
                    if (!loop[static_cast<std::size_t>(q)] && rawMask[static_cast<std::size_t>(q)]) trigger = true;
                if (trigger) break;
            }
            if (!trigger) return comp;
            const std::size_t cap = std::min<std::size_t>(4 * comp.size(), 400);
            std::vector<std::uint8_t> taken(len, 0);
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
        };
        auto offerToGroup = [&](const Candidate& k) {
            if (grouping && k.mean >= accept) {
                group.push_back(k);
                groupSum += k.mean;
            }
        };
        auto acceptWide = [&](const Candidate& k) {
            for (int p : k.px) result[static_cast<std::size_t>(p)] = 1;
            ++accepted;
            statSum += k.statistic;
            if (k.minority) ++minorityAccepted;
            if (verbose) markLine("mark", k, k.minority ? "MINORITY polarity" : "majority polarity");
        };
        auto faint = [&](const Candidate& k) {
            ++tooFaint;
            if (verbose) markLine("faint", k, k.minority ? "MINORITY polarity" : "majority polarity");
            if (singleTarget && (!bestFaint || k.statistic > bestFaint->statistic) && k.statistic > 0) bestFaint = k;
            if (k.statistic > closest.statistic) closest = {k.statistic, static_cast<long long>(k.px.size()), k.bar};
            if (!singleTarget && rescueMargin > 0 && !k.minority && k.statistic >= k.bar - rescueNear) {
                const double evidence =
                    k.statistic * std::max(std::sqrt(static_cast<double>(k.px.size()) / nref), 1.0);
                if (evidence > rescueEvidence) {
                    rescueEvidence = evidence;
                    rescue = k;
                }
            }
        };

        for (int pass = 0; pass < passes; ++pass) {
            const int polarity = pass == 0 ? majority : -majority;
            std::vector<std::uint8_t>& rawMask = raw[static_cast<std::size_t>(pass)];
            std::vector<std::uint8_t> inLoop(len, 0);
            for (std::size_t i = 0; i < len; ++i) {
                rawMask[i] = polarity * T[i] > 2.5f;
                inLoop[i] = rawMask[i] && loop[i];
            }
            for (const auto& comp : components(std::span<const std::uint8_t>(inLoop), cw, ch)) {
                Candidate k;
                k.px = unclip(comp, rawMask);
                k.minority = pass == 1;
                if (std::none_of(k.px.begin(), k.px.end(), [&](int p) { return seed[static_cast<std::size_t>(p)] != 0; }))
                    continue;
                ++candidates;
                const long long size = static_cast<long long>(k.px.size());
                if (size < minArea()) {
                    ++tooSmall;
                    continue;
                }
                if (veto && *veto > 0) {
                    long long steep = 0;
                    for (int p : k.px) {
                        const int x = p % cw, y = p / cw;
                        if (x < 1 || y < 1 || x > cw - 2 || y > ch - 2) continue;
                        const double gx = G[static_cast<std::size_t>(p + 1)] - G[static_cast<std::size_t>(p - 1)];
                        const double gy = G[static_cast<std::size_t>(p + cw)] - G[static_cast<std::size_t>(p - cw)];
                        if (gx * gx + gy * gy > *veto * *veto) ++steep;
                    }
                    if (steep >= 0.6 * size) {
                        ++tooBig;
                        continue;
                    }
                }
                if (size > maxArea() || (!singleTarget && size > maxRegionFraction() * nLoop)) {
                    ++tooBig;
                    largest = std::max(largest, size);
                    continue;
                }
                std::vector<double> values;
                values.reserve(k.px.size());
                double sum = 0;
                for (int p : k.px) {
                    double v = std::fabs(T[static_cast<std::size_t>(p)]);
                    if (gateOnly) v *= tone[static_cast<std::size_t>(p)];
                    values.push_back(v);
                    sum += v;
                }
                k.mean = sum / static_cast<double>(size);
                long long sx, sy;
                centreOf(k.px, sx, sy);
                const double dx = static_cast<double>(sx) / size - cx, dy = static_cast<double>(sy) / size - cy;
                const double distance = std::sqrt(dx * dx + dy * dy);
                const bool aimed = aiming && distance <= aimRadius;
                if (stat == 0) {
                    k.statistic = k.mean;
                } else if (stat == 3) {
                    double f = std::sqrt(static_cast<double>(size) / nref);
                    if (aimed || statFloor) f = std::max(f, 1.0);
                    k.statistic = k.mean * f;
                } else {
                    std::sort(values.begin(), values.end(), std::greater<>());
                    if (stat == 1) {
                        const std::size_t half = static_cast<std::size_t>((size + 1) / 2);
                        double top = 0;
                        for (std::size_t j = 0; j < half; ++j) top += values[j];
                        k.statistic = top / static_cast<double>(half);
                    } else {
                        k.statistic = values[static_cast<std::size_t>(std::min(size / 4, size - 1))];
                    }
                }
                if (!k.minority) {
                    k.bar = accept;
                } else {
                    ++minorityConsidered;
                    k.bar = aimed ? accept : minorityBar;
                }
                bool vouch = false;
                if (prob) {
                    double ps = 0;
                    for (int p : k.px) ps += (*prob)[static_cast<std::size_t>(p)];
                    if (ps / static_cast<double>(size) >= modelAccept()) {
                        vouch = true;
                        ++vouched;
                    }
                }
                const bool passes_ = vouch || k.statistic >= k.bar;
                auto contest = [&] {
                    const double score = k.mean / (distance / std::max(rEq, 1.0) + 1);
                    if (!best || score > bestScore) {
                        bestScore = score;
                        best = k;
                    }
                };
                if (k.minority) {
                    if (singleTarget) {
                        dlog(format("lintminority: candidate %d px sigma %.2f vs bar %.2f%s", static_cast<int>(size),
                                    k.statistic, k.bar, aimed ? " (aimed: at the loop's middle, ordinary bar)" : ""));
                        if (passes_)
                            contest();
                        else
                            faint(k);
                    } else if (passes_) {
                        acceptWide(k);
                    } else {
                        faint(k);
                    }
                } else if (passes_) {
                    if (singleTarget) {
                        offerToGroup(k);
                        contest();
                    } else {
                        acceptWide(k);
                    }
                } else {
                    if (singleTarget) offerToGroup(k);
                    faint(k);
                }
            }
        }

        // ---- The choice.
        long long h = accepted;
        double sigmaSum = statSum;
        auto rejectLine = [&] {
            dlog(format("lintreject: candidates %d, too-small %d, TOO-BIG %d (largest %d px of %d in region), too-faint %d, "
                        "closest %.2f sigma over %d px (its bar %.2f%s)",
                        static_cast<int>(candidates), static_cast<int>(tooSmall), static_cast<int>(tooBig),
                        static_cast<int>(largest), static_cast<int>(nLoop), static_cast<int>(tooFaint), closest.statistic,
                        static_cast<int>(closest.size), closest.bar,
                        closest.bar > accept + 0.01 ? ", the opposite polarity" : ""));
        };
        auto setPixels = [&](const std::vector<int>& px) {
            for (int p : px) result[static_cast<std::size_t>(p)] = 1;
        };
        if (singleTarget) {
            if (!best) rejectLine();
            if (grouping && static_cast<long long>(group.size()) >= groupRule) {
                for (const Candidate& k : group) setPixels(k.px);
                h = static_cast<long long>(group.size());
                sigmaSum = groupSum;
                if (best && std::any_of(best->px.begin(), best->px.end(), [&](int p) { return !result[static_cast<std::size_t>(p)]; })) {
                    setPixels(best->px);
                    ++h;
                    sigmaSum += best->statistic;
                }
                dlog(format("lintgroup: tight loop holds %d marks that each clear %.2f on their own—kept all, as a wide loop would",
                            static_cast<int>(h), accept));
            } else {
                if (assertionFallback() && !best && bestFaint) {
                    const double floorBar = accept - assertionMargin();
                    if (floorBar <= bestFaint->statistic) {
                        dlog(format("lintassert: nothing cleared %.2f; taking a NEAR MISS at %.2f over %d px (floor %.2f)—the loop asserted a mark is here",
                                    accept, bestFaint->statistic, static_cast<int>(bestFaint->px.size()), floorBar));
                        best = *bestFaint;
                        best->bar = accept;
                        best->minority = false;
                    } else {
                        dlog(format("lintassert: best candidate %.2f is below the near-miss floor %.2f—refused; that is grain, not the speck you circled",
                                    bestFaint->statistic, floorBar));
                    }
                }
                if (!best) return std::nullopt;
                if (verbose)
                    markLine("mark", *best,
                             std::string(best->minority ? "MINORITY polarity" : "majority polarity") +
                                 "  [single-target: best of the sweep]");
                setPixels(best->px);
                h = 1;
                sigmaSum = best->statistic;
                minorityAccepted = 0;
            }
        } else {
            if (accepted == 0) rejectLine();
            if (rescueMargin > 0 && rescue && rescueEvidence >= accept + rescueMargin) {
                setPixels(rescue->px);
                ++h;
                sigmaSum += rescue->statistic;
                dlog(format("lintrescue: near miss admitted on evidence %.2f (mean %.2f over %d px, bar %.2f + %.2f)",
                            rescueEvidence, rescue->statistic, static_cast<int>(rescue->px.size()), accept, rescueMargin));
            }
            if (h == 0) {
                if (nLoop <= 250000 && sizeCeilingSuspected(planes, loop, cw, ch, shouldContinue)) sweep.noteSizeCeiling();
                return std::nullopt;
            }
        }
        if (minorityConsidered >= 1)
            dlog(format("lintminority: %d of %d opposite-polarity candidate(s) kept at bar %.2f (majority bar %.2f)",
                        static_cast<int>(singleTarget ? 0 : minorityAccepted), static_cast<int>(minorityConsidered),
                        minorityBar, accept));
        if (tooBig >= 1)
            dlog("lintbig: refused " + std::to_string(tooBig) + " oversized mark(s), largest " + std::to_string(largest) +
                 " px of a " + std::to_string(static_cast<long long>(nLoop)) + " px selection (cap " +
                 std::to_string(maxArea()) + " px / " +
                 std::to_string(wholePercent(maxRegionFraction())) + "%)");
        if (vouched >= 1)
            dlog("lintvouch: " + std::to_string(vouched) + " mark(s) kept on the model's word that the sigma gate would have refused");
        Found found;
        for (std::size_t l = 0; l < len; ++l)
            if (result[l])
                found.indices.push_back((y0 + static_cast<int>(l / static_cast<std::size_t>(cw))) * width + x0 +
                                        static_cast<int>(l % static_cast<std::size_t>(cw)));
        found.count = static_cast<int>(h);
        found.sigma = sigmaSum / static_cast<double>(h);
        return found;
    } catch (const Stop&) {
        return std::nullopt;
    }
}

}  // namespace derodedo::LintRoller
