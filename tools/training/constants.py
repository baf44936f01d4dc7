"""What the training is made of and the figures it holds to: the photos
with their licences, the damage categories, the thresholds of labels and
measurements, the picture mixes and the bar the second look must clear.
Every stage reads them from here, so each is set once."""

import os

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SKIMAGE_DATA = "/usr/lib/python3/dist-packages/skimage/data"

# Sample photos of skimage with the licence its data module states for each.
TRAIN_PHOTOS = {
    "astronaut.png": "public domain (NASA)",
    "camera.png": "CC0 (Lav Varshney)",
    "brick.png": "CC0 (CC0Textures)",
    "grass.png": "CC0 (CC0Textures)",
    "gravel.png": "CC0 (CC0Textures)",
    "chelsea.png": "CC0 (Stefan van der Walt)",
    "hubble_deep_field.jpg": "public domain (NASA)",
    "text.png": "public domain",
    "horse.png": "CC0 (Andreas Preuss)",
    "clock_motion.png": "public domain (Stefan van der Walt)",
    "coins.png": "no known copyright restrictions (Brooklyn Museum)",
    "cell.png": "CC0",
    "ihc.png": "no known copyright restrictions (CMMI)",
}
# Photographs of Debian's wallpaper packages (plasma-workspace-wallpapers,
# mate-backgrounds, lomiri-wallpapers-16.04 and -20.04), under free licences
# that allow any use; the illustrations beside them are left out. A folder
# holds one picture at several sizes: the largest is taken.
WALLPAPER_ROOT = "/usr/share"
WALLPAPER_PACKAGES = ("plasma-workspace-wallpapers", "mate-backgrounds", "lomiri-wallpapers-16.04",
                      "lomiri-wallpapers-20.04")
