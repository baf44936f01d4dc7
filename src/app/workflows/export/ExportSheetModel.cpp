/*
 * Turns the app state into what an export dialog shows, and turns its clicks and typing back into
 * state. The methods take the waiting frames, folder, presets, name slots and format from the
 * state at each call, so an answer reflects the latest edit. Confirming and cancelling are passed
 * on to the state, which runs the export. Folder picking and preset naming finish later in
 * callbacks; these hold the state weakly and do nothing to it once it is gone.
 */
#include "app/workflows/export/ExportSheetModel.h"

#include "app/state/AppState.h"
#include "app/workflows/export/NameSlots.h"
#include "document/RawThumbnails.h"
#include "imaging/OutputFormat.h"
#include "imaging/PictureGeometry.h"
#include "imaging/ScanImage.h"
#include "platform/DebugLog.h"
#include "platform/MainLoop.h"
#include "platform/graphics/ImageFile.h"

#include <algorithm>
#include <cmath>

namespace derodedo {

namespace fs = std::filesystem;

namespace {

// The limit for callers that give no size of their own to the thumbnail loader.
constexpr int thumbMaxPixels = 96;

// The sign is taken off first and put back at the end, so no comma can land right after it:
// -123456 becomes "-123,456".
std::string englishGrouped(std::int64_t v) {
    std::string digits = std::to_string(v < 0 ? -v : v);
    // Inserts from the right, so positions still to be visited do not shift. For 1234567 the
    // commas go in at 4, then at 1, giving "1,234,567".
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<std::size_t>(at), ",");
    return (v < 0 ? "-" : "") + digits;
}

// Two items are joined by "and" alone; from three on there is a comma before it too: "a and b",
// but "a, b, and c".
std::string englishList(const std::vector<std::string>& items) {
    if (items.empty()) return {};
    if (items.size() == 1) return items[0];
    std::string out;
    for (std::size_t i = 0; i + 1 < items.size(); ++i) out += (i ? ", " : "") + items[i];
    return out + (items.size() > 2 ? ", and " : " and ") + items.back();
}

}  // namespace

// One formatter for the whole process, built at the first call with the English functions. The
// reference is not const, so replacing a function through it changes the text of all later
// callers.
LocaleFormatter& LocaleFormatter::current() {
    static LocaleFormatter f{englishGrouped, englishList};
    return f;
}

// ---------------------------------------------------------------- print size

const std::string& PrintSizeText::tip() {
    static const std::string t =
        "Original resolution leaves each file's DPI as the scanner wrote it. Set DPI only changes the number a "
        "printer or Photoshop reads; every pixel stays. Resize to print size scales each scan so its short side "
        "prints at the size you set, and the long side follows: 8 in at 300 DPI is 2,400 px.";
    return t;
}

const std::string& PrintSizeText::enlargeTip() {
    static const std::string t = "Off, a scan already smaller than the print size keeps its pixels and is only marked "
                                 "with the DPI. On, it is enlarged to fit, which makes it softer.";
    return t;
}

// An empty result means there is nothing to tell, as in keep mode. `onlyCopy` matters in resize
// mode alone: it replaces the talk of scaling with the promise that pixels stay, because the
// export would be the one remaining copy.
std::string PrintSizeText::note(const PrintSize& size, bool onlyCopy) {
    const std::string dpi = std::to_string(size.dpi());
    switch (size.mode) {
    case PrintSize::Mode::keep: return {};
    case PrintSize::Mode::tag: return "Every pixel is kept; files are marked " + dpi + " DPI.";
    case PrintSize::Mode::resize: break;
    }
    if (onlyCopy)
        return "With the original replaced or removed, nothing is resized: every pixel is kept and files are marked " +
               dpi + " DPI.";
    const std::string px = LocaleFormatter::current().grouped(size.targetShort());
    return "The short side becomes " + px + " px. Larger scans are scaled down and lose detail; " +
           (size.enlarge ? std::string("smaller ones are enlarged and look softer.")
                         : "smaller ones keep their size and are marked " + dpi + " DPI.");
}

