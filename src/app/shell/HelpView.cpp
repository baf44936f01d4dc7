/*
 * Holds the text of the help window and builds the dialog that shows it. Eight functions each
 * return a run of heading-and-text rows, which sections() joins once into a single list; keyRows()
 * keeps the shortcuts as a second list. The constructor passes each list through grid(), which
 * makes two columns of labels, and stacks both grids in one scrolling column under a fixed header.
 * registerHelpSheet() hands the sheet presenter a factory, so a dialog is built only when the
 * sheet is asked for. The text is constant and shared by every dialog, while the widgets belong to
 * one.
 */
#include "app/shell/HelpView.h"

#include "ui/kit/Display.h"
#include "ui/legal/LegalSheets.h"
#include "ui/theme/Chrome.h"
#include "ui/theme/TextStyles.h"
#include "ui/window/SheetPresenter.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace derodedo::shell {

namespace {

// From opening a scan to exporting it: the steps every image takes.
std::vector<HelpView::Row> basicRows() {
    // These six rows fill rows 0 to 5 of the section grid, since sections() appends this part
    // first and grid() numbers rows as it meets them. The first row names the steps and the later
    // ones follow in the order a user takes them. Adjacent literals are joined with nothing
    // between them, so each piece that continues a sentence must end in its own space. The
    // print-size example is 8 in × 300 DPI = 2,400 px. Ctrl+D, Ctrl+R, Ctrl+Shift+R and Ctrl+E are
    // named again in keyRows(), so a changed shortcut needs both places edited.
    return {
        {"Workflow",
         "Open scans (Ctrl+O or drop files/folders—a folder brings its subfolders too) → Detect → tune Sensitivity "
         "& brush → Repair → Export"},
        {"Detect",
         "Detect (Ctrl+D) runs the model over the whole image and marks the dust, hairs, fibers, scratches and "
         "pinholes it finds; Sensitivity then decides how much of that is marked. Clear Detection gets rid of what "
         "Derodedo found but leaves anything you've done by hand. If you've done work by hand before running "
         "Detect, it'll ask whether to Detect on the whole image or skip what you've already done by hand.\n\n"
         "On large images Detect also runs a Full-res pass. Settings ▸ Detect can show a Full-res pass checkbox in "
         "the Detect panel, so you can switch the pass off for an image where it marks picture detail.\n\n"
         "Some marks sit right on the line between dust and film. Check Show fence-sitters and they show in a "
         "second color: teal beside orange marks, or magenta beside cyan ones on a red-heavy image, where the Auto "
         "overlay color turns the marks cyan.\n\n"
         "A large mark the detector took back on a second look keeps a yellow ring and is skipped when you repair. "
         "Right-click it and choose Repair This Mark, or This Is Not Dust to confirm. Image ▸ Show Skipped Marks "
         "Again brings back the rings you've answered. The detailed detection settings are under Settings ▸ "
         "Detect."},
        {"Sensitivity",
         "Updates the detection instantly, with no new Detect. The Overlay shows that change live as you adjust "
         "it. Lower keeps only the clearest marks; higher adds fainter ones."},
        {"Repair",
         "Repair (Ctrl+R) fills every mark from the film around it, with matching grain. Marks you add with a "
         "brush are healed on the spot, so there's no need to repair again. Revert (Ctrl+Shift+R) removes the "
         "repair and keeps the marks. Your file isn't touched until you export."},
        {"Before",
         "Hold the Before chip in the status bar to see the scan as it was. P turns the repair preview off until "
         "you press it again; it also stays off while you erase. \\ does the same as P."},
        {"Export",
         "Export (Ctrl+E) writes new files, beside the originals or into a folder you choose, with an ending added "
         "to each name and in the format you pick; presets keep those choices under a name.\n\n"
         "Print size can leave the resolution alone, set the DPI without changing pixels, or resize so the short "
         "side prints at a size you give (8 in at 300 DPI is 2,400 px). A smaller scan keeps its size unless "
         "Enlarge smaller scans is on.\n\n"
         "An original is never replaced unless Overwrite Mode is on, and an image you didn't change is copied "
         "exactly."}
    };
}

// The tools and what each one does.
std::vector<HelpView::Row> toolRows() {
    // Seven rows, 6 to 12 in the section grid, one for each tool or pair of tools. The letters
    // that pick the tools stand here inside the prose and again in keyRows(), where the wording is
    // shorter; nothing ties the two together, so a rebound key has to be changed in both. The \n\n
    // inside a text parts paragraphs within one cell, whereas a new pair of braces would start a
    // new row with its own heading. A bracket or minus sign in the prose is the key itself, not
    // punctuation.
    return {
        {"Hand and Zoom",
         "Hand (H or V) drags the image around; hold Space to use it for a moment with any tool. Double-click with "
         "Hand to mark the film around the click as examined.\n\n"
         "Zoom (Z) zooms in where you click and out with Alt-click, and a drag scrubs the zoom; hold Z to zoom for "
         "a moment and let go to return to your tool. Hold Space and add Alt or Ctrl to zoom instead of panning. "
         "Alt+Space works too, unless the desktop has taken that key.\n\n"
         "Ctrl+0 fits the image, Ctrl+1 is actual size, and Ctrl++ and Ctrl+- step in and out."},
        {"Brush and Erase",
         "Brush (B) marks dust by hand and repairs exactly what you paint when you lift the pen. Erase (E) removes "
         "the marks under the stroke and restores the film as scanned. [ and ] change the size; the ring shows "
         "exactly what a stroke will touch. With a pen tablet, Settings ▸ Editing can let pressure set the size.\n\n"
         "Shift-click draws a straight line from where the last stroke ended, and Shift while you drag keeps the "
         "stroke level or plumb. X swaps Brush and Erase, and holding Alt with the Brush erases until you let go. "
         "Shift+[ and Shift+] make the brush softer or harder; Ctrl+Alt drag sets size and hardness by eye."},
        {"Heal",
         "Heal (J) asks the model about just the area you paint, at full resolution, and marks only what it agrees "
         "is dust; clean film under the stroke stays clean. Marks land when you release. If it marks nothing, the "
         "status bar says what the model scored there.\n\n"
         "Right after a Heal stroke, - and = tighten or loosen what it grabbed, at once and with no new Detect."},
        {"Scratch",
         "Scratch (K) levels a fine scratch or a scanner line: draw along it and the film on each side is matched "
         "across it. It follows the scratch past your stroke. Deep scratches, gouges, and blown-out marks need the "
         "Brush instead. A scanner line that runs the whole image is measured end to end. If it finds nothing, it "
         "says so and changes nothing. Sensitivity doesn't affect it."},
        {"Dedu Rariv",
         "A lasso (L; its button on the tool strip reads Lasso) for the fine dust Detect misses. A dab or a small, round loop takes the one dust spot you "
         "circled; a wider loop, or a long, thin one, sweeps the area and takes every dust spot it finds there. A "
         "loop is the line you draw; a single click covers the brush's size.\n\n"
         "It looks at the film itself instead of asking the model, so the Sensitivity slider doesn't change what "
         "it finds. Check Ask the model too to give the model a vote. A loop takes one polarity at a time: circle "
         "bright and dark dust spots together and the majority wins—loop again for the rest. The status line says "
         "what it took. Esc while you draw throws the loop away."},
        {"Clone",
         "Clone (S): Ctrl-click (or Alt-click) the film to copy from, then paint. It is for a mark along an edge "
         "or across a pattern, where no automatic fill is right and you choose the film that covers it. The film "
         "you're about to copy shows inside the brush."},
        {"Crop & Straighten",
         "Crop (C) draws a box, or takes the whole frame, free or at a ratio from the picker; drag its handles to "
         "change it, and drag just outside a corner to turn it. Locked ratios follow the image's orientation, and "
         "the button beside the picker turns the ratio on its side (4:5 becomes 5:4).\n\n"
         "Straighten (A): drag a line along anything that should be level or plumb, and the image turns to match. "
         "Both are stored with the image and applied on export, never to your file."}
    };
}

// Ways of looking: the threshold and examined views, the grid, full screen.
std::vector<HelpView::Row> viewRows() {
    // Rows 13 to 15 of the section grid. G for the grid and F11 for full screen are described here
    // and have no row in keyRows(), so taking them out of this text would take them off the help
    // page altogether. The two overlay shortcuts, Ctrl+Shift+V and Ctrl+Shift+E, do appear in both
    // lists. The 75% at which film counts as examined is plain text, not read from the code that
    // applies it, and has to be updated by hand.
    return {
        {"Views",
         "Visualize Spots (Ctrl+Shift+V) shows the image as a threshold view: white where something stands clear "
         "of the grain. Mark Spots Shown marks what it shows.\n\n"
         "Show Examined-Area Overlay (Ctrl+Shift+E) shades the film you haven't yet looked at up close: anything "
         "brushed, erased, or swept counts, and so does a double-click with Hand, or film you had on screen at 75% "
         "or closer. Mark Whole Image Examined counts all of it.\n\n"
         "Show Navigator adds a small map of the whole image for finding your place at high zoom, and Workspace "
         "Background sets how light the area around the image is. Show Images Needing Re-repair filters the "
         "filmstrip to images whose repair is out of date."},
        {"Grid",
         "G, or the grid button on the filmstrip, shows your images in a scalable grid in the main image window. "
         "Arrows move the selection, Shift with an arrow or a click and Ctrl with a click extend it, Ctrl+[ and "
         "Ctrl+] turn what's selected, Return or a double-click opens an image, and Esc or G closes the grid."},
        {"Full screen",
         "View ▸ Enter Full Screen (F11) gives the image the whole display; F11 again brings the window back.\n\n"
         "Turn on View ▸ Use Non-Native Full Screen and the same command fills the display where the window is, so "
         "a second display and switching windows work as usual. The menu bar appears when you point at the top of "
         "the screen, and Exit Full Screen stays in the status line. Settings ▸ General decides whether the title "
         "bar shows; hidden, it slides in with the menus when you point at the top, and shown, the menu bar stays."}
    };
}

// Starting over, and work across a roll.
std::vector<HelpView::Row> wholeRollRows() {
    // Rows 16 to 20 of the section grid. The first row sets out the ways back by how much each
    // discards: Revert drops the repaired pixels, Clear My Brush Edits the strokes, and the two
    // Reset commands the dust work with or without the tone and geometry. The menu items are
    // quoted by their visible titles, so a renamed item has to be renamed here as well. Ctrl+Z,
    // Alt+S and the pair that copies and pastes tone settings are repeated in keyRows().
    return {
        {"Starting over",
         "Revert (Repair section, Ctrl+Shift+R) drops the repaired pixels and keeps your mask; Clear My Brush "
         "Edits drops your strokes and keeps the model's detection. For a clean slate—no detection, edits, repair, "
         "tone, crop or straighten, and Sensitivity and rotation back where they started—choose Image ▸ Reset "
         "Image - VADE and Tone…, or the same item on the filmstrip's right-click menu. VADE is the dust work on an "
         "image, the inspector's first panel: its detection, your marks and its repair. Reset Image - VADE Only "
         "does the same for the Vade side alone—detection, edits, repair, Sensitivity—and keeps Tone, crop, "
         "straighten and rotation locked in. Your file on disk is never touched by any of them.\n\n"
         "Reset also withdraws any correction from that image that hasn't been sent yet—resetting says the work "
         "was wrong, so the model shouldn't learn from it."},
        {"Sync Settings",
         "Finish one image, then Image ▸ Sync Settings (Alt+S) to push what you choose onto the rest—sensitivity, "
         "levels, curves, color, crop, rotation. Copy Tone Settings and Paste Tone Settings (Ctrl+Alt+C and "
         "Ctrl+Alt+V) carry the tone alone. Auto Levels All Images is the other one: it gives each image the "
         "reading its OWN histogram asks for, which is what a roll shot in changing light wants."},
        {"Repair All and Export All",
         "Repair All (the All or N Images button beside Repair) repairs every selected image with your reviewed "
         "sensitivity and brush edits where they exist. If some have no detection yet, it asks whether to detect "
         "them first or skip them. Export All then saves them. Several images are worked on at once, as many as "
         "memory allows."},
        {"Auto-Rotate",
         "The toolbar button turns images upright using the faces in them, pooling each roll so images without a "
         "face follow the rest. Display only until export; Ctrl+Z undoes it per image. Reload from Disk (File) "
         "re-reads a file another program has changed underneath you."},
        {"Overwrite Mode",
         "Settings ▸ Export ▸ Overwrite Mode makes Export and Save replace the original files in place—no copies, "
         "no suffixes—keeping each file's format, bit depth, profile, and metadata. It asks every time you turn it "
         "on, and a banner stays across the window while it's on. There is no undo for a replaced file. It is off "
         "again each time Derodedo starts."}
    };
}

// The unattended hot folder.
std::vector<HelpView::Row> hotFolderRows() {
    // A single row, number 21 of the section grid, with five paragraphs parted by \n\n, so its
    // heading stands once beside one very tall cell. The starting values, 40% sensitivity and the
    // 1.5% limit, are typed into the text and follow no constant, so a changed default must be
    // carried over by hand. To give the limit a scale: on a 6000 × 4000 scan, 1.5% is 360,000
    // pixels. The folder names In/_completed, In/_needs_review and In/_qc are likewise spelled out
    // here and must match what the user finds on disk.
    return {
        {"Hot Folder",
         "The Hot Folder window, opened from the Hot Folder section of the inspector, watches an In folder and "
         "writes to an Out folder. Each new scan in In, subfolders included, is detected, repaired, and written to "
         "Out in the same folder structure; the original moves to In/_completed. Start Watching begins, and the "
         "folder picker chooses which subfolders are watched. While it watches, this computer stays awake (the "
         "screen can still sleep), and Resume watching when Derodedo opens starts it again after a quit, a crash, "
         "or an update. It does not resume when originals are removed from In or replaced; start those yourself "
         "each time. You can go on working by hand: while you detect, repair, or heal it slows to one scan at a "
         "time rather than stopping, leaves alone any scan you have open, and the Watching chip shows that it is "
         "on. A restart never redoes an image it already finished. Pause, beside Stop Watching in that window, "
         "takes no new scans from In until you resume; a scan already being repaired finishes.\n\n"
         "Raw DNGs are repaired as raw. Each comes out as a DNG, whichever format is chosen, with the repair in "
         "its raw data, only inside the crop the file carries, and a DNG compressed with JPEG XL comes out as a "
         "larger lossless DNG. When originals are overwritten, the repaired DNG replaces the raw original.\n\n"
         "Its own settings, with their starting values: Sensitivity (40% to start; lower repairs less); Format "
         "(Same as original keeps each file's own format; a raw DNG is always written as a DNG); Print size (when "
         "the original is replaced or removed, only its DPI changes, never its pixels); Add to name (what goes on "
         "the end of each file in Out; empty to start, which keeps the scan's name); then Second look at large "
         "marks, Desaturate fully, Apply Auto Levels, Save QC overlays and Show the QC folder.\n\n"
         "What happens to the original is yours to choose. It moves to In/_completed (to start). Or it is removed "
         "from In, to the Trash where the disk has one, once its repaired copy has been written and read back: "
         "drop copies there, not your only originals. Or it is replaced in place by the repair, with nothing "
         "written to Out, which asks every time you start. An image that fails or is set aside for review keeps "
         "its original in every case.\n\n"
         "It can also do less, and it keeps lists and a log. An image where more than 1.5% of the picture reads as "
         "dust is not repaired: it is set aside in In/_needs_review. You set the limit under Set very dusty images "
         "aside for review (1.5% to start); turn that off and every image is repaired. A file it cannot read or "
         "write is listed as failed and tried again on the next Start. A large mark the second look doubts is "
         "skipped and its image listed. Each list shows as a chip under Start Watching (failed, need review, "
         "repairs skipped): click it to see which images and why, newest first with the time each one landed, and "
         "open any of them. A skipped mark keeps its ring when you open the image. It stays skipped when you "
         "Repair, and a right-click on the ring repairs it. The lists are kept when you quit, until the X "
         "dismisses them. It never replaces a file in Out that it did not write; a new one is saved beside it with "
         "-1, -2. Every image gets a line in In/_qc/log.csv with how much was marked and what was done, and Save "
         "QC overlays adds a small picture of each image with its marks in orange beside it."}
    };
}

// The tone panel.
std::vector<HelpView::Row> toneRows() {
    return {
        {"Tone",
         "The Tone panel holds Light, Levels, Curves, Color and Split Toning under the histogram and the "
         "vectorscope. Numbers, not pixels—nothing here touches the file until you export, and none of it affects "
         "detection or repair. Auto sets black and white from the image's own histogram, clipping the amount you "
         "pick beside it. Each section's header has its own reset; drag headers to reorder, and hide sections you "
         "don't use under View ▸ Tone Panel. Shift+P turns the tone preview off and on."},
        {"Pick Neutral",
         "The eyedropper in Tone ▸ Color (I): drag a box over something that should be gray, such as a wall, a "
         "gray card, or pavement, and Warmth and Tint are set so it reads neutral. A click samples a small square. "
         "It fixes a color cast that runs through the whole picture; Esc cancels and Ctrl+Z undoes."},
        {"Remove Color Cast",
         "The button in Tone ▸ Split Toning: measures the color cast in the shadows alone, such as the green or "
         "magenta a color negative scan often carries, and sets the shadow tone that cancels it. Colored objects "
         "are not counted. For a cast in the black and white points instead, use Auto with each channel stretched "
         "separately (the menu beside Auto, under Levels)."},
        {"Split Toning",
         "A hue and a strength for the highlights and another pair for the shadows, with Balance sliding the "
         "crossover between them. On a black-and-white scan it is what puts color in: a warm shadow and a cool "
         "highlight is the classic split."},
        {"Vectorscope",
         "Which way the colors in the view lean, and how strongly: the center is neutral, red sits at 3 o'clock, "
         "distance out is saturation, and the line just above red is where skin of every complexion clusters. Film "
         "color is gentle, so the 2× zoom spreads it out. It draws; it changes nothing."}
    };
}

// The filmstrip, sessions, large and raw files, round trips.
std::vector<HelpView::Row> libraryRows() {
    // Rows 27 to 32 of the section grid, from one-line entries to texts of several paragraphs;
    // grid() lets each row grow to the height its text needs. The arrows, curly quotes, dashes and
    // multiplication signs are written as themselves, so the source must stay UTF-8. The Camera
    // scans row leans on terms explained just above it, such as Save & Return and Cancel Round
    // Trip, and should stay after Round trips. Tab, which hides the side panels, is described here
    // and has no row in keyRows().
    return {
        {"Filmstrip",
         "Drag its edge to resize. Put it on the left, right, top, or bottom: View ▸ Filmstrip. Ctrl-click / "
         "Shift-click to multi-select. Tab hides the filmstrip and the inspector; point at the edge one left to "
         "bring it back over the picture, and press Tab again to show both."},
        {"Session",
         "Everything (files, detections, edits) is restored when you reopen the app. Files on an unmounted drive "
         "are kept, never dropped. Repairs are kept in a storage cache of limited size. When it fills, the oldest "
         "are dropped and those images ask for Detect again; anything you brushed or healed is never dropped.\n\n"
         "File ▸ Open Recent Session brings back an earlier one. Hold Shift or Alt while launching to skip the "
         "restore; if a session ever fails to load, the next launch asks before loading it again. “Forget These "
         "Sessions” clears the list and the brush edits kept with it. Save Session As… names the current one so it "
         "outlives the recent list; Browse Sessions… shows Saved and Recent side by side with a first-image "
         "thumbnail of each—the corner × removes a recent one, and asks before deleting a saved one."},
        {"16-bit", "Automatic: 16-bit sources are repaired and exported at 16-bit, untouched pixels bit-identical."},
        {"Large scans", "Big flatbed/tintype scans are detected at a normalized scale automatically—no setup needed."},
        {"Round trips",
         "An editor such as Lightroom, Photoshop or Capture One hands images over by writing a hand-off note and "
         "running the command derodedo FILE…; the images open as a round trip and your own session is set aside "
         "until it ends (opening another session or starting a new one meanwhile puts it into File ▸ Open Recent "
         "Session). Files you open yourself—Ctrl+O, drag, your file manager—are never written over; use "
         "Export. Handed-over images are different: only those get Save & Return, which REPLACES the file they "
         "rendered for editing (Ctrl+S).\n\n"
         "With Settings ▸ Auto-clean round trips ON, hand-offs are detected, repaired, and returned automatically; "
         "images the model isn't confident about stay open for review. With several images selected, Save & Return "
         "sends them all; the filmstrip marks the ones that have gone back. Cancel Round Trip closes them without "
         "sending anything back and brings your session back."},
        {"Camera scans (DNG)",
         "A camera's own raw file (ARW, CR3, NEF, and the rest) needs to be converted to a lossless DNG first; "
         "Derodedo opens the DNG. A DNG from a camera scan opens as the positive and is repaired as raw: the "
         "repaired copy is a new DNG beside the original, with only the repaired sensor sites changed, so the raw "
         "stays adjustable and the original is never written.\n\n"
         "A DNG handed over by an editor goes back as a repaired DNG when you choose Save & Return. Nothing is "
         "added to the editor's catalog until then, so Cancel Round Trip, or closing an image without saving, "
         "leaves no copy behind. With Auto-clean round trips on, the same happens without waiting. Handing the "
         "same image over again takes the editor's current render and keeps your brush strokes and examined film; "
         "an image with heals keeps its picture until you choose Reset Image.\n\n"
         "Negatives are inverted and slides are shown as they are; Image ▸ Show Raw as Positive and the Negative "
         "and Positive buttons in the inspector set it by hand for any DNG, and changing it starts the Vade work "
         "over. A DNG you open yourself takes its raw editor's crop and look from the file. A DNG whose raw data "
         "is compressed with JPEG XL opens too, and a repaired copy is written as a lossless DNG. Save asks "
         "whether to write a TIFF or a lossless DNG about 3 to 4 times larger, and Settings ▸ Export remembers the "
         "answer."}
    };
}

// Help, contributing and model updates.
std::vector<HelpView::Row> aboutRows() {
    // The last three rows, 33 to 35, which brings the section grid to 36 rows in all. What is said
    // here about Contribute is a promise to the user, and the opening paragraph in the constructor
    // makes it in brief as well; if what is sent ever changes, both texts must change. The limit
    // of 3,600 pixels applies to the long edge, so a 6000 × 4000 image would go out as 3600 ×
    // 2400. F1 is listed again in keyRows().
    return {
        {"Getting started",
         "Help ▸ Getting Started walks the tools on a sample scan (Open Sample Scan brings it back any time). "
         "Release Notes Online is the changelog; Send Feedback… goes straight to the developer, with the "
         "diagnostic log attached if you check the box—never your scans. F1 opens this help."},
        {"Contributing",
         "Off by default (Settings ▸ Contribute). When on, the dust you brush, an occasional borderline image you "
         "accepted as-is, and your Sensitivity setting are sent—a copy of each of those images, downscaled if it's "
         "over 3,600 pixels on its long edge, never your full library—to train better models. Your scans stay on "
         "this computer unless you turn on Contribute. Help ▸ Privacy Notice… says everything Derodedo sends and "
         "keeps."},
        {"Model updates",
         "“Check for Model Updates” (Help menu) installs only signature-verified models; a tampered or unsigned "
         "one is refused."}
    };
}

}  // namespace