WALLPAPER_PHOTOS = {
    "wallpapers/BytheWater": "LGPL-3 (Maciej Wiklo)",
    "wallpapers/ColdRipple": "LGPL-3 (Risto Saukonpää)",
    "wallpapers/ColorfulCups": "LGPL-3 (Dmitri Popov)",
    "wallpapers/DarkestHour": "LGPL-3 (Risto Saukonpää)",
    "wallpapers/EveningGlow": "LGPL-3 (Ian Hex)",
    "wallpapers/FallenLeaf": "LGPL-3 (Martin Klapetek)",
    "wallpapers/Grey": "LGPL-3 (Sigi Sagi)",
    "wallpapers/OneStandsOut": "LGPL-3 (Risto Saukonpää)",
    "wallpapers/Path": "LGPL-3 (Risto Saukonpää)",
    "wallpapers/summer_1am": "LGPL-3 (Risto Saukonpää)",
    "backgrounds/mate/nature/Aqua.jpg": "GPL-2+ (Charles Barbin)",
    "backgrounds/mate/nature/Blinds.jpg": "GPL-2+ (Lennart Poettering, Andrea Cimitan)",
    "backgrounds/mate/nature/Dune.jpg": "GPL-2+ (Marco Cogoni, Hylke Bons)",
    "backgrounds/mate/nature/FreshFlower.jpg": "GPL-2+ (Jens Ansorg)",
    "backgrounds/mate/nature/Garden.jpg": "GPL-2+ (Charles Barbin)",
    "backgrounds/mate/nature/GreenMeadow.jpg": "GPL-2+ (Timothy Schellhase, Lapo Calamandrei)",
    "backgrounds/mate/nature/LadyBird.jpg": "GPL-2+ (Charles Barbin)",
    "backgrounds/mate/nature/RainDrops.jpg": "GPL-2+ (blackcombwhistler07)",
    "backgrounds/mate/nature/Storm.jpg": "GPL-2+ (Sergey Nazarov)",
    "backgrounds/mate/nature/TwoWings.jpg": "GPL-2+ (Charles Barbin)",
    "backgrounds/mate/nature/Wood.jpg": "GPL-2+ (Jean-François Fortin Tam)",
    "backgrounds/mate/nature/YellowFlower.jpg": "GPL-2+ (Charles Barbin)",
    "backgrounds/Bridge_by_Sander_Klootwijk.jpg": "CC-BY-SA-4.0 (Sander Klootwijk)",
    "backgrounds/Dragonfly_by_Bolly.jpg": "CC-BY-SA-4.0 (Bolly)",
    "backgrounds/Picture_0B_by_freespace.jpg": "CC-BY-4.0 (Trevor \"Freespace\")",
    "backgrounds/Picture_1A_by_freespace.jpg": "CC-BY-4.0 (Trevor \"Freespace\")",
    "backgrounds/Wine_by_Jakkub_Mede.jpg": "CC-BY-4.0 (Jakub Mede)",
    "backgrounds/aitzgorri_by_Aitzol_Berasategi.jpg": "CC-BY-4.0 (Aitzol Berasategi)",
    "backgrounds/analogpattern_by_Peter_Nerlich.jpg": "CC-BY-SA-4.0 (Peter Nerlich)",
    "backgrounds/free_by_Peter_Nerlich.jpg": "CC-BY-SA-4.0 (Peter Nerlich)",
    "backgrounds/friends_by_Aitzol_Berasategi.jpg": "CC-BY-4.0 (Aitzol Berasategi)",
    "backgrounds/greentock_by_Peter_Nerlich.jpg": "CC-BY-SA-4.0 (Peter Nerlich)",
    "backgrounds/life_by_Aitzol_Berasategi.jpg": "CC-BY-4.0 (Aitzol Berasategi)",
    "backgrounds/picosdeeuropa_by_Aitzol_Berasategi.jpg": "CC-BY-4.0 (Aitzol Berasategi)",
    "backgrounds/seeding_by_Clements_Engelhardt.jpg": "CC0-1.0 (Clemens Engelhardt)",
    "backgrounds/sunset_by_Aitzol_Berasategi.jpg": "CC-BY-4.0 (Aitzol Berasategi)",
    "backgrounds/Infinite-Sea_by_Aury88.jpg": "CC-BY-SA-3.0 (Aury88)",
    "backgrounds/Kleiber_by_Lukas_Baubkus.jpg": "CC-BY-SA-3.0 (Lukas Baubkus)",
}
PHOTO_SIDE = 1024  # larger photos are reduced to this short side when loaded
PHOTO_ZOOM = (0.3, 6.0)  # magnifications of the training photos (log-uniform)
VAL_PHOTOS = {
    "coffee.png": "CC0 (Rachel Michetti)",
    "rocket.jpg": "public domain (SpaceX)",
    "retina.jpg": "CC0 (Häggström)",
}
# White clouds on a blue sky, held out apart from the split above: their
# bright, lumpy rims look locally like bright dust on a negative, and the
# split above has no such sky, so its figures would not show the fault.
CLOUD_VAL_PHOTOS = {
    "wallpapers/Kite": "LGPL-3 (Risto Saukonpää)",
}
# Share of the training photos drawn instead as heaped clouds. They stand in
# for photos, not for plain skies: the skies' share is what teaches the net
# to leave flat grain alone, and thinning it made a run mark sky grain.
CLOUD_SHARE = 0.1
# Photographed textures (Debian's mypaint-data-extras: papers, canvas and
# cork; gimp-data: the photographic patterns, small tiles repeated to fill a
# crop), for training only. Those in TEXTURE_VAL_PHOTOS are never trained
# on: with the drawn textures of seeds of their own they make the texture
# category of the validation split. Debian's gnome-backgrounds and
# ukui-wallpapers are set aside for measuring the shipped models apart from
# this script: never add their pictures here.
TEXTURE_PACKAGES = ("mypaint-data-extras", "gimp-data", "ufoai-textures")
MYPAINT = "/usr/share/mypaint/backgrounds/"
GIMP_PATTERNS = "/usr/share/gimp/2.0/patterns/"
GIMP_LICENCE = "GPL-3+ (the GIMP authors)"
TEXTURE_PHOTOS = {
    MYPAINT + "ramon/HR_Canvas 01.png": "CC0-1.0 (Ramón Miranda)",
    MYPAINT + "ramon/HR_DecoPaper.png": "CC0-1.0 (Ramón Miranda)",
    MYPAINT + "ramon/HR_PastelPaper 01.png": "CC0-1.0 (Ramón Miranda)",
    MYPAINT + "ramon/HR_PastelPaper 02.png": "CC0-1.0 (Ramón Miranda)",
    MYPAINT + "ramon/HR_RoughPaper.png": "CC0-1.0 (Ramón Miranda)",
    MYPAINT + "ramon/HR_SketchPaper.png": "CC0-1.0 (Ramón Miranda)",
    MYPAINT + "ramon/HR_WaterColor.png": "CC0-1.0 (Ramón Miranda)",
    MYPAINT + "mrmamurk/mamurk_a_1.png": "CC0-1.0 (MrMamurk)",
    MYPAINT + "mrmamurk/mamurk_a_2.png": "CC0-1.0 (MrMamurk)",
    MYPAINT + "mrmamurk/mamurk_c_3.png": "CC0-1.0 (MrMamurk)",
    MYPAINT + "mrmamurk/mamurk_e_2.png": "CC0-1.0 (MrMamurk)",
    MYPAINT + "mrmamurk/mamurk_f_1.png": "CC0-1.0 (MrMamurk)",
}
TEXTURE_PHOTOS.update({GIMP_PATTERNS + p + ".pat": GIMP_LICENCE for p in (
    "Animal/leather", "Animal/leopard", "Food/choc_swirl", "Paper/crinklepaper", "Paper/paper", "Plant/leaves",
    "Stone/Craters", "Stone/Moonfoot", "Stone/amethyst", "Stone/brick", "Stone/cracked", "Stone/ground1",
    "Stone/marble1", "Stone/marble2", "Stone/marble3", "Stone/pink_marble", "Stone/rock", "Stone/slate",
    "Stone/stone33", "Stone/terra", "Water/ice", "Water/rain", "Wood/bark", "Wood/burlwood", "Wood/corkboard",
    "Wood/parque1", "Wood/parque2", "Wood/parque3", "Wood/pine", "Wood/wood1", "Wood/wood2", "Wood/wood3",
    "Wood/wood4", "Wood/wood5")})