// ---------------------------------------------------------------- header

std::vector<DocRef> ExportSheetModel::frames() const {
    return s_.pendingExport ? s_.pendingExport->frames : std::vector<DocRef>{};
}

// Zero frames take the plural form, so with no pending export this reads "Export 0 images".
std::string ExportSheetModel::title() const {
    const auto n = frames().size();
    return n == 1 ? "Export 1 image" : "Export " + std::to_string(n) + " images";
}

std::string ExportSheetModel::exportTitle() const {
    const auto n = frames().size();
    return n == 1 ? "Export" : "Export " + std::to_string(n);
}

// Exporting beside the originals needs no folder; the fixed folder must have been picked before
// that choice can be confirmed.
bool ExportSheetModel::exportEnabled() const {
    if (frames().empty()) return false;
    return s_.exportDestination.get() == ExportDestination::beside || s_.exportFixedFolder.get().has_value();
}

void ExportSheetModel::appeared() const {
    dlog("exportdialog: sheet appeared with " + std::to_string(frames().size()) + " frame(s)");
}

void ExportSheetModel::cancel() { s_.cancelExport(); }
void ExportSheetModel::confirm() { s_.confirmExport(); }

// Stops at `maxThumbs`, the same limit from which thumbOverflow counts the rest, so pictures and
// "+n" together add up to the number of frames.
std::vector<fs::path> ExportSheetModel::thumbURLs() const {
    std::vector<fs::path> urls;
    for (const auto& f : frames()) {
        if (urls.size() == maxThumbs) break;
        urls.push_back(f->url);
    }
    return urls;
}

// None while every frame has its own thumbnail; otherwise the surplus, so three frames over the
// limit give "+3".
std::optional<std::string> ExportSheetModel::thumbOverflow() const {
    const auto n = frames().size();
    if (n <= maxThumbs) return std::nullopt;
    return "+" + std::to_string(n - maxThumbs);
}

gfx::ImageRef ExportSheetModel::thumbnail(const fs::path& url) { return thumbnail(url, thumbMaxPixels); }

// A raw file goes through the thumbnail provider, other files through the image decoder, and
// either way the picture is turned upright by its EXIF orientation. Null covers every failure,
// exceptions included, so a caller has one case to handle.
gfx::ImageRef ExportSheetModel::thumbnail(const fs::path& url, int maxPixels) {
    try {
        if (ScanImage::isRaw(url)) {
            auto provider = RawThumbnails::current();
            if (!provider || !provider->rawThumbnail) return nullptr;
            auto thumb = provider->rawThumbnail(url, maxPixels);
            if (!thumb || !thumb->picture) return nullptr;
            gfx::ImageRef picture = thumb->picture;
            // The orientation comes with the raw thumbnail itself, so the file's properties are
            // not read separately on this path.
            const int turn = ImageDoc::rotationForEXIF(thumb->orientation);
            if (turn) picture = PictureGeometry::rotated(picture, turn);
            return picture ? LoadingFacet::downscale(picture, maxPixels) : nullptr;
        }
        gfx::DecodeOptions options;
        // This asks the decoder for a least size, not a greatest one, so the result may still be
        // larger than wanted and is scaled down afterwards.
        options.minimumSize = maxPixels;
        gfx::ImageRef picture = gfx::decodeImageFile(url, options);
        if (!picture) return nullptr;
        picture = LoadingFacet::downscale(picture, maxPixels);
        auto properties = gfx::readImageProperties(url);
        // A file without an orientation tag counts as 1, which is upright in EXIF; unreadable
        // properties mean no turn, and the picture is still returned.
        const int turn = properties ? ImageDoc::rotationForEXIF(properties->orientation.value_or(1)) : 0;
        if (picture && turn) picture = PictureGeometry::rotated(picture, turn);
        return picture;
    } catch (...) {
        return nullptr;
    }
}

// ---------------------------------------------------------------- destination