// Joins the eight parts into the one list that the section grid shows, in reading order. The list
// is built on the first call and lives until the program ends, so the returned reference stays
// good and later calls do no work.
const std::vector<HelpView::Row>& HelpView::sections() {
    // The lambda is called on the spot, which lets the list be filled by a loop and still be
    // const. C++ runs the initialiser of a local static once, even when two threads arrive
    // together.
    static const std::vector<Row> rows = [] {
        std::vector<Row> all;
        // The order in these braces is the order on the page. A new part must be added here to be
        // seen; writing its function is not enough. The vectors live in a temporary list that
        // lasts for the whole loop, and part is a copy of each in turn.
        for (auto part : {basicRows(), toolRows(), viewRows(), wholeRollRows(), hotFolderRows(), toneRows(),
                          libraryRows(), aboutRows()})
            all.insert(all.end(), part.begin(), part.end());
        return all;
    }();
    return rows;
}

// Written as the menus and the key handler bind them (the shell's tests hold
// each row against the binding).
const std::vector<HelpView::Row>& HelpView::keyRows() {
    // Each row pairs a key label with what it does, and grid() shows the label letter for letter
    // in a fixed-width font. The double space in "[  ]" therefore stands for the gap between two
    // keys, and "P or \\" prints a single backslash. The list's order is the display order. The
    // longest labels, such as "Ctrl+Shift+V / Ctrl+Shift+E" at 27 characters, set the width of the
    // whole first column, so a longer one would narrow every description beside it.
    static const std::vector<Row> rows = {
        {"H / V", "Hand—drag to pan (hold Space for momentary)"},
        {"Z", "Zoom—click in, Alt-click out, drag to scrub (hold Z for momentary)"},
        {"B / E", "Brush / Eraser—paint dust in or out; a brush stroke heals as you lift the pen"},
        {"J", "Heal—runs the model at full resolution on the area you stroked; marks only what it agrees is dust"},
        {"L",
         "Dedu Rariv—lasso an area; every mark inside it is found and repaired at once. A single click is a dab the "
         "size of the brush"},
        {"K", "Scratch—draw along a fine scratch or scanner line to level it out; follows the scratch past the stroke"},
        {"S", "Clone—Ctrl-click (or Alt-click) to pick the film to copy from, then paint"},
        {"C / A",
         "Crop / Straighten—drag a line along anything that should be level, or drag outside a corner; applied on "
         "export only"},
        {"[  ]", "Brush size"},
        {"Shift+[  Shift+]", "Softer / harder brush"},
        {"Ctrl+Alt drag", "Size the brush (left and right) and set its hardness (up and down) without painting"},
        {"Caps Lock", "An exact crosshair in place of the brush ring while it is on"},
        {"Shift-click", "A straight line from where the last stroke ended (Brush, Heal, Erase, Re-heal)"},
        {"Shift drag", "Keep the stroke level or plumb"},
        {"X", "Swap Brush and Erase"},
        {"Alt with Brush", "Erase while held; let go to return to the Brush"},
        {"Hold a tool key", "Use that tool, then let go to return to the one before (B, E, J, L, K, S, and Z)"},
        {"Esc (Dedu Rariv)", "While drawing a loop: throw it away"},
        {"-  =", "After a Heal stroke: tighten / loosen what it grabbed—instant, no re-detect"},
        {"Ctrl+Z / Ctrl+Shift+Z", "Undo / redo brush strokes"},
        {"O", "Toggle the mask overlay"},
        {"Shift+O", "Cycle overlay color (Auto · Red · Cyan · Green · White)—Auto flips to cyan on red-heavy images"},
        {"P or \\", "Preview Repair (before/after); hold the Before chip for a momentary look"},
        {"Shift+P", "Preview the Tone adjustments on / off"},
        {"I",
         "Pick Neutral—drag over something that should be gray; Warmth and Tint are set to make it neutral. I again "
         "or Esc cancels"},
        {"Ctrl+Shift+V / Ctrl+Shift+E", "Visualize Spots / Examined-Area Overlay"},
        {"← → / ↑ ↓", "Previous / next image (wraps around at the ends)"},
        {"Shift + arrows", "Extend the filmstrip selection"},
        {"Alt + arrows", "Step through the selected images only"},
        {"Ctrl+0 / Ctrl+1", "Zoom to fit / actual size"},
        {"Ctrl++ / Ctrl+-", "Zoom in / out"},
        {"Ctrl+[ / Ctrl+]", "Rotate view left / right (display only—never alters the file)"},
        {"Ctrl+Shift+[ / Ctrl+Shift+]", "Rotate selection—or the whole roll when nothing's multi-selected"},
        {"Shift+F2", "Rotate ALL counter-clockwise (Fuji Frontier says hello)"},
        {"Ctrl+D / Ctrl+R", "Detect dust / apply repair"},
        {"Ctrl+Alt+D", "Detect Everywhere—marks film you have already examined too"},
        {"Ctrl+.", "Stop a Detect or Repair in progress"},
        {"Ctrl+Shift+R", "Revert repair—mask and edits kept, Ctrl+R recomputes"},
        {"Ctrl+A / Ctrl+Backspace", "Select all / remove from list"},
        {"Ctrl+F", "Filter the filmstrip by filename—Return keeps the filter, Esc clears it"},
        {"Ctrl+O / Ctrl+E", "Open / export repaired"},
        {"Ctrl+N", "New session—clears the filmstrip; the old one stays under Open Recent Session"},
        {"F1", "This help"},
        {"Ctrl+Shift+S", "Save Session As…"},
        {"Ctrl+S", "Save & Return—sends a Lightroom or Photoshop hand-off back"},
        {"Ctrl+Alt+C / Ctrl+Alt+V", "Copy / paste tone settings"},
        {"Alt+S", "Sync settings onto the other images"},
    };
    return rows;
}