TEXTURE_VAL_PHOTOS = {
    MYPAINT + "ramon/HR_Canvas 02.png": "CC0-1.0 (Ramón Miranda)",
    MYPAINT + "ramon/HR_Cork.png": "CC0-1.0 (Ramón Miranda)",
    MYPAINT + "ramon/HR_SketchPaper 02.png": "CC0-1.0 (Ramón Miranda)",
    MYPAINT + "mrmamurk/mamurk_b_1.png": "CC0-1.0 (MrMamurk)",
}
TEXTURE_VAL_PHOTOS.update({GIMP_PATTERNS + p + ".pat": GIMP_LICENCE for p in (
    "Fabric/burlap", "Food/java", "Stone/granite1", "Water/pool", "Wood/walnut")})
# The photographed material textures of Debian's ufoai-textures (licences
# per file as its copyright file states them; read from the game's archive
# at training time): every eighth held out for the texture category.
UFOAI_PK3 = "/usr/share/games/ufoai/base/0textures.pk3"
UFOAI_COPYRIGHT = "/usr/share/doc/ufoai-textures/copyright"
UFOAI_FOLDERS = ("tex_nature", "tex_material", "tex_buildings", "tex_buildings_snow", "tex_streets", "tex_terrain")
UFOAI_HOLDOUT = 8
CATEGORIES = ["dirt", "dots", "hair", "hair-short", "lint", "scratches", "smut", "spots", "sprinkles", "stain"]

