/*
 * Converts looks and render maps to JSON and back, checking types and sizes before a record is
 * returned. The small readers answer none for a value of the wrong type, and lookFrom and mapFrom
 * pass that on, so one bad element drops the whole record instead of leaving it half filled. The
 * keys written by each toJSON must stay the ones its reader asks for.
 */
#include "rawdng/RecordsJSON.h"

#include <cmath>

namespace derodedo::records {
namespace {

using nlohmann::json;

std::optional<RawLook::Curve> curve(const json& j) {
    if (!j.is_array() || j.size() != RawLook::n) return std::nullopt;
    RawLook::Curve c;
    for (std::size_t i = 0; i < c.size(); ++i) {
        if (!j[i].is_number()) return std::nullopt;
        const double v = j[i].get<double>();
        if (!std::isfinite(v)) return std::nullopt;
        c[i] = static_cast<float>(v);
    }
    return c;
}

std::optional<std::array<RawLook::Curve, 3>> curves(const json& j) {
    if (!j.is_array() || j.size() != 3) return std::nullopt;
    std::array<RawLook::Curve, 3> out;
    for (std::size_t k = 0; k < 3; ++k) {
        auto c = curve(j[k]);
        if (!c) return std::nullopt;
        out[k] = *c;
    }
    return out;
}

// Checks types only. Length and finiteness are left to the caller: lookFrom tests them itself,
// mapFrom relies on usable().
std::optional<std::vector<double>> numbers(const json& j) {
    if (!j.is_array()) return std::nullopt;
    std::vector<double> v;
    v.reserve(j.size());
    for (const auto& x : j) {
        if (!x.is_number()) return std::nullopt;
        v.push_back(x.get<double>());
    }
    return v;
}

}  // namespace

std::optional<long long> integer(const json& j) {
    if (j.is_number_integer()) return j.get<long long>();
    if (j.is_number_float()) {
        // Takes 3.0 and refuses 3.5. Infinity equals its own floor, hence the separate finite
        // test, and below 9e15 a double still holds each whole number exactly (that ends at 2^53,
        // about 9.007e15).
        const double v = j.get<double>();
        if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9e15) return static_cast<long long>(v);
    }
    return std::nullopt;
}

json toJSON(const RawLook& look) {
    auto curvesJSON = [](const std::array<RawLook::Curve, 3>& cs) {
        json a = json::array();
        for (const auto& c : cs) a.push_back(std::vector<double>(c.begin(), c.end()));
        return a;
    };
    json j{{"c1", curvesJSON(look.c1)},
           {"m", std::vector<double>(look.m.begin(), look.m.end())},
           {"c2", curvesJSON(look.c2)}};
    // An unset gray is left out, so that it stays distinct from a stored false.
    if (look.gray) j["gray"] = *look.gray;
    return j;
}

std::optional<RawLook> lookFrom(const json& j) {
    if (!j.is_object() || !j.contains("c1") || !j.contains("m") || !j.contains("c2")) return std::nullopt;
    const auto c1 = curves(j["c1"]);
    const auto c2 = curves(j["c2"]);
    const auto m = numbers(j["m"]);
    if (!c1 || !c2 || !m || m->size() != 12) return std::nullopt;
    RawLook look;
    look.c1 = *c1;
    look.c2 = *c2;
    for (std::size_t i = 0; i < 12; ++i) {
        if (!std::isfinite((*m)[i])) return std::nullopt;
        look.m[i] = (*m)[i];
    }
    if (j.contains("gray")) {
        // A missing gray is fine, but one of the wrong type refuses the whole look.
        if (!j["gray"].is_boolean()) return std::nullopt;
        look.gray = j["gray"].get<bool>();
    }
    return look;
}

json toJSON(const RenderMap& map) {
    return json{{"cx", map.cx},
                {"cy", map.cy},
                {"renderW", map.renderW},
                {"renderH", map.renderH},
                {"cells", map.cells},
                {"medianResidual", map.medianResidual},
                {"p90Residual", map.p90Residual}};
}

std::optional<RenderMap> mapFrom(const json& j) {
    if (!j.is_object()) return std::nullopt;
    // Operator [] on a const json must not be given a missing key, so presence is settled before
    // the lookups below.
    for (const char* key : {"cx", "cy", "renderW", "renderH", "cells", "medianResidual", "p90Residual"})
        if (!j.contains(key)) return std::nullopt;
    RenderMap map;
    const auto cx = numbers(j["cx"]), cy = numbers(j["cy"]);
    const auto w = integer(j["renderW"]), h = integer(j["renderH"]), cells = integer(j["cells"]);
    if (!cx || !cy || !w || !h || !cells || !j["medianResidual"].is_number() || !j["p90Residual"].is_number())
        return std::nullopt;
    // The sides are tested as long long, before they are narrowed to int; usable() applies its
    // closer size limits afterwards.
    if (*w < 1 || *h < 1 || *w > (1 << 20) || *h > (1 << 20) || *cells < 0 || *cells > (1LL << 31))
        return std::nullopt;
    map.cx = *cx;
    map.cy = *cy;
    map.renderW = static_cast<int>(*w);
    map.renderH = static_cast<int>(*h);
    map.cells = static_cast<int>(*cells);
    map.medianResidual = j["medianResidual"].get<double>();
    map.p90Residual = j["p90Residual"].get<double>();
    if (!map.usable()) return std::nullopt;
    return map;
}

}  // namespace derodedo::records