namespace {

// A short name for ui::styledText with wrap placed last. The caller always says whether to wrap,
// because the two columns of grid() depend on it: headings stay on one line and descriptions
// break.
QLabel* label(const QString& text, TextStyle style, TextTone tone, QWidget* parent, bool wrap) {
    return ui::styledText(text, style, tone, parent, wrap);
}

// Changes the weight of a copy and returns it, keeping family and size. The font of the widget it
// came from is untouched until the caller hands the result back through setFont.
QFont weighted(QFont font, QFont::Weight weight) {
    font.setWeight(weight);
    return font;
}

// Two columns: the first right-aligned against the second and as wide as
// its widest cell, the second taking the rest and wrapping to its full
// height; the cells of a row align at their tops.
QGridLayout* grid(const std::vector<HelpView::Row>& rows, bool keys, QWidget* parent) {
    // Made without a parent, so it belongs to no one until the caller adds it to a layout, as the
    // constructor does for both grids. That is also why the labels are given their parent
    // explicitly instead of waiting to get one from the layout.
    auto* g = new QGridLayout;
    g->setContentsMargins(0, 0, 0, 0);
    // Eighteen pixels keep the right-aligned headings clear of the text; six between rows is
    // enough because each row begins with its own heading.
    g->setHorizontalSpacing(18);
    g->setVerticalSpacing(6);
    // Only the second column has a stretch factor, so the width left over goes to the descriptions
    // and the first column stays at its natural width.
    g->setColumnStretch(1, 1);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The system's fixed-width font comes with a size of its own; it is set to the callout size so
    // that the keys match the descriptions beside them.
    mono.setPixelSize(textSize(TextStyle::callout));
    mono = weighted(mono, QFont::Medium);
    int r = 0;
    for (const auto& row : rows) {
        // Keys are shown as they are in every language.
        QLabel* first = keys ? label(QString::fromUtf8(row.first), TextStyle::callout, TextTone::body, parent, false)
                             : label(ui::fixedText(row.first), TextStyle::callout, TextTone::body, parent, false);
        // Keys swap the label's font for the fixed-width one. Section headings keep the font their
        // style gave them and only become heavier, which is why the label's own font is read back
        // here.
        first->setFont(keys ? mono : weighted(first->font(), QFont::Medium));
        // Wrapping must be on for this column: the dialog's width is fixed, and an unwrapped
        // paragraph would run far past its edge.
        QLabel* second = label(ui::fixedText(row.text), TextStyle::callout, TextTone::dim, parent, true);
        // Right alignment sets short and long labels against the same line beside the text, and
        // top alignment keeps a heading next to the first line of a tall cell.
        g->addWidget(first, r, 0, Qt::AlignRight | Qt::AlignTop);
        // With no horizontal flag the label fills the width of its cell, which gives the wrapping
        // its full line length; adding AlignLeft would shrink it to its size hint.
        g->addWidget(second, r, 1, Qt::AlignTop);
        ++r;
    }
    return g;
}

}  // namespace