void ExportSheetModel::chooseDestination(ExportDestination destination) {
    // The choice takes effect at once only if it can be used as it stands. Otherwise the old
    // destination stays until a folder has been picked, so stopping the picker leaves the setting
    // as it was.
    if (destination == ExportDestination::beside || s_.exportFixedFolder.get()) {
        s_.exportDestination = destination;
        return;
    }
    std::weak_ptr<AppState> weak = s_.weak_from_this();
    mainloop::post([weak] {
        auto st = weak.lock();
        if (!st) return;
        // A new model is made from the locked state because the one that posted this may no longer
        // exist when the main loop gets here.
        ExportSheetModel(*st).chooseFolder([weak](bool picked) {
            if (auto st = weak.lock(); st && picked) st->exportDestination = ExportDestination::folder;
        });
    });
}

// Replies true only after the folder is stored, so the caller can switch the destination right
// away. A missing picker, a cancelled one or a state that is gone replies false and leaves the
// folder alone. An empty `reply` is swapped for one that does nothing, so the later calls need no
// check.
void ExportSheetModel::chooseFolder(std::function<void(bool)> reply) {
    if (!reply) reply = [](bool) {};
    if (!s_.ui().chooseFolder) return reply(false);
    UIHooks::FolderRequest request;
    request.prompt = "Select";
    // The picker opens at the folder already fixed, else at the folder of the first waiting frame,
    // else wherever it opens without a request.
    if (const auto& fixed = s_.exportFixedFolder.get())
        request.folder = fixed->string();
    else if (auto f = frames(); !f.empty())
        request.folder = f.front()->url.parent_path().string();
    std::weak_ptr<AppState> weak = s_.weak_from_this();
    s_.ui().chooseFolder(request, [weak, reply](std::optional<std::string> chosen) {
        auto st = weak.lock();
        if (!st || !chosen) return reply(false);
        st->exportFixedFolder = fs::path(*chosen);
        reply(true);
    });
}

std::string ExportSheetModel::folderLine() const {
    if (s_.exportDestination.get() == ExportDestination::beside)
        return "Each file goes beside its original; an original is never replaced.";
    if (const auto& f = s_.exportFixedFolder.get()) return f->string();
    return "No folder selected";
}

bool ExportSheetModel::folderLineDimmed() const {
    return s_.exportDestination.get() == ExportDestination::beside || !s_.exportFixedFolder.get();
}

// Differs from the dimming of the folder line: with the folder destination and no folder yet, the
// line is dimmed but the controls must work so that one can be picked.
bool ExportSheetModel::folderControlsEnabled() const {
    return s_.exportDestination.get() != ExportDestination::beside;
}

// ---------------------------------------------------------------- presets

std::vector<ExportSheetModel::PresetItem> ExportSheetModel::presetItems() const {
    // "None" carries the empty value, which is also what presetShown returns when no preset is
    // active, so the two match.
    std::vector<PresetItem> items{{"None", "", false}};
    const auto& presets = s_.exportPresets.get();
    if (!presets.empty()) items.push_back({"", "", true});
    const bool edited = s_.exportPresetEdited();
    for (const auto& p : presets) {
        const bool active = s_.exportPresetName.get() == p.name;
        // The "(edited)" mark goes into the label only. The value stays the plain name, since
        // pickPreset compares it with the stored names.
        items.push_back({p.name + (active && edited ? " (edited)" : ""), p.name, false});
    }
    return items;
}

std::string ExportSheetModel::presetShown() const { return s_.exportPresetName.get().value_or(""); }

void ExportSheetModel::pickPreset(const std::string& value) {
    for (const auto& p : s_.exportPresets.get())
        if (p.name == value) return s_.applyExportPreset(p);
    // Reached by a value that matches no preset, such as the empty one of "None". Only the active
    // name is dropped here; the destination, naming and format keep their present values.
    s_.exportPresetName = std::nullopt;
}

bool ExportSheetModel::deleteEnabled() const { return s_.exportPresetName.get().has_value(); }

