/*
 * Keeps the vetoed marks of an image as one JSON payload per key. Saves either run directly or go
 * through a serial queue, which keeps queued writes in the order they were made. loadVetoed does
 * not wait for that queue, so a load after saveVetoedInOrder may see the older file unless
 * drainVetoedWrites comes between. Reading is all or nothing: a damaged mark or another image size
 * gives an empty list.
 */
#include "platform/Dispatch.h"
#include "storage/FileOps.h"
#include "storage/JsonSupport.h"
#include "storage/SessionStore.h"

#include <limits>

namespace derodedo::SessionStore {

namespace {

// One queue for the whole process, created at first use.
dispatch::SerialQueue& vetoedWrites() {
    static dispatch::SerialQueue q("derodedo.vetoed-writes", dispatch::Priority::utility);
    return q;
}

template <class T>
void writeInts(storejson::Writer& w, const std::vector<T>& v) {
    w.beginArray();
    for (T x : v) w.integer(static_cast<std::int64_t>(x));
    w.endArray();
}

template <class T>
bool readInts(const nlohmann::json& a, std::vector<T>& out) {
    if (!a.is_array()) return false;
    out.clear();
    out.reserve(a.size());
    for (const auto& e : a) {
        std::int64_t v;
        if (!storejson::asInt64(e, v)) return false;
        // Checked before narrowing: 300 in a list of bytes is refused instead of wrapping to 44. A
        // failure can leave out partly filled, so callers drop the whole mark.
        if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            v > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
            return false;
        out.push_back(static_cast<T>(v));
    }
    return true;
}

std::optional<VetoedMark> readMark(const nlohmann::json& o) {
    storejson::Fields f(o);
    VetoedMark m;
    const auto* box = f.reqValue("box");
    const auto* px = f.reqValue("px");
    const auto* sc = f.reqValue("sc");
    // f.ok() has to come first, because the pointers may be dereferenced only once the required
    // fields are known to be present.
    if (!f.ok() || !readInts(*box, m.box) || !readInts(*px, m.px) || !readInts(*sc, m.sc)) return std::nullopt;
    m.confirmed = f.optBool("confirmed");
    m.whole = f.optBool("whole");
    // A missing list stays unset, which is distinct from an empty one.
    if (const auto* rim = f.optValue("laidRim")) {
        std::vector<std::int32_t> v;
        if (!readInts(*rim, v)) return std::nullopt;
        m.laidRim = std::move(v);
    }
    if (!f.ok()) return std::nullopt;
    return m;
}

std::optional<std::string> encodeVetoedFile(const std::vector<VetoedMark>& marks, std::int64_t w, std::int64_t h) {
    storejson::Writer out;
    out.beginObject();
    out.key("w");
    out.integer(w);
    out.key("h");
    out.integer(h);
    out.key("marks");
    out.beginArray();
    for (const auto& m : marks) {
        out.beginObject();
        out.key("box");
        writeInts(out, m.box);
        out.key("px");
        writeInts(out, m.px);
        out.key("sc");
        writeInts(out, m.sc);
        // Unset options are left out of the record, so an unanswered mark does not come back as
        // one answered with false.
        if (m.confirmed) {
            out.key("confirmed");
            out.boolean(*m.confirmed);
        }
        if (m.whole) {
            out.key("whole");
            out.boolean(*m.whole);
        }
        if (m.laidRim) {
            out.key("laidRim");
            writeInts(out, *m.laidRim);
        }
        out.endObject();
    }
    out.endArray();
    out.endObject();
    return std::move(out).finish();
}

}  // namespace

void saveVetoed(const std::vector<VetoedMark>& marks, std::int64_t width, std::int64_t height,
                const std::string& key) {
    const fs::path url = payloadURL(key, "vetoed");
    // No marks are stored as no file, which loadVetoed reads as an empty list.
    if (marks.empty()) {
        storefs::remove(url);
        return;
    }
    auto text = encodeVetoedFile(marks, width, height);
    // A failed encoding leaves the earlier file untouched.
    if (!text) return;
    storefs::writeAtomically(url, *text);
}

void saveVetoedInOrder(const std::vector<VetoedMark>& marks, std::int64_t width, std::int64_t height,
                       const std::string& key) {
    // The marks and key are captured by value, as the caller's objects may be gone when the queue
    // runs this.
    vetoedWrites().async([marks, width, height, key] { saveVetoed(marks, width, height, key); });
}

void drainVetoedWrites() { vetoedWrites().drain(); }

std::vector<VetoedMark> loadVetoed(const std::string& key, std::int64_t width, std::int64_t height) {
    auto bytes = storefs::readAll(payloadURL(key, "vetoed"));
    if (!bytes) return {};
    auto j = storejson::parse(*bytes);
    storejson::Fields f(j);
    const std::int64_t w = f.reqInt("w");
    const std::int64_t h = f.reqInt("h");
    const auto* marks = f.reqValue("marks");
    if (!f.ok() || !marks->is_array()) return {};
    std::vector<VetoedMark> out;
    out.reserve(marks->size());
    for (const auto& o : *marks) {
        auto m = readMark(o);
        if (!m) return {};  // one damaged mark makes the file unreadable
        out.push_back(std::move(*m));
    }
    // Pixel indices depend on the width: index 105 is (5, 1) at width 100 but (5, 2) at width 50.
    // Marks for another size would land on the wrong pixels.
    if (w != width || h != height) return {};
    return out;
}

}  // namespace derodedo::SessionStore
