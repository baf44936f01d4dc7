"""Writes a run's report, TRAINING-run.md in the run's output folder, from
its figures. resources/models/TRAINING.md, the report of what ships, is
written from such a report by hand when a model of the run ships, so a run
never overwrites it."""

import os
import posixpath
from collections import Counter
from typing import Dict, List

from . import fullsize
from .measure import VAL_CATEGORIES
from .sources import game_textures, ufoai_textures
from .constants import GAME_HOLDOUT, GAME_MIN_SIDE, GAME_TEXTURES
from .constants import (TEXTURE_PACKAGES, TEXTURE_PATCH_SHARE, TEXTURE_PHOTO_SHARE, TEXTURE_PHOTOS,
                        TEXTURE_VAL_PHOTOS, CAL_EXTENT, CATEGORIES, CLOUD_SHARE, CLOUD_VAL_PHOTOS, DEFAULT_THRESHOLD, FAINT,
                        HARD_CLEAR, HARD_SHARE, HARD_WEIGHT, LABEL_CONTRAST, PHOTO_SIDE, PHOTO_ZOOM, SETTLE_HARD_WEIGHT,
                        SETTLE_MIX, SPECK_SHARE, TRAIN_MIX, TUNE_GREY_SHARE, TUNE_LINE_SHARE, TUNE_LR, TUNE_MIX,
                        TUNE_OBJECT_WEIGHT, UFOAI_HOLDOUT, TRAIN_PHOTOS, VAL_PHOTOS, VERIFIER_CAL_KEEP,
                        VERIFIER_KEEP, VERIFIER_WORTH, VISIBLE_MIN, WALLPAPER_PACKAGES, WALLPAPER_PHOTOS)


def shares(mix) -> str:
    """The percentages of a cumulative picture mix."""
    bounds = (0.0,) + tuple(mix) + (1.0,)
    return " / ".join(f"{(b - a) * 100:.0f}" for a, b in zip(bounds, bounds[1:]))


def fmt_eval(name: str, e: Dict) -> str:
    return (f"| {name} | {e['recall']:.3f} | {e['precision']:.3f} | {e['pixel_f1']:.3f} | "
            f"{e['false_marks_per_mp']:.2f} | {e['objects']} | {e['marks']} |")


ROWS = (("", "new"), ("_shipped", "shipped before"), ("_baseline", "median difference"))


def eval_table(rep, kind: str) -> List[str]:
    out = ["| category | detector | recall | precision | pixel F1 | false marks/MP | objects | marks |",
           "|---|---|---|---|---|---|---|---|"]
    for cat in VAL_CATEGORIES:
        for suffix, label in ROWS:
            key = f"{kind}_{cat}{suffix}"
            if key in rep:
                out.append(fmt_eval(f"{cat} | {label}", rep[key]))
    return out + [""]


GOAL = {"recall": 0.9, "precision": 0.9, "false_marks_per_mp": 0.5}


def beats(new: Dict, old: Dict) -> bool:
    """Fewer false marks per megapixel at equal or better recall."""
    return new["false_marks_per_mp"] < old["false_marks_per_mp"] and new["recall"] >= old["recall"]


def targets(rep) -> List[str]:
    out = []
    for name, kind in (("Film detector", "film"), ("Digital detector", "digital")):
        for cat in VAL_CATEGORIES:
            e = rep[f"{kind}_{cat}"]
            miss = [f"{what} {e[key]:.3f} (goal {'<=' if key == 'false_marks_per_mp' else '>='} {goal})"
                    for what, key, goal in (("recall", "recall", 0.9), ("precision", "precision", 0.9),
                                            ("false marks/MP", "false_marks_per_mp", 0.5))
                    if (e[key] > goal if key == "false_marks_per_mp" else e[key] < goal)]
            old = rep.get(f"{kind}_{cat}_shipped")
            against = ""
            if old:
                against = (" Beats the detector shipped before (fewer false marks/MP at equal or better recall)."
                           if beats(e, old) else " Does not beat the detector shipped before (fewer false "
                           "marks/MP at equal or better recall).")
            out.append(f"- {name}, {cat}: " + ("meets every goal." if not miss else "short of " + "; ".join(miss)
                                                 + ".") + against)
    t = rep.get("film_textures")
    if t:
        ok = t["false_marks_per_mp"] <= 3 and t["recall"] >= 0.85
        out.append(f"- Film detector on textures: {t['false_marks_per_mp']:.2f} false marks/MP at recall "
                   f"{t['recall']:.3f} (bar: <= 3 at recall >= 0.85): " + ("met." if ok else "not met."))
    v = rep["verifier_val"]
    met = v["detail_vetoed"] >= 0.8 and v["damage_kept"] >= 0.97
    figures = f"vetoes {v['detail_vetoed'] * 100:.1f} % of detail, keeps {v['damage_kept'] * 100:.1f} % of damage"
    if met:
        verdict = "meets both targets and ships as `Verifier.pt`."
    elif rep["verifier_ships"]:
        verdict = (f"short of its detail target ({figures}); it ships as `Verifier.pt` because it keeps at least "
                   f"{VERIFIER_KEEP * 100:.0f} % of damage and spares at least {VERIFIER_WORTH * 100:.0f} % of "
                   "detail.")
    else:
        verdict = (f"short of its targets ({figures}), so it does not ship: it is left as `Verifier.rejected.pt` "
                   "beside this report only when the script runs, and without a `Verifier.pt` the second look "
                   "does not run.")
    out.append("- Second look: " + verdict)
    return out