void ExportSheetModel::deletePreset() {
    if (auto name = s_.exportPresetName.get()) s_.deleteExportPreset(*name);
}

void ExportSheetModel::savePreset() {
    Alert alert;
    alert.message = "Save Export Preset";
    alert.informativeText =
        "Destination, file naming, and format are saved under this name. The order number and client name are not.";
    // The active preset's name is filled in beforehand, or nothing when none is active.
    alert.textField = Alert::TextField{"Client delivery", s_.exportPresetName.get().value_or("")};
    alert.buttons = {"Save", "Cancel"};
    alert.style = Alert::Style::informational;
    std::weak_ptr<AppState> weak = s_.weak_from_this();
    s_.alerts().present(alert, [weak](const AlertAnswer& a) {
        // Button 0 is "Save", the first in the list above; reordering the buttons means changing
        // this test.
        if (auto st = weak.lock(); st && a.button == 0) st->saveExportPreset(a.text);
    });
}

// ---------------------------------------------------------------- slots

NameSlot ExportSheetModel::slot(std::size_t index) const {
    const auto& slots = s_.nameSlots.get();
    return index < slots.size() ? slots[index] : NameSlot{};
}

// Works on a copy and assigns the whole list back. The list is padded to `slotCount` before the
// index is tested, so a slot not stored yet can be written; an index beyond that changes nothing,
// not even the padding.
void ExportSheetModel::writeSlot(std::size_t index, NameSlot slot) {
    auto slots = s_.nameSlots.get();
    while (slots.size() < NameSlots::slotCount) slots.push_back({});
    if (index >= slots.size()) return;
    slots[index] = std::move(slot);
    s_.nameSlots = slots;
}

// Text and number slots start from their defaults, "_cleaned" and "01", even if the slot already
// had that kind. For other kinds the text survives only when the kind is unchanged, so nothing
// typed for one kind leaks into another.
void ExportSheetModel::setSlotKind(std::size_t index, NameSlot::Kind kind) {
    NameSlot current = slot(index);
    std::string text = current.text;
    if (kind != current.kind) text.clear();
    if (kind == NameSlot::Kind::text) text = "_cleaned";
    if (kind == NameSlot::Kind::n) text = "01";
    writeSlot(index, NameSlot{kind, text});
}

void ExportSheetModel::typeInSlot(std::size_t index, const std::string& typed) {
    NameSlot current = slot(index);
    // Typing is filtered by kind before it is stored: a number slot goes through the digit filter,
    // any other through the template one.
    current.text = current.kind == NameSlot::Kind::n ? NameSlots::sequenceDigits(typed) : NameSlots::sanitizeTemplate(typed);
    writeSlot(index, current);
}

// Kinds without an editable field show blank, even if the slot still holds some text.
std::string ExportSheetModel::slotFieldText(std::size_t index) const {
    const NameSlot current = slot(index);
    return slotFieldEnabled(current.kind) ? current.text : std::string();
}

bool ExportSheetModel::slotFieldEnabled(NameSlot::Kind kind) {
    return kind == NameSlot::Kind::text || kind == NameSlot::Kind::n;
}

std::string ExportSheetModel::slotPlaceholder(NameSlot::Kind kind) { return kind == NameSlot::Kind::n ? "01" : "Text"; }

std::optional<std::string> ExportSheetModel::slotTooltip(NameSlot::Kind kind) {
    if (kind != NameSlot::Kind::n) return std::nullopt;
    return "The first number, written as it should look: 0001 starts at 1 with four digits.";
}

// Builds the name of the first file through the same state a user is editing: template, order
// fields and format. The source is the first waiting frame, else the current image, else a made-up
// path, so there is a name to show even with nothing open.
std::string ExportSheetModel::example() const {
    const auto waiting = frames();
    const DocRef current = s_.current();
    const fs::path source = !waiting.empty() ? waiting.front()->url
                            : current       ? current->url
                                            : fs::path("/Scans/Roll 12/E004.tif");
    // At least 1, so the made-up or current image is named as a run of one.
    const auto count = std::max<std::int64_t>(static_cast<std::int64_t>(waiting.size()), 1);
    return NameSlots::exportStem(s_.exportNameTemplate.get(), source, 0, count, s_.orderFields()) + "." +
           s_.exportFormat->ext(source);
}

