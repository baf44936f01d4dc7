"""The command line: loads the photos and sprites, trains, settles and
calibrates each stage, measures the detectors and the second look, exports
the models and writes the report."""

import argparse
import hashlib
import json
import math
import os
import time
from typing import Dict, Tuple

import torch
from torch import nn

from . import __doc__ as ABOUT
from . import fullsize, scratch
from .candidates import cached_harvest, harvest_candidates
from .compose import Composer
from .constants import (BUSY_TRAIN_PHOTOS, DEFAULT_THRESHOLD, HARD_WEIGHT, REPO, ROAD_THRESHOLDS, SETTLE_HARD_WEIGHT,
                        SETTLE_MIX, TILE, TRAIN_MIX, TUNE_GREY_SHARE, TUNE_LINE_SHARE, TUNE_LR, TUNE_MIX,
                        TUNE_OBJECT_WEIGHT)
from .feed import BatchFeed
from .mining import Miner, drawn_picture
from .loops import (SCHEDULES, Checkpoint, Paused, ask_pause_on_signals, encoder_drawing, MAIN_CASE_DRAWING, film_drawing, pick_best,
                    train_detector, train_second_look)
from .measure import (VAL_CATEGORIES, busiest, calibrate, drawable_categories, evaluate, make_category_val,
                      median_baseline, predict, scripted_predict, verifier_scores, verifier_ships, veto_figures)
from .encoder_net import EncoderDustNet
from .nets import DetectorExport, DustNet, DustNetMean, detector_from_state, export, receptive_field, write_verifier
from .report import write_report
from .photos import PHOTOS_DIR
from .sources import file_digest, load_sources, missing_sources

CHECKPOINTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "checkpoints")


def main() -> int:
    try:
        return run()
    except Paused as p:
        print(f"{p}: run the script again with the same schedule and seed to go on", flush=True)
        return 3


def batch_by_crop(text: str) -> Tuple[int, int]:
    """BATCHxCROP, e.g. 3x768, as (batch, crop)."""
    try:
        batch, crop = (int(v) for v in text.lower().split("x"))
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not BATCHxCROP (e.g. 3x768)") from None
    if batch < 1 or crop < 64:
        raise argparse.ArgumentTypeError(f"{text!r}: at least one crop a step, of 64 px or more")
    return batch, crop