def ufoai_line() -> str:
    train, held = ufoai_textures()
    by: Dict[str, List[str]] = {}
    for name, licence in train + held:
        by.setdefault(licence, []).append(os.path.splitext(os.path.basename(name))[0])
    return ("- Photographed material textures of Debian's ufoai-textures (grass, dirt, rock, sand, wood, bark, "
            "brick, concrete, carpet, roofs and streets of the game UFO: Alien Invasion; its colour pictures of "
            "256 px or more, without the normal, specular and glow maps; read from the game's archive at "
            f"training time): {len(train)} for fine-tuning and the second look, every {UFOAI_HOLDOUT}th "
            f"({len(held)}) held out for the texture category of the validation. Licences by file as the "
            "package's copyright file states them, with their holders there: "
            + "; ".join(f"{lic} ({len(names)}): {', '.join(sorted(names))}" for lic, names in
                        sorted(by.items(), key=lambda kv: -len(kv[1]))) + ".")


def game_line() -> str:
    train, held = game_textures()
    parts = []
    for package, spec in GAME_TEXTURES.items():
        folders = Counter(posixpath.basename(posixpath.dirname(n)) for p, n, _ in train + held if p == package)
        parts.append(f"{package}, {spec['licence']}: {sum(p == package for p, _, _ in train)} for training and "
                     f"{sum(p == package for p, _, _ in held)} held out, from "
                     + ", ".join(f"{f} ({c})" for f, c in sorted(folders.items())))
    return ("- Photographed material textures of Debian's " + " and ".join(GAME_TEXTURES) + " (wood, stone, "
            "brick, concrete, plaster, rust, metal plate, tiles, sand, dirt, grass, rock, roofs and wallpaper of "
            "the games Nexuiz and OpenArena; the colour pictures of "
            f"{GAME_MIN_SIDE} px or more among those each folder's list names, without maps, transparent or "
            "mostly flat pictures and copies of one another or of the textures above; read from the games' "
            "archives at training time), for fine-tuning and the second look. Kin (copies, tints, pictures "
            "sharing a source photo, there or among the textures above) stay on one side of the split, and "
            f"whole groups of kin, about one picture in {GAME_HOLDOUT}, are held out for the texture category "
            "of the validation. Licences as the packages' copyright files state them, with their holders "
            "there: " + "; ".join(parts) + ".")


def road_section(rep) -> List[str]:
    road = rep.get("road")
    if not road:
        return []
    out = ["## Validation as the product runs", "",
           f"{road['pairs']} damaged pictures of {road['side']} x {road['side']} px per category, each with its "
           "clean twin (the same picture, grain and scanner noise without the damage), made as the split above "
           "from seeds of their own, sent whole through the application's detection road "
           "(`build/bench/detector_marks`: the tiles with their overlaps, the frame border and its carry, the "
           "second look shipped now, the default sensitivity 0.5). Recall and precision as above on the damaged "
           "pictures, false marks per megapixel on the twins; the recall of specks 4-19 px across in brackets. "
           "The new film detector at raw thresholds (folded into its bias as the export does), the detector "
           "shipped before it as it ships:", ""]
    out += fullsize.curve_table(road["curve"]) + [""]
    rows = {"shipped before": road["shipped"]}
    if road["chosen"] is not None:
        rows[f"new @ {road['chosen']} (ships)"] = {c: road["curve"][c][road["chosen"]] for c in road["curve"]}
    out += fullsize.table(rows) + [""]
    out.append(f"Operating point: raw {road['chosen']}, the lowest threshold at which the new detector finds at "
               "least as much as the shipped one in every category and marks fewer clean twins."
               if road["chosen"] is not None else
               "No threshold beats the shipped detector in every category; the operating point is the "
               "calibration's.")
    out.append("")
    return out