// A filled-in field counts as used if some slot has its kind or the template contains its token in
// braces. With order and client filled and neither used, both labels are joined by "and" and the
// sentence takes "are".
std::optional<std::string> ExportSheetModel::unusedNote() const {
    using K = NameSlot::Kind;
    std::vector<K> kinds;
    for (std::size_t i = 0; i < NameSlots::slotCount; ++i) kinds.push_back(slot(i).kind);
    const std::string& templ = s_.exportNameTemplate.get();
    const std::pair<K, const std::string*> fields[] = {{K::order, &s_.orderNumber.get()},
                                                       {K::client, &s_.clientName.get()},
                                                       {K::clientid, &s_.clientID.get()},
                                                       {K::twin, &s_.twinCheck.get()}};
    std::vector<std::string> unused;
    for (const auto& [kind, value] : fields) {
        if (value->empty() || std::find(kinds.begin(), kinds.end(), kind) != kinds.end()) continue;
        if (templ.find("{" + NameSlot::kindRaw(kind) + "}") != std::string::npos) continue;
        unused.push_back(NameSlots::label(kind));
    }
    if (unused.empty()) return std::nullopt;
    return LocaleFormatter::current().list(unused) +
           (unused.size() == 1 ? " is filled in but not in the file name." : " are filled in but not in the file name.");
}

// Empties the same four fields that unusedNote looks at, so that note disappears too. The slots
// and the template are left alone.
void ExportSheetModel::clearOrderFields() {
    s_.orderNumber = "";
    s_.clientName = "";
    s_.clientID = "";
    s_.twinCheck = "";
}

// ---------------------------------------------------------------- format

bool ExportSheetModel::shortSideEnabled() const { return s_.exportPrintSize->mode == PrintSize::Mode::resize; }
// The DPI matters both when files are only marked and when they are resized; the short side and
// enlarging matter for resizing alone.
bool ExportSheetModel::dpiEnabled() const { return s_.exportPrintSize->mode != PrintSize::Mode::keep; }
bool ExportSheetModel::enlargeEnabled() const { return shortSideEnabled(); }

std::string ExportSheetModel::printNote() const {
    const std::string note = PrintSizeText::note(s_.exportPrintSize.get(), false);
    // Keep mode has no note, and a single space stands in for it, so the returned text is never
    // empty.
    return note.empty() ? " " : note;
}

// One raw file among the waiting frames is enough.
bool ExportSheetModel::showsRawRows() const {
    const auto f = frames();
    return std::any_of(f.begin(), f.end(), [](const DocRef& d) { return ScanImage::isRaw(d->url); });
}

bool ExportSheetModel::rawUsesFormat() const { return s_.settings().typedBool(RawExportFormat::usesFormatKey); }
void ExportSheetModel::setRawUsesFormat(bool on) { s_.settings().write(RawExportFormat::usesFormatKey, on); }
// With the automatic format there is no chosen format for raw files to follow. The stored setting
// is not cleared, so it counts again once another format is picked.
bool ExportSheetModel::rawCheckboxEnabled() const { return s_.exportFormat.get() != OutputFormat::automatic; }

std::string ExportSheetModel::rawExplanation() const {
    // Both conditions are needed: a setting left on from before must not promise a rendered
    // picture while the format is automatic.
    if (rawUsesFormat() && s_.exportFormat.get() != OutputFormat::automatic)
        return "Saves the picture as it looks here, including Tone. Edits in your raw editor are not included.";
    return "Saves a DNG with the repairs only. Tone, crop, and rotation stay with your raw editor.";
}

}  // namespace derodedo