TILE = 1024
DEFAULT_THRESHOLD = 0.5  # the application's default detection threshold
LABEL_CONTRAST = 10.0 / 255.0  # a pixel is damage when the damage moved it by this much
VISIBLE_MIN = 15.0 / 255.0  # an object is asked for when its peak rises this far above 2.5 grain deviations
FAINT = 3.0 / 255.0  # below this a pixel is untouched by the damage
# Raw thresholds the film detector is tried at on whole pictures through the
# application's road; its operating point is the lowest of them at which it
# beats the detector shipped before it in every category.
ROAD_THRESHOLDS = (0.02, 0.03, 0.04, 0.045, 0.05, 0.055, 0.06, 0.07, 0.08, 0.1, 0.12, 0.15, 0.2, 0.25, 0.3)
CAL_EXTENT = 4  # smallest damage, in px across, the operating point is chosen for
# Shares of the kinds of picture, as cumulative bounds: photos, skies, smooth
# shapes, soft textures (fractal noise, woven and printed patterns of six
# pixels or more), the texture families and photographed textures, then
# scenes of solid shapes. A quarter of the pictures are fine texture: the
# detail the detector must leave alone and the ground it must still find
# damage on.
TRAIN_MIX = (0.40, 0.52, 0.60, 0.65, 0.90)
HOLDOUT_MIX = (0.55, 0.75, 1.0, 1.0, 1.0)
# The film detector's last minutes: more flat pictures under grain, which the
# textures, scenes and (enlarged, soft) photos had made rare, so it marks less
# of the grain of plain skies; the texture share stays.
SETTLE_MIX = (0.27, 0.52, 0.67, 0.70, 0.93)
# Of the texture families' share: photographed textures, and textures laid
# into part of a photo or sky under a soft edge (a sequined dress before a
# wall, a lawn under a sky), so that texture is not told by the whole crop.
TEXTURE_PHOTO_SHARE = 0.2
TEXTURE_PATCH_SHARE = 0.3
# Settling also looks hardest at the few clean pixels the detector is surest
# are damage (grain blips, stars, edges): the HARD_SHARE of each crop's
# negatives with the highest loss, HARD_CLEAR px or more away from any damage
# or its rim, weighted SETTLE_HARD_WEIGHT beside the plain loss (the digital
# twin's fine-tune: HARD_WEIGHT). Without the margin the rims of real damage
# fill that share and small specks are unlearned.
HARD_SHARE = 0.0005
HARD_CLEAR = 4
HARD_WEIGHT = 0.05
SETTLE_HARD_WEIGHT = 0.1
SPECK_SHARE = 1.0
# Fine-tuning of the settled film detector on the faults seen in use: a
# third of the pictures texture (woven, wood, sand, foliage, print and the
# photographed textures) and a quarter photos (grass among them), thin bright
# lines of the picture drawn into 30 % of them, a fifth of the damage laid in
# a mid grey, and the object term (each damage object's mean loss) beside
# the pixel loss.
TUNE_MIX = (0.25, 0.42, 0.50, 0.55, 0.92)
TUNE_LR = 3e-4
TUNE_LINE_SHARE = 0.3
TUNE_GREY_SHARE = 0.2
TUNE_OBJECT_WEIGHT = 0.5  # weight of the object term (each damage object's mean loss) in the fine-tune's loss
# The second look ships when, on held-out candidates, it keeps this share of
# real damage (a veto of real damage leaves dust in the repair: worse than no
# second look) and vetoes at least this share of picture detail (less is not
# worth a model). Its target is 80 % of detail; short of it, it still spares
# what it vetoes.
VERIFIER_KEEP = 0.97
VERIFIER_WORTH = 0.10
# Its veto level keeps this share of the damage candidates of calibration
# pictures, a margin above VERIFIER_KEEP for pictures it never saw. One point
# was too little: a few hundred held-out damage candidates put one standard
# error near a point on what is kept, beside the shift from training photos
# to unseen ones and the noise of the calibration quantile itself.
VERIFIER_CAL_KEEP = 0.985
VETO = 0.7  # the application leaves a candidate whose veto score reaches this