def write_report(args, sch, rep) -> None:
    film_f1s = ", ".join(f"{d['calibration_f1']:.3f}" for d in rep.get("film_seeds", []))
    lines = [
        "# Training report",
        "",
        f"Made by `tools/train_models.py --schedule {rep['schedule']}` ({rep['threads']} torch threads and "
        f"{rep['workers']} picture-making processes, {rep['total_minutes']:.0f} minutes in all). The script makes "
        "every picture on the fly from a fixed seed; CI never trains.",
        "",
        "## Data",
        "",
        "- Damage: the film damage sprites of the FilmDamageSimulator data set (MIT licence; Ivanova, "
        "Williamson and Henderson, Computer Graphics Forum 42(2), 2023), read at training time from "
        "`--damage`, never copied here: up to "
        f"{sch['sprites']} sprites per category ({', '.join(CATEGORIES)}), every fifth of them kept for "
        "validation. Composited dark (positives, slides) or bright (negatives), sometimes tinted, at "
        "opacity 0.15-1, blur 0-1.4 px, any rotation, mirrored, scaled 10-420 px, over the grain.",
        f"- Ground truth: a pixel is damage where the damage moved it by more than {LABEL_CONTRAST * 255:.0f} "
        "levels and more than one grain deviation. A damage object that nowhere rises "
        f"{VISIBLE_MIN * 255:.0f} levels above 2.5 grain deviations cannot be told from the grain and is not "
        f"asked for; it and the faint rims (moved by {FAINT * 255:.0f} levels or more but not labelled) of the "
        "others form an ignore map, where training looks at neither answer and measurement counts neither a "
        "found object nor a false mark.",
        "- Training photos (Debian python3-skimage sample data, licences as its data module states, or where "
        "it states none the package's copyright file): "
        + "; ".join(f"{k}: {v}" for k, v in TRAIN_PHOTOS.items()) + ". "
        f"Photographs of Debian's {', '.join(WALLPAPER_PACKAGES)} (installed for training only; "
        f"reduced to a short side of {PHOTO_SIDE} px), licence and authors as their packages state: "
        + "; ".join(f"{os.path.basename(k)}: {v}" for k, v in WALLPAPER_PHOTOS.items()) + ".",
        "- Photographed textures (Debian's " + ", ".join(TEXTURE_PACKAGES) + "; papers, canvas, cork, and "
        "the photographic patterns: small tiles, repeated to fill a crop), licence and authors as their "
        "packages state: " + "; ".join(f"{os.path.basename(k)}: {v}" for k, v in TEXTURE_PHOTOS.items()) + ". "
        "Debian's gnome-backgrounds and ukui-wallpapers are set aside for measuring the shipped models "
        "apart from this script: neither training nor this report's validation uses them.",
        ufoai_line(),
        game_line(),
        "- Validation photos and textures (never trained on): " + "; ".join(f"{k}: {v}" for k, v in
                                                                            VAL_PHOTOS.items())
        + "; for white clouds on a blue sky, "
        + "; ".join(f"{os.path.basename(k)}: {v}" for k, v in CLOUD_VAL_PHOTOS.items()) + "; photographed "
        "textures: " + "; ".join(f"{os.path.basename(k)}: {v}" for k, v in TEXTURE_VAL_PHOTOS.items()) + ".",
        "- Procedural pictures: gradients and skies, soft blobs and edges, fractal textures and woven or "
        "printed patterns (features six pixels or more across), scenes of solid straight-edged shapes "
        "(rectangles up to tall towers at least 20 px wide, polygons of 40 px or more; no needles or "
        "slivers, which would be scratches drawn as picture), frame edges with clear or black "
        "rebates, negatives (inverted), soft and sharp versions; heaped clouds (fractal noise cut soft, lit "
        f"tops and grey bellies) over a sky in place of {CLOUD_SHARE:.0%} of the training photos; training "
        "photos seen at "
        f"{PHOTO_ZOOM[0]}-{PHOTO_ZOOM[1]:.0f} times their pixels (log-uniform), also transposed and with "
        "their colours swapped. Texture families drawn by hand, their elements down to a pixel or two "
        "across and each at many scales and contrasts: woven cloth (plain, twill and basket weaves, 2.5-24 px "
        "threads), sequins and dot arrays (square and hexagonal lattices of 2.5-32 px, sequins catching the "
        "light), wood grain (rings 2-30 px apart, knots, fibres), sand (grains of a pixel or more, ripples "
        "and dunes) and gravel, foliage (heaped leaves with midribs, 4-40 px), brick and tiles (mortar lines "
        "under a pixel to four wide), printed halftone (one or three inks, screens 2-10 px) and text "
        "(letters 5-48 px high), fine parallel and swirling lines (engraving, guilloche, contour lines, "
        "2.5-14 px apart); with the photographed textures they make "
        f"{(TRAIN_MIX[4] - TRAIN_MIX[3]):.0%} of the training pictures ({TEXTURE_PHOTO_SHARE:.0%} of them "
        f"photographed, {TEXTURE_PATCH_SHARE:.0%} laid into part of a photo or sky under a soft edge). Film grain of "
        "0.4-2 px and 1.5-13 levels in the mid tones, colour and mono, with grain clumps of two to four "
        "times its strength (the digital twin: none, only faint sensor noise); hard negatives drawn into the "
        "picture under the grain: stars, "
        "catchlights and glints; text, grass and hair of subjects come from the photos.",
        "",
        "## Training",
        "",
        f"- Film detector (`DustDetector.pt`): U-Net of {rep.get('parameters', 0) / 1e6:.2f} M parameters "
        "(space to depth by 4, levels at 1/4 to 1/64 of the resolution with dilated blocks, the coarse levels "
        f"added back), whose answer at a pixel can move with any input pixel {rep.get('receptive_field', 0)} px "
        "around it (measured through the gradient on a 2048 px picture), "
        f"{rep['film_train']['iterations']} steps of "
        f"{rep['film_train']['batch']} crops of {rep['film_train']['size']} px, "
        f"{rep['film_train']['seconds'] / 60:.1f} min, AdamW with a cosine schedule "
        + ("over the steps (a budget of steps, not minutes, so a faster machine trains the same net, not a "
           "longer-trained one)" if sch.get("steps") else "over the minutes")
        + ", BCE + Dice outside the ignore map; then settled for "
        + (f"{rep['film_settle_train']['iterations']} steps ({rep['film_settle_train']['seconds'] / 60:.1f} min, "
           "learning rate a third) on a mix with more flat grainy skies and smooth shapes (photos, skies, "
           f"smooth shapes, soft textures, texture families, scenes: {shares(SETTLE_MIX)} %; training proper: {shares(TRAIN_MIX)} %), "
           "since the textures and scenes alone had left it marking the grain of plain skies. Settling also "
           f"weighs ({getattr(args, 'settle_hard_weight', SETTLE_HARD_WEIGHT)}) the loss of each crop's {HARD_SHARE * 100:.2f} % surest false alarms "
           f"{HARD_CLEAR} px or more away from any damage (grain blips, stars, edges), and adds crisp round "
           f"specks of 1.5-8 px radius (two to six) and up to two crisp lines on the pixel grid (1-3 px wide, "
           f"straight or bent like a hair) to {SPECK_SHARE * 100:.0f} % of the damaged pictures so that small "
           "round damage and scratches along the film are not unlearned with them."
           if "film_settle_train" in rep else "no steps."),
        (f"- Then fine-tuned for {rep['film_tune_train']['iterations']} steps "
         f"({rep['film_tune_train']['seconds'] / 60:.1f} min, learning rate {TUNE_LR:g}) on the faults seen in "
         "use: thin lines of the picture (lit filaments and wires, specular highlights along rims, grass "
         f"blades rising against the sky) drawn under the grain into {TUNE_LINE_SHARE:.0%} of the pictures as "
         f"negatives, {TUNE_GREY_SHARE:.0%} of the damage laid in a mid grey, the specks and lines of settling, "
         f"more texture (photos, skies, smooth shapes, soft textures, texture families, scenes: "
         f"{shares(TUNE_MIX)} %) with the material textures of ufoai-textures, nexuiz-textures and "
         "openarena-081-textures, and an object term (weight "
         f"{TUNE_OBJECT_WEIGHT}: each damage object's mean loss, averaged over the objects) so that a small "
         "isolated speck counts as much as a long hair."
         if "film_tune_train" in rep else ""),
        (f"- The main stage was trained from {sch['film_seeds']} seeds of its own; the one with the best "
         "calibration F1 (on the pictures of the operating point below, before settling) went on (seed "
         f"{rep.get('film_seed', 1)}: {film_f1s})."
         if sch["film_seeds"] > 1 else
         f"- The main stage was trained from one seed (calibration F1 {film_f1s}, on the pictures of the "
         "operating point below, before settling)."),
        "- Digital twin (`DustDetectorDigital.pt`): fine-tune of the film model (before settling) on grainless "
        f"pictures, with the surest false alarms (weighted {HARD_WEIGHT}) and the specks and lines of settling, "
        f"{rep['digital_train']['iterations']} steps, {rep['digital_train']['seconds'] / 60:.1f} min.",
        "- Both detectors answer with the mean of the net's logits for the tile and for the tile mirrored about "
        "its diagonal: grain, compression blocks and fine picture detail fool the two views at different pixels, "
        "real damage neither. It doubles the work of a tile; calibration and every figure below use it.",
        f"- Operating point: each detector's threshold is chosen on {sch['cal'][0]} damaged and {sch['cal'][1]} "
        "clean 512 px pictures made from the training photos and sprites with seeds of their own (best object "
        f"F1 over damage of every size from {CAL_EXTENT} px across, since most dust is smaller than the 20 px of "
        "the targets), and moved onto the application's 0.5 by a bias inside the "
        f"model: film {rep['film_cal']['threshold']}, digital {rep['digital_cal']['threshold']}."
        + (" The film detector's was chosen instead on whole pictures run through the application's road (see "
           "Validation as the product runs)." if rep["film_cal"].get("given") else ""),
        f"- Second look (`Verifier.pt`): {rep.get('verifier_train', {}).get('iterations', 0)} steps of 32 crops, "
        f"{rep.get('verifier_train', {}).get('seconds', 0) / 60:.1f} min, on {sch['harvest'][0]} training "
        "pictures of 512 px: the large candidates (>= 300 px) of the shipped film detector above 0.5, 0.2 "
        "and 0.1 (a candidate mostly on real damage is labelled keep (0), one mostly off it veto (1)), the "
        "large damage objects themselves (keep) and the large marks of the median-difference filter away from "
        "damage (veto); each crop turned, mirrored, its colours swapped, sometimes inverted, its tone and "
        "saturation varied. The net looks only in and just around the candidate (features of short reach "
        "pooled inside the grown mask and on its rim). Its veto level is set so that "
        f"{VERIFIER_CAL_KEEP * 100:g} % of the detector's damage candidates on "
        f"{sch['harvest'][1]} other training pictures stay below 0.7. Of {sch['verifier_seeds']} nets "
        "trained so from seeds of their own, the one that vetoes most of those pictures' detail candidates at "
        f"its level ships (seed {rep.get('verifier_seed', 1)}: "
        + ", ".join(f"{d['calibration_detail_vetoed'] * 100:.1f} %" for d in rep.get("verifier_seeds", []))
        + ").",
        "",
        "## Validation",
        "",
        f"1024 x 1024 pictures of four categories, {rep['val']['damaged']} damaged and {rep['val']['clean']} "
        "clean of each per detector, from sprites and seeds never trained on: plain photos (the validation "
        "photos), skies and clouds (drawn skies, some with heaped clouds, and the held-out photo of clouds), "
        "textures (the texture families drawn from seeds of their own, and the held-out photographed "
        "textures) and negatives (pictures of the three kinds in turn, inverted, with bright damage). The "
        "split draws no stars, frame edges or scenes. Objects are 8-connected ground-truth regions whose "
        "longer side is 20 px or more; an object is found when its centroid (or its own pixel nearest to it) "
        f"falls in a mark at the application's threshold {DEFAULT_THRESHOLD}; a mark is true when its "
        "centroid falls in damage (grown by 2 px); precision counts the marks whose longer side or pixel count "
        "is 20 or more. False marks per megapixel: every mark, of any size, on the clean pictures. Beside each "
        "new detector: the detector shipped before this run (as the application runs it) and the classic "
        "median-difference detector (luma more than 24 levels from its 7 x 7 median), on the same pictures. "
        "Goals: recall >= 0.90, precision >= 0.90, <= 0.5 false marks/MP.",
        "",
        "Film detectors (grainy pictures):",
        "",
    ] + eval_table(rep, "film") + [
        "Digital detectors (grainless pictures):",
        "",
    ] + eval_table(rep, "digital")
    lines += road_section(rep)
    v = rep["verifier_val"]
    lines += [
        f"Second look on held-out candidates (the shipped film detector's marks of 300 px or more on "
        f"{sch['harvest'][2]} pictures of the validation photos and sprites): {v['detail']} picture-detail and "
        f"{v['damage']} damage candidates; vetoed {v['detail_vetoed'] * 100:.1f} % of picture detail (target "
        f">= 80 %), kept {v['damage_kept'] * 100:.1f} % of real damage (target >= 97 %) at the threshold 0.7.",
        "",
        "## Against the targets",
        "",
    ] + targets(rep) + [""]
    with open(os.path.join(args.out, "TRAINING-run.md"), "w") as f:
        f.write("\n".join(lines))