def run() -> int:
    ap = argparse.ArgumentParser(description=ABOUT, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--damage", default=os.path.join(REPO, "..", "shared", "data", "film-damage-sprites"),
                    help="folder of the film damage sprites")
    ap.add_argument("--schedule", choices=sorted(SCHEDULES), default="full")
    ap.add_argument("--photos", default=PHOTOS_DIR, help="folder of the ordinary photographs and their MANIFEST.tsv "
                                                          "(read by the scan schedules)")
    ap.add_argument("--pretrained", default=os.path.join(REPO, "..", "shared", "data", "pretrained",
                                                        "mobilenet_v2_imagenet.pth"),
                    help="torchvision's ImageNet-trained MobileNetV2 state_dict, the encoder's start (the "
                         "schedules whose net is on an encoder)")
    ap.add_argument("--out", default=os.path.join(REPO, "resources", "models"))
    ap.add_argument("--compare", default=os.path.join(REPO, "resources", "models"),
                    help="folder of the detectors shipped now, measured beside the new ones")
    ap.add_argument("--workers", type=int, default=2, help="processes making training pictures")
    ap.add_argument("--threads", type=int, default=4,
                    help="torch threads (0: the cores the workers leave); resume on the count a run began with "
                         "to end with the weights of one straight run bit for bit")
    ap.add_argument("--seed", type=int, default=20261213)
    ap.add_argument("--states", default="",
                    help="folder of checkpoints and finished stages (default: tools/training/checkpoints)")
    ap.add_argument("--harvest-cache", default=os.path.join(os.path.expanduser("~"), ".cache", "derodedo-training"),
                    help="folder keeping the second look's harvested candidates (gigabytes, never committed) so "
                         "that a run paused after a harvest does not make it again ('' to keep none)")
    ap.add_argument("--fresh", action="store_true",
                    help="start over: ignore (and overwrite) the checkpoints and finished stages of this schedule")
    ap.add_argument("--minutes", type=float, default=0,
                    help="pause after this many minutes (checkpoint written, exit code 3); run again to go on")
    ap.add_argument("--stop-at-step", type=int, default=0,
                    help="pause the first stage still training at this step (to prove that resuming repeats a run)")
    ap.add_argument("--keep-states-at", default="",
                    help="comma-separated steps at which the stages training keep a copy of their weights beside "
                         "their checkpoint (<schedule>-<stage>-<step>.pth), to be judged against the finished one")
    ap.add_argument("--film-threshold", type=float, default=0.0,
                    help="the film detector's raw operating threshold, chosen beforehand on the validation (the "
                         "calibration's choice when 0)")
    ap.add_argument("--tune-steps", type=int, default=0,
                    help="fine-tune the settled film detector for this many steps (stage film_tune)")
    ap.add_argument("--film-more", type=int, default=0,
                    help="steps of the stage film_more: the main stage trained on from its finished state with the "
                         "rate raised again (--film-more-rate) and falling over these steps; the stages after it go "
                         "on from it (part of their signatures)")
    ap.add_argument("--film-more-rate", type=float, default=3e-4, help="film_more's peak rate")
    ap.add_argument("--more-plain-dirt", type=float, default=0.0,
                    help="film_more and the stages after it lay plain dirt on this share of the damaged pictures: a "
                         "few blots as opaque and sharp as the scanner saw them, near-black or near-white, weighed as "
                         "lone dots are (part of their signatures when set)")
    ap.add_argument("--more-main-case", action="store_true",
                    help="film_more and the stages after it draw what people scan most: finer scans (most of their "
                         "damage as sharp as the scanner), busy subjects and prints at larger shares, ordinary "
                         "photos at their own pixel one part among them (part of their signatures)")
    ap.add_argument("--distill", default="",
                    help="STATE.pth+STATE.pth...: after the fine-tune (or the settling), teach the film detector "
                         "the mean answer of these nets as well as the labels (stage film_distill)")
    ap.add_argument("--distill-steps", type=int, default=1200, help="steps of the stage film_distill")
    ap.add_argument("--distill-mirrored", action="store_true",
                    help="the encoder nets among the teachers read each tile twice, as the shipped one does, so that "
                         "a student reading once learns the answer of two readings (part of the signature)")
    ap.add_argument("--distill-from", default="",
                    help="the training state film_distill's student starts from, instead of the stage before it "
                         "(part of the signature)")
    ap.add_argument("--distill-rate", type=float, default=0.0,
                    help="film_distill's peak rate (the fine-tune's when 0; part of the signature when set)")
    ap.add_argument("--distill-objects", type=float, default=0.0,
                    help="film_distill's weight of the object term, each damage object's mean loss averaged over "
                         "the objects (the main stage's when 0; part of the signature when set)")
    ap.add_argument("--distill-crop", type=batch_by_crop, default=None,
                    help="BATCHxCROP: film_distill's crops, e.g. 3x768, as many pixels a step as the schedule's 12 of "
                         "384 but nearer the 1,024 px tile the application reads (part of the signature when set)")
    ap.add_argument("--distill-weight", type=float, default=1.0,
                    help="the weight of the teacher's answer beside the labels' loss in film_distill")
    off = ap.add_mutually_exclusive_group()
    off.add_argument("--distill-off-damage", action="store_true",
                     help="the teacher's answer taught only where the labels say picture, not on the damage it misses")
    off.add_argument("--distill-off-heavy", action="store_true",
                     help="the teacher's answer not taught on the damage weighed heavy (lone dots and lines, drawn "
                          "hairs), which the teacher misses")
    for flag, what in (("hairs", "damaged pictures that also get crisp drawn hairs and fibres"),
                       ("branches", "pictures that get bare trees' branches drawn in as picture")):
        ap.add_argument(f"--distill-{flag}", type=float, default=0.0,
                        help=f"the share of film_distill's {what} (part of its signature when set)")
    ap.add_argument("--distill-heavy-cracks", action="store_true",
                    help="in film_distill a print's cracks and crazing weigh as lone damage does (part of its "
                         "signature when set)")
    ap.add_argument("--distill-mix", choices=("own", "tune"), default="own",
                    help="the pictures of film_distill: the main stage's own mix, or the fine-tune's (part of its "
                         "signature when 'tune')")
    ap.add_argument("--harvest", default="",
                    help="pictures of the second look's harvests, training,calibration,validation (the schedule's "
                         "when empty)")
    ap.add_argument("--harvest-files", default="",
                    help="the second look's harvests kept from an earlier run, training,calibration,validation "
                         "(.npz files of the harvest cache, read as they are whatever their key)")
    ap.add_argument("--no-eval", action="store_true",
                    help="skip the validation by category and the report (the second look is still trained and "
                         "measured on its held-out candidates)")
    ap.add_argument("--settle-hard-weight", type=float, default=SETTLE_HARD_WEIGHT,
                    help="the weight of the surest false alarms' loss while settling (part of its signature when "
                         "not the default)")
    ap.add_argument("--settle-busy", type=float, default=0.0,
                    help="in a scan schedule's settling, the share of photos that are a crop of the busiest training "
                         "photos at their own pixel or a little enlarged, sharp (part of its signature when set)")
    ap.add_argument("--settle-own-mix", action="store_true",
                    help="settle a scan schedule's film detector on its main stage's own mix (busy and enlarged "
                         "photos at their share) instead of the flat grainy pictures (part of its signature)")
    ap.add_argument("--tune-busy-lines", type=float, default=0.0,
                    help="in a scan schedule's fine-tune, the share of photos that are a crop of the busiest "
                         "training photos at their own pixel or up to twice enlarged, sharp, half their damage "
                         "hairs and scratches in a mid grey (part of its signature when set)")
    ap.add_argument("--tune-weaves", type=float, default=0.0,
                    help="in a scan schedule's fine-tune, the share of texture-family pictures that are cloth in "
                         "focus, threads 4-10 px apart, sharp (part of its signature when set)")
    for stage, named in (("settle", "settling"), ("tune", "fine-tune")):
        ap.add_argument(f"--{stage}-lone-lines", type=float, default=0.0,
                        help=f"in a scan schedule's {named}, the share of pictures that are a plain ground holding "
                             "one to three hairs or scratches weighed as lone dots are (part of its signature when set)")
    for flag, what in (("prints", "positive prints whose damage is mostly white: specks, flecks, crack networks "
                                  "and crazing, mixed with dark"),
                       ("small-pictures", "a whole photo brought down to 256-800 px at its own pixel, faces and "
                                          "figures small in it"),
                       ("blots", "damaged pictures that also get large solid blots of 10-36 px"),
                       ("finer", "samples drawn at a fraction of their size and enlarged 1.5-4 times with their "
                                 "grain and damage, as a finer scan of the same film")):
        ap.add_argument(f"--tune-{flag}", type=float, default=0.0,
                        help=f"in a scan schedule's fine-tune, the share of {what} (part of its signature when set)")
    ap.add_argument("--tune-crisp-finer", type=float, default=0.0,
                    help="of the fine-tune's finer scans, the share whose damage is laid after the enlarging, as "
                         "sharp as the scanner over a picture softer than its pixel (part of its signature when set)")
    ap.add_argument("--film-seeds", type=int, default=0,
                    help="main-stage seeds to train (the schedule's count when 0); finished seeds are taken as "
                         "they are and the best by calibration F1 goes on")
    ap.add_argument("--film-seed", type=int, default=0,
                    help="go on from this main-stage seed (from 1) whatever its calibration F1, to compare seeds "
                         "through the road (0: the best by calibration F1)")
    ap.add_argument("--tune-fine-screens", type=float, default=0.0,
                    help="in a scan schedule's fine-tune, the share of texture-family pictures that are a sharp "
                         "screen or dot array 2-3.5 px apart or a screen at the pixel (part of its signature "
                         "when set)")
    ap.add_argument("--mine-every", type=int, default=0,
                    help="the film detector's main stage mines hard cases on whole training pictures every this "
                         "many steps (0: never); not part of the stage's signature")
    ap.add_argument("--distill-mine-every", type=int, default=0,
                    help="film_distill mines the student's false marks and misses on whole pictures of its own mix "
                         "every this many steps (0: never; part of its signature when set)")
    ap.add_argument("--distill-mine-false", action="store_true",
                    help="film_distill mines only the student's false marks, not its misses (part of its signature "
                         "when set)")
    ap.add_argument("--distill-mine-print-misses", action="store_true",
                    help="with --distill-mine-false, film_distill still mines the misses of the pictures drawn as "
                         "prints or finer scans (part of its signature when set)")
    ap.add_argument("--stop-after-stages", default="",
                    help="comma-separated stages (film, film_more, film_settle, film_tune, film_distill, digital) after "
                         "which to stop (exit code 3)")
    args = ap.parse_args()
    if args.distill_mine_print_misses and not args.distill_mine_false:
        ap.error("--distill-mine-print-misses narrows --distill-mine-false; without it every miss is mined")
    sch = SCHEDULES[args.schedule]
    if (args.more_main_case or args.more_plain_dirt) and not args.film_more:
        ap.error("--more-main-case and --more-plain-dirt draw the stage film_more and those after it: give --film-more")
    if args.more_main_case and not sch.get("pre"):
        ap.error(f"--more-main-case: the schedule {args.schedule} has no encoder drawing to change")
    if args.more_plain_dirt and not sch.get("scan"):
        ap.error(f"--more-plain-dirt: the schedule {args.schedule} draws no scan pictures")
    torch.set_num_threads(args.threads if args.threads > 0 else max(1, (os.cpu_count() or 4) - args.workers))
    torch.manual_seed(args.seed)
    os.makedirs(args.out, exist_ok=True)
    t_start = time.time()

    def log(s: str) -> None:
        print(s, flush=True)

    missing = missing_sources(args.damage, args.photos, bool(sch.get("scan")))
    if not missing and sch.get("net", {}).get("kind") == "encoder" and not os.path.isfile(args.pretrained):
        missing = f"no pretrained encoder weights at {args.pretrained} (--pretrained)"
    if missing:
        ap.error(missing)
    src = load_sources(args.damage, args.photos, sch["sprites"], bool(sch.get("scan")), args.seed, log)
    train_sprites, val_sprites, train_photos, ordinary_val = (src.train_sprites, src.val_sprites, src.train_photos,
                                                              src.ordinary_val)
    val_photos, cloud_photos, val_textures = src.val_photos, src.cloud_photos, src.val_textures
    train_textures, more_textures = src.train_textures, src.more_textures
    # The detectors that ship now, read before this run can replace them,
    # measured beside the new ones on the same pictures.
    shipped = {}
    for kind, fname in (("film", "DustDetector.pt"), ("digital", "DustDetectorDigital.pt")):
        path = os.path.join(args.compare, fname)
        if os.path.exists(path):
            shipped[kind] = torch.jit.load(path)

    report: Dict = {"schedule": args.schedule, "threads": torch.get_num_threads(), "workers": args.workers}

    # Each stage's progress is kept in the checkpoints folder: while it
    # trains, a checkpoint (weights, optimiser, step) every 20 minutes and
    # when it pauses; once it is done, its weights and figures. A later run
    # of the same schedule and seed resumes or reuses them (the rest, from
    # calibration on, is redone), so the stages of a long schedule can be
    # spread over several sessions and give the weights of one run.
    # Absolute: the stages' clean-up refuses a relative folder, and a run may be
    # resumed from another working folder.
    states = os.path.abspath(args.states or CHECKPOINTS)
    os.makedirs(states, exist_ok=True)
    deadline = t_start + args.minutes * 60 if args.minutes > 0 else 0.0
    stop_at = [args.stop_at_step]
    keep_at = [int(s) for s in args.keep_states_at.split(",") if s.strip()]
    live = []
    ask_pause_on_signals(lambda: live)
    stop_after = {s.strip() for s in args.stop_after_stages.split(",") if s.strip()}

    def crops(name: str) -> Tuple[int, int]:
        """(batch, crop) of a stage."""
        if name == "film_distill" and args.distill_crop:
            return args.distill_crop
        return sch["batch"], sch["crop"]

    def signature(name: str, net: nn.Module, seed: int) -> Dict:
        batch, crop = crops(name)
        sig = {"schedule": args.schedule, "stage": name, "seed": seed, "steps": sch["steps"].get(name, 0),
               "batch": batch, "crop": crop, "parameters": sum(p.numel() for p in net.parameters())}
        # The stages after the main stage name the seed they went on from
        # when it is not the first, so that a settling of one seed is never
        # taken for another's.
        if name in ("film_settle", "film_tune", "digital") and report.get("film_seed", 1) != 1:
            sig["main_stage"] = report["film_seed"]
        if name == "film_more":
            sig["rate"] = args.film_more_rate
            if args.more_main_case:
                sig["main_case"] = MAIN_CASE_DRAWING
            if args.more_plain_dirt:
                sig["plain_dirt"] = args.more_plain_dirt
        if name in ("film_settle", "film_tune", "film_distill") and args.film_more:
            sig["film_more"] = {"steps": args.film_more, "rate": args.film_more_rate}
            if args.more_main_case:
                sig["film_more"]["main_case"] = MAIN_CASE_DRAWING
            if args.more_plain_dirt:
                sig["film_more"]["plain_dirt"] = args.more_plain_dirt
        if name in ("film_settle", "film_tune"):
            settled = settle_signature()
            if name == "film_settle":
                sig.update(settled)
            elif settled:  # a fine-tune goes on from the settling it names
                sig["settled"] = settled
        if name == "film_tune" and args.tune_fine_screens:
            sig["fine_screens"] = args.tune_fine_screens
        if name == "film_tune" and args.tune_busy_lines:
            sig["busy_lines"] = args.tune_busy_lines
        if name == "film_tune" and args.tune_weaves:
            sig["weaves"] = args.tune_weaves
        if name == "film_tune" and args.tune_lone_lines:
            sig["lone_lines"] = args.tune_lone_lines
        if name == "film_tune":
            sig.update({key: share for key, share in tune_print_shares().items() if share})
        if name == "film_distill":
            sig["teacher"] = [file_digest(p) for p in args.distill.split("+")]
            sig["distill_weight"] = args.distill_weight
            if args.distill_mix != "own":
                sig["distill_mix"] = args.distill_mix
                # The fine-tune's pictures it draws: their shares set it apart.
                sig.update({f"tune_{key}": share for key, share in tune_print_shares().items() if share})
                if args.tune_busy_lines:
                    sig["tune_busy_lines"] = args.tune_busy_lines
            for off in ("damage", "heavy"):
                if getattr(args, f"distill_off_{off}"):
                    sig[f"distill_off_{off}"] = True
            if args.distill_hairs:
                sig["distill_hairs"] = args.distill_hairs
            if args.distill_branches:
                sig["distill_branches"] = args.distill_branches
            if args.distill_heavy_cracks:
                sig["distill_heavy_cracks"] = True
            if args.distill_mirrored:
                sig["distill_mirrored"] = True
            if args.distill_from:
                sig["student"] = file_digest(args.distill_from)
            if args.distill_rate:
                sig["distill_rate"] = args.distill_rate
            if args.distill_objects:
                sig["distill_objects"] = args.distill_objects
            if args.distill_mine_every:
                sig["distill_mine_every"] = args.distill_mine_every
            if args.distill_mine_false:
                sig["distill_mine_false"] = True
            if args.distill_mine_print_misses:
                sig["distill_mine_print_misses"] = True
        return sig

    def tune_print_shares() -> Dict:
        """The fine-tune's shares of prints, small pictures, blots and finer
        scans, by the names of its signature."""
        return {"prints": args.tune_prints, "small_pictures": args.tune_small_pictures, "blots": args.tune_blots,
                "finer": args.tune_finer, "crisp_finer": args.tune_crisp_finer}

    def settle_signature() -> Dict:
        """What sets a settling apart from the default one (empty for it)."""
        settled = {}
        if args.settle_hard_weight != SETTLE_HARD_WEIGHT:
            settled["hard_weight"] = args.settle_hard_weight
        if args.settle_busy:
            settled["busy"] = args.settle_busy
        if args.settle_own_mix and sch.get("scan"):  # the other schedules have no mix of their own
            settled["own_mix"] = True
        if args.settle_lone_lines and sch.get("scan"):
            settled["lone_lines"] = args.settle_lone_lines
        return settled

    def trained(net: nn.Module, name: str, train, sig: Dict) -> Dict:
        path = os.path.join(states, f"{args.schedule}-{name}.pth")
        if not args.fresh and os.path.exists(path):
            with open(path + ".json") as f:
                info = json.load(f)
            if info.get("signature") == sig:
                net.load_state_dict(torch.load(path))
                log(f"reusing {path}")
                return info
            log(f"{path} is of another run; training again")
        info = train()
        info["signature"] = sig
        torch.save(net.state_dict(), path)
        with open(path + ".json", "w") as f:
            json.dump(info, f)
        scratch.remove_output(states, f"{args.schedule}-{name}.ckpt")  # superseded by the finished stage
        return info

    scan_film = film_drawing(sch, more_textures)
    if sch.get("pre"):
        scan_film["extras"].update(encoder_drawing(busiest(src.ordinary_train, BUSY_TRAIN_PHOTOS)))

    def distill_misses() -> str:
        """Whose misses the teaching's miner keeps."""
        if not args.distill_mine_false:
            return "all"
        return "prints" if args.distill_mine_print_misses else "none"

    def new_detector() -> nn.Module:
        """The schedule's main-stage net, untrained (its encoder, where it has
        one, from the pretrained weights)."""
        kind = dict(sch.get("net", {}))
        if kind.pop("kind", "") == "encoder":
            net = EncoderDustNet(**kind)
            net.load_encoder(args.pretrained)
            return net
        return DustNet(**kind)

    def fit(net: DustNet, seed: int, film: bool, minutes: float, lr: float, name: str, mix=TRAIN_MIX,
            hard: float = 0.0, budget: str = "", textures=None, extras=None, objects: float = 0.0,
            teacher=None, distill: float = 0.0) -> None:
        steps = sch["steps"].get(budget or name, 0)
        sig = signature(budget or name, net, seed)
        sig["stage"] = name

        # Hard negatives come with the crisp specks that keep them from
        # teaching the net that every small round dot is picture. The
        # teaching mines too: a settled net's false marks on a soft cloud are
        # whole blotches the teacher's answer on crops shrinks but does not
        # take away, and only a whole picture shows them.
        every = args.mine_every if budget == "film" else args.distill_mine_every if name == "film_distill" else 0
        miner = Miner(lambda pseed: drawn_picture(train_photos, train_sprites, pseed, film, mix,
                                                  train_textures if textures is None else textures, extras, hard > 0),
                      every, seed, sch["crop"], log, misses=distill_misses() if name == "film_distill" else "all") \
            if every else None

        def run() -> Dict:
            ckpt_path = os.path.join(states, f"{args.schedule}-{name}.ckpt")
            if args.fresh:
                scratch.remove_output(states, os.path.basename(ckpt_path))
            ckpt = Checkpoint(ckpt_path, sig, deadline, stop_at[0], keep_at=keep_at)
            stop_at[0] = 0  # only the first stage still training stops there
            live[:] = [ckpt]
            return train_detector(
                net, lambda start: BatchFeed(train_photos, train_sprites, seed, film, *crops(name),
                                             args.workers, mix, hard > 0,
                                             train_textures if textures is None else textures, start, extras),
                minutes, lr, log, hard, steps, ckpt, objects, miner, teacher, distill,
                encoder_share=sch.get("encoder_share", 1.0),
                warmup=sch.get("warmup", 0) if budget == "film" or name == "film_more" else 0,
                distill_off="damage" if args.distill_off_damage else "heavy" if args.distill_off_heavy else "")
        report[name + "_train"] = trained(net, name, run, sig)
        if name in stop_after:
            raise Paused(f"stopped after {name} as asked")

    def finish(net: DustNet, seed: int, film: bool, name: str) -> float:
        if film and args.film_threshold > 0:
            t = args.film_threshold
            cal = {"threshold": t, "bias": -math.log(t / (1 - t)), "f1": float("nan"), "given": True}
        else:
            log(f"calibrating {name} detector")
            cal = calibrate(net, train_photos, train_sprites, seed + 10, film, *sch["cal"], log)
        report[name + "_cal"] = cal
        log(f"  operating threshold {cal['threshold']}")
        export(DetectorExport(net, cal["bias"]), torch.zeros(1, TILE, TILE, 4, dtype=torch.uint8),
               os.path.join(args.out, "DustDetector.pt" if film else "DustDetectorDigital.pt"))
        return cal["bias"]

    def best_of(n: int, what: str, candidate, key: str, figure: str, chosen: int = 0):
        """pick_best, every candidate's figure and the winning seed recorded
        in the report."""
        rest, figures, won = pick_best(n, what, candidate, log, chosen)
        report.setdefault(key + "_seeds", []).extend({"seed": k + 1, figure: f} for k, f in enumerate(figures))
        report[key + "_seed"] = won
        return rest

    # Film detector. Which main stage a seed gives is a lottery at 11,600
    # steps (two seeds measured pixel F1 0.40 and 0.63 on the split at 0.3,
    # alone), and a quarter of the way in the calibration F1 could not yet
    # tell them apart (0.557 against 0.551). The same time spent on one main
    # stage of twice the steps did better than the better of the two:
    # calibration F1 0.717, pixel F1 0.78, a quarter of the false marks; one
    # of 32,000 steps did worse again (calibration F1 0.714, twice the false
    # marks once settled). The calibration F1 picks the best where a schedule
    # trains more than one seed. A peak rate of 1e-3 beat 3e-3 in short main
    # stages but not in a full one (calibration F1 0.55 against 0.67).
    def film_stage(k: int):
        if k:
            torch.manual_seed(args.seed + 200 + k)
        cand = new_detector()
        if not k:
            report["parameters"] = sum(p.numel() for p in cand.parameters())
            report["receptive_field"] = receptive_field(cand, 2048)
            log(f"detector parameters: {report['parameters']}, receptive field {report['receptive_field']} px")
        name = "film" if not k else f"film-{k + 1}"
        fit(cand, args.seed + 1 + 1000 * k, True, sch["film"], sch.get("film_rate", 3e-3), name, budget="film",
            **scan_film)
        f1 = calibrate(cand, train_photos, train_sprites, args.seed + 11, True, *sch["cal"], log)["f1"]
        log(f"  calibration F1 {f1:.3f}")
        return f1, cand, report[name + "_train"]

    seeds = args.film_seeds or sch["film_seeds"]
    if not 0 <= args.film_seed <= seeds:
        raise SystemExit(f"--film-seed {args.film_seed}: the run trains {seeds} main-stage seeds")
    net, report["film_train"] = best_of(seeds, "film detector", film_stage, "film", "calibration_f1", args.film_seed)
    # The digital twin starts from here: it sees no grain, so it needs no
    # settling, but gets its surest false alarms, specks and lines too.
    film_state = {k: v.clone() for k, v in net.state_dict().items()}
    if args.film_more > 0:
        # The main stage's loss still fell as its rate ran out (0.29 at
        # 24,000 steps, 0.26 at 30,000), and the longer main stage beat the
        # shorter one through the road: the rate is raised again and falls
        # over these steps, on the main stage's pictures drawn afresh.
        sch["steps"]["film_more"] = args.film_more
        if args.more_main_case:
            # The main stage's shares taught ordinary photos at their own
            # pixel first; what people scan is film at scanner resolution,
            # busy subjects and prints, and the nets found least there.
            scan_film["extras"].update(MAIN_CASE_DRAWING)
            log("  on the main case: " + ", ".join(f"{k} {v:g}" for k, v in MAIN_CASE_DRAWING.items()))
        if args.more_plain_dirt:
            scan_film["extras"]["plain_dirt_share"] = args.more_plain_dirt
            log(f"  plain dirt on {args.more_plain_dirt:.0%} of the damaged pictures")
        log(f"training the film detector on for {args.film_more} steps from a rate of {args.film_more_rate:g}")
        fit(net, args.seed + 13, True, sch["film"], args.film_more_rate, "film_more", **scan_film)
        f1 = calibrate(net, train_photos, train_sprites, args.seed + 11, True, *sch["cal"], log)["f1"]
        log(f"  calibration F1 {f1:.3f}")
    busy_train = []  # the busiest training photos, picked once for the stages that draw them

    def busiest_train():
        if not busy_train:
            busy_train.extend(busiest(src.ordinary_train, BUSY_TRAIN_PHOTOS))
        return busy_train

    def scan_tune_drawing() -> Dict:
        """A scan schedule's fine-tune pictures: the main stage's drawing with
        the textures weighed more and the fine-tune's extras."""
        extras = dict(scan_film["extras"], fine_screens=args.tune_fine_screens, sharp_weaves=args.tune_weaves,
                      lone_line_share=args.tune_lone_lines)
        shares = tune_print_shares()
        extras.update(prints_share=shares["prints"], small_picture_share=shares["small_pictures"],
                      blot_share=shares["blots"], finer_share=shares["finer"], crisp_finer=shares["crisp_finer"])
        if args.tune_busy_lines:
            busy = busiest_train()
            log(f"  {len(busy)} of the busiest training photos drawn sharp in {args.tune_busy_lines:.0%} of the "
                f"photos, half their damage hairs and scratches in a mid grey")
            extras.update(busy_share=args.tune_busy_lines, busy_photos=busy, busy_lines=True)
        return dict(scan_film, mix=TUNE_MIX, extras=extras)

    if sch["settle"] > 0:
        own = settle_signature().get("own_mix", False)
        log("settling film detector on " + ("the main stage's own mix" if own else "flat grainy pictures"))
        settle = dict(scan_film) if own else dict(scan_film, mix=SETTLE_MIX)
        if args.settle_busy and sch.get("scan"):
            busy = busiest_train()
            log(f"  {len(busy)} of the busiest training photos drawn sharp in {args.settle_busy:.0%} of the photos")
            settle["extras"] = dict(scan_film["extras"], busy_share=args.settle_busy, busy_photos=busy)
        if args.settle_lone_lines and sch.get("scan"):
            # The surest false alarms the settling looks hardest at are
            # thin soft lines of the picture; without the lone hairs beside
            # them it learnt to pass a hair on plain ground too.
            settle["extras"] = dict(settle["extras"], lone_line_share=args.settle_lone_lines)
        fit(net, args.seed + 5, True, sch["settle"], 1e-3, "film_settle", hard=args.settle_hard_weight, **settle)
    if args.tune_steps > 0:
        # Fine-tuning on the faults seen in use: thin bright lines of the
        # picture, in-focus wood, cloth and print as negatives; specks,
        # mid-grey ones among them, on busy ground as positives; each damage
        # object weighed as one.
        sch["steps"]["film_tune"] = args.tune_steps
        log("fine-tuning film detector on lines, textures and specks")
        if sch.get("scan"):
            # The scan schedules' main stage already saw those cases: the
            # fine-tune only weighs the textures more, its pictures drawn as
            # the stage drew them (a sharp photo here would undo the softness
            # it learnt), at the settling's weight of the surest false alarms.
            fit(net, args.seed + 7, True, sch["settle"], TUNE_LR, "film_tune", hard=args.settle_hard_weight,
                **scan_tune_drawing())
        else:
            fit(net, args.seed + 7, True, sch["settle"], TUNE_LR, "film_tune", TUNE_MIX, SETTLE_HARD_WEIGHT,
                textures=more_textures, extras={"line_share": TUNE_LINE_SHARE, "grey_share": TUNE_GREY_SHARE,
                                                "objects": True}, objects=TUNE_OBJECT_WEIGHT)
    if args.distill:
        # Several nets' mean beats each of them but costs them all on every
        # tile: the one net learns to answer as the mean does, on the
        # stage's own pictures, at the fine-tune's rate.
        missing = [p for p in args.distill.split("+") + [args.distill_from] if p and not os.path.isfile(p)]
        if missing:
            raise SystemExit(f"--distill: no such training state: {', '.join(missing)}")
        teacher = DustNetMean.from_paths(args.distill.split("+"), args.distill_mirrored).eval()
        teacher.to(memory_format=torch.channels_last)
        sch["steps"]["film_distill"] = args.distill_steps
        if args.distill_from:
            # A net reading once learns its own two readings' answer: the
            # second reading's fewer false marks without its cost.
            net.load_state_dict(torch.load(args.distill_from))
            log(f"the student starts from {args.distill_from}")
        log(f"distilling the mean of {args.distill}{' (read twice)' if args.distill_mirrored else ''} into the "
            f"film detector")
        # The teacher's answer on the main stage's own pictures, or on the
        # fine-tune's, whose textures and busy photos are where one net's
        # false marks and the teacher's part most.
        drawing = scan_tune_drawing() if args.distill_mix == "tune" and sch.get("scan") else scan_film
        if args.distill_hairs or args.distill_branches or args.distill_heavy_cracks:
            drawing = dict(drawing, extras=dict(drawing.get("extras", {}), hair_share=args.distill_hairs,
                                                branch_share=args.distill_branches,
                                                heavy_cracks=args.distill_heavy_cracks))
        if args.distill_objects:
            # A speck counts as much as a long hair: the validation finds
            # objects, and most of those missed are small and plainly seen.
            drawing = dict(drawing, objects=args.distill_objects)
        fit(net, args.seed + 9, True, sch["settle"], args.distill_rate or TUNE_LR, "film_distill",
            hard=args.settle_hard_weight, teacher=teacher, distill=args.distill_weight, **drawing)
    sources = {"photos": val_photos, "skies": cloud_photos, "textures": val_textures, "ordinary": ordinary_val,
               "busy": busiest(ordinary_val)}
    # The film detector's operating point: where, on whole pictures run
    # through the application's road with the second look shipped now, it
    # beats the detector shipped now in every category (the most it finds
    # there); the calibration's choice where the road is not built, nothing
    # ships to beat, or no threshold beats it.
    shipped_film = os.path.join(args.compare, "DustDetector.pt")
    if not args.film_threshold and not args.no_eval and os.path.exists(fullsize.MARKS_TOOL) \
            and os.path.exists(shipped_film):
        log("validating the film detector as the product runs")
        work = scratch.make_folder("road-")
        pictures = fullsize.make_pictures(work, sources, val_sprites)
        raw = os.path.join(work, "raw.pt")
        fullsize.export_raw(net, raw)
        verifier = os.path.join(args.compare, "Verifier.pt")
        verifier = verifier if os.path.exists(verifier) else "off"
        curve = fullsize.validate(raw, ROAD_THRESHOLDS, pictures, work, verifier, log=log)
        before = fullsize.validate(shipped_film, [DEFAULT_THRESHOLD], pictures, work, verifier, log=log)
        before = {cat: before[cat][f"{DEFAULT_THRESHOLD:g}"] for cat in before}
        chosen = fullsize.choose(curve, before)
        report["road"] = {"curve": curve, "shipped": before, "chosen": chosen, "side": fullsize.FULL_SIDE,
                          "pairs": fullsize.FULL_PAIRS}
        scratch.remove(work)
        if chosen is not None:
            args.film_threshold = float(chosen)
            log(f"  operating threshold {chosen}, where it beats the shipped detector in every category")
        else:
            log("  it beats the shipped detector in every category at none of the thresholds")
    bias = finish(net, args.seed + 1, True, "film")

    # Digital twin: fine-tune of the film model on grainless pictures.
    dnet = detector_from_state(film_state)
    log("fine-tuning digital detector")
    fit(dnet, args.seed + 2, False, sch["digital"], 1e-3, "digital", hard=HARD_WEIGHT)
    dbias = finish(dnet, args.seed + 2, False, "digital")

    # Validation by category (never trained on: own photos, own textures,
    # own sprites, own seeds), the new detectors beside the shipped ones and
    # the median-difference baseline on the same pictures.
    if not args.no_eval:
        log("evaluating")
    for kind, model, b, film, seed in (() if args.no_eval else (("film", net, bias, True, 999_101),
                                                                 ("digital", dnet, dbias, False, 999_201))):
        for ci, cat in enumerate(VAL_CATEGORIES):
            if cat not in drawable_categories(sources):
                continue
            vd, vc = make_category_val(cat, sources, val_sprites, seed + ci, film, *sch["val"])
            report[f"{kind}_{cat}"] = evaluate(lambda x: predict(model, x, b).numpy(), vd, vc)
            if kind in shipped:
                report[f"{kind}_{cat}_shipped"] = evaluate(lambda x: scripted_predict(shipped[kind], x).numpy(), vd,
                                                           vc)
            report[f"{kind}_{cat}_baseline"] = evaluate(lambda x: median_baseline(x), vd, vc)
            log(f"  {kind} {cat}: " + json.dumps({k: report[k] for k in report if k.startswith(f"{kind}_{cat}")}))
    report["val"] = {"damaged": sch["val"][0], "clean": sch["val"][1]}

    # Second look: trained on candidates from training pictures, its veto
    # level set on candidates of the shipped detector from other training
    # pictures, measured on candidates from the validation split.
    log("harvesting second-look candidates")
    prob = lambda x: predict(net, x, bias).numpy()  # noqa: E731 - the film detector as shipped
    ntrain, ncal, nval = [int(n) for n in args.harvest.split(",")] if args.harvest else sch["harvest"]
    # A harvest takes the better part of an hour and does not stop on an
    # interrupt; it is deterministic, so one finished is kept on disk under a
    # key of everything that decides it and read back by a resumed run.
    def harvest(part: str, comp, pictures: int, levels, extra: bool = False):
        key = hashlib.sha256(json.dumps({"part": part, "detector": report["film_train"].get("signature"),
                                         "settled": report.get("film_settle_train", {}).get("signature"),
                                         "schedule": args.schedule, "seed": args.seed, "pictures": pictures,
                                         "levels": list(levels), "extra": extra, "bias": float(bias),
                                         "damage": os.path.abspath(args.damage), "textures": len(more_textures),
                                         "photos": len(train_photos), "held_textures": len(val_textures),
                                         "tuned": report.get("film_tune_train", {}).get("signature")},
                                        sort_keys=True).encode()).hexdigest()[:16]
        path = os.path.join(args.harvest_cache, f"harvest-{part}-{key}.npz") if args.harvest_cache else ""
        if args.harvest_files:
            path = dict(zip(("train", "calibration", "validation"), args.harvest_files.split(",")))[part]
        return cached_harvest(path, lambda: harvest_candidates(prob, comp(), pictures, 512, log, levels, extra=extra),
                              log, part)

    # The training pictures hold the texture families and photographed
    # textures: their marks are among the detail the second look learns to
    # veto.
    Xt, Yt = harvest("train", lambda: Composer(train_photos, train_sprites, args.seed + 3, film=True,
                                               texture_photos=more_textures), ntrain, (0.5, 0.2, 0.1), extra=True)
    Xc, Yc = harvest("calibration", lambda: Composer(train_photos, train_sprites, args.seed + 4, film=True,
                                                     texture_photos=more_textures), ncal, (0.5,))
    Xv, Yv = harvest("validation", lambda: Composer(val_photos, val_sprites, 999_003, film=True, holdout=True,
                                                    texture_photos=val_textures), nval, (0.5,))
    log(f"verifier data: train {len(Yt)} ({int(Yt.sum())} detail), calibration {len(Yc)} ({int(Yc.sum())} "
        f"detail), val {len(Yv)} ({int(Yv.sum())} detail)")
    # Which second look a seed gives is a lottery: two seeds of this net
    # vetoed 11 % and 17 % of the same held-out detail at the same level (of
    # a net twice as wide, 9 % and 22 %). What each vetoes of the
    # calibration detail ranked them as the held-out candidates did, so the
    # script trains a few and keeps the best there.
    vsteps = sch.get("steps", {}).get("verifier", 0)

    def second_look(k: int):
        name = "verifier" if k == 0 else f"verifier-{k + 1}"
        sig = {"schedule": args.schedule, "stage": name, "seed": args.seed + 100 + k, "steps": vsteps,
               "candidates": int(len(Yt)), "detector": report["film_train"].get("signature")}
        if args.film_threshold > 0:
            sig["threshold"] = args.film_threshold
        return train_second_look(k, args.seed, Xt, Yt, Xc, Yc, sch["verifier"], vsteps, log,
                                 keep=lambda net, train: trained(net, name, train, sig))

    vnet, vbias, report["verifier_train"] = best_of(sch["verifier_seeds"], "second look", second_look, "verifier",
                                                    "calibration_detail_vetoed")
    report["verifier_cal"] = {"bias": vbias, "candidates": int(len(Yc)), "damage": int((Yc < 0.5).sum())}
    report["verifier_val"] = veto_figures(verifier_scores(vnet, vbias, Xv), Yv)
    report["verifier_ships"] = verifier_ships(report["verifier_val"])
    write_verifier(vnet, vbias, args.out, report["verifier_ships"])
    report["total_minutes"] = (time.time() - t_start) / 60
    log(json.dumps(report, indent=1))
    if not args.no_eval:
        write_report(args, sch, report)
    return 0