// Builds the whole window in one pass: a header that stays put, a divider, and a scrolling body
// with the introduction, the section grid and the key grid. Widgets in the header take the dialog
// as parent, those in the body take content, so the latter move together when the body scrolls.
// done_, sectionGrid_, keyGrid_ and body_ are kept as members; the rest is reached only through
// Qt's parent tree.
HelpView::HelpView(QWidget* parent) : QDialog(parent) {
    setObjectName("HelpView");
    setWindowTitle(ui::fixedText("Derodedo Help"));
    // The size is fixed, so longer help text never enlarges the window; it only gives the body
    // more to scroll.
    setFixedSize(740, 670);
    derodedoChrome(this);
    auto* column = new QVBoxLayout(this);
    // Without margins here the divider and the scrolling body reach the window's edges; the header
    // brings its own inset of 20 px at the sides and 14 px above and below.
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(20, 14, 20, 14);
    QLabel* title = label(ui::fixedText("Derodedo"), TextStyle::title2, TextTone::body, this, false);
    // QFont is a value, so the heavier copy has to be set back on the label to have an effect.
    title->setFont(weighted(title->font(), QFont::DemiBold));
    header->addWidget(title, 0, Qt::AlignVCenter);
    // The stretch takes up the free width between the two, keeping the title at the left and the
    // button at the right.
    header->addStretch(1);
    done_ = new QPushButton(ui::fixedText("Done"), this);
    // As the default button it answers Return, and QDialog itself closes the window on Esc.
    done_->setDefault(true);
    connect(done_, &QPushButton::clicked, this, &QDialog::accept);
    header->addWidget(done_, 0, Qt::AlignVCenter);
    // Adding the header hands its ownership to the dialog's layout, which had no claim on it until
    // now.
    column->addLayout(header);
    column->addWidget(ui::divider(this));

    // Starts without a parent, since it is passed to ui::scrollingColumn once filled. Whatever
    // should scroll must be a child of content and sit in items; a label parented to the dialog
    // would not belong to the scrolled page.
    auto* content = new QWidget;
    auto* items = new QVBoxLayout(content);
    items->setContentsMargins(0, 0, 0, 0);
    // This gap parts neighbouring entries of the page, dividers and grids included; the rows
    // inside a grid keep the closer spacing that grid() sets.
    items->setSpacing(14);
    // Wrapping is on, as for the paragraph after it, because both are far longer than the page is
    // wide. This text repeats the promise about Contribute from aboutRows() and has to agree with
    // it.
    items->addWidget(label(ui::fixedText("Detects dust, scratches, and fibers on film scans with an on-device model, "
                                         "then repairs them—grain-aware fills for dust spots, AI inpainting for "
                                         "scratches where an inpainting model is installed. Your scans stay on this "
                                         "computer unless you turn on Contribute."),
                           TextStyle::body, TextTone::dim, content, true));
    items->addWidget(label(ui::fixedText("People who clean their scans with Derodedo, and the person who makes it, "
                                         "meet on a community chat server for questions, reports of faults and "
                                         "before-and-after pictures. Help ▸ Derodedo Community (Discord)… takes you "
                                         "there."),
                           TextStyle::body, TextTone::dim, content, true));
    items->addWidget(ui::divider(content));
    // false selects heading style: the first column goes through ui::fixedText and keeps the
    // interface font. The labels are children of content from the start, and adding the layout on
    // the next line puts them in place.
    sectionGrid_ = grid(sections(), false, content);
    items->addLayout(sectionGrid_);
    items->addWidget(ui::divider(content));
    QLabel* keysHeading = label(ui::fixedText("KEYS"), TextStyle::caption2, TextTone::dim, content, false);
    QFont spaced = weighted(keysHeading->font(), QFont::DemiBold);
    // AbsoluteSpacing adds 0.8 px between letters. The other spacing type reads its number as a
    // percentage, so 0.8 there would all but collapse the word.
    spaced.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    keysHeading->setFont(spaced);
    items->addWidget(keysHeading);
    // true selects key style, which shows the first column in the fixed-width font and leaves it
    // out of ui::fixedText. The two grids are separate layouts, so their first columns take their
    // widths independently and need not line up with each other.
    keyGrid_ = grid(keyRows(), true, content);
    items->addLayout(keyGrid_);
    // Called after the page has been filled, so the scroller receives it complete.
    body_ = ui::scrollingColumn(content, 20, this);
    // The stretch factor gives the body the height that the header and divider leave of the 670
    // px.
    column->addWidget(body_, 1);
    // Puts the keyboard on Done from the start, so Space or Return closes the window without a
    // click. It is set last, once the other widgets exist.
    done_->setFocus();
}

// Ties HelpView::flag to a function that makes the dialog. Nothing is built here, so calling it
// costs little; it has to run before the presenter is asked for this sheet.
void registerHelpSheet() {
    // The application state is accepted but left unnamed because the help page shows the same text
    // whatever is open.
    ui::SheetPresenter::registerSheet(HelpView::flag, [](const std::shared_ptr<AppState>&, QWidget* window) {
        // Each call makes a fresh dialog with the window as its Qt parent, so it is deleted with
        // that window at the latest. The help text is not rebuilt, as sections() and keyRows()
        // keep theirs.
        return new HelpView(window);
    });
}

}  // namespace derodedo::shell
