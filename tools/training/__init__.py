"""Trains the shipped models: the film dust detector (DustDetector.pt), its
twin for grainless digital pictures (DustDetectorDigital.pt) and the second
look (Verifier.pt), exports them as TorchScript for the application's runtime,
measures them on a held-out validation split and writes the run's report
(TRAINING-run.md beside the exported models).

Everything is made on the fly from a fixed seed:
- damage: the film damage sprites (alpha = the shape of real dust, hair,
  lint, scratches... cut from 35 mm scans), composited dark (positives,
  slides) or bright (negatives) at varied opacity, blur, scale and rotation;
  the ground truth is every pixel the damage visibly lifted out of the grain;
- pictures: the sample photos of Debian's python3-skimage (CC0, public
  domain or BSD-3-Clause; text, grass and hair of subjects among them), the
  photographs of Debian's wallpaper packages (LGPL, GPL, Creative Commons;
  for training only), seen from reduced to enlarged six times, the
  photographed textures of mypaint-data-extras (CC0) and gimp-data (GPL),
  the photographed materials of three games' archives, ufoai-textures (GPL,
  Creative Commons or public domain by file), nexuiz-textures and
  openarena-081-textures (GPL-2+), for fine-tuning and the second look with
  a share held out for validation, and procedural pictures
  (skies and gradients, fractal textures and woven or printed patterns,
  scenes of solid straight-edged shapes, frame edges with clear or black
  rebates, film grain of several sizes and strengths with its clumps,
  stars, catchlights and glints under the grain as hard negatives). The
  validation split keeps to photos, skies and smooth shapes.

The validation split is fixed apart from training: its own photos, its own
seeds.

Needs only Debian packages: python3-torch, python3-numpy, python3-scipy,
python3-skimage, plasma-workspace-wallpapers, mate-backgrounds,
lomiri-wallpapers-16.04, lomiri-wallpapers-20.04, mypaint-data-extras,
gimp-data, ufoai-textures, nexuiz-textures, openarena-081-textures,
fonts-dejavu-core. Run:
    /usr/bin/python3 tools/train_models.py --damage DIR [--schedule full|short]
DIR is the folder of the film damage sprites (dirt/, dots/, hair/ ...).
"""

# The modules, each importing only those listed before it:
#   constants   photos and their licences, thresholds, picture mixes: every
#               figure more than one stage reads
#   nets        the detector and the second look, and their TorchScript export
#   sources     loading the photos and the damage sprites
#   compose     making pictures: photos and procedural pictures, grain, damage
#   feed        training batches made by worker processes
#   measure     the detectors' answers, figures, validation pictures,
#               operating points and the second look's veto level
#   candidates  the second look's candidates, crops and their variations
#   loops       the schedules and the training loops
#   report      the run's report, TRAINING-run.md
#   cli         the command line and the order of the stages
#   second_look the second look retrained alone on a chosen detector's
#               candidates on whole pictures (tools/train_second_look.py)
