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
    # Its data module names no licence for these three: the package's
    # copyright file puts all its files under BSD-3-Clause. The stereo
    # pair's right view is left out: the same scene, a few pixels over.
    "moon.png": "BSD-3-Clause (the scikit-image team)",
    "page.png": "BSD-3-Clause (the scikit-image team)",
    "motorcycle_left.png": "BSD-3-Clause (the scikit-image team; Middlebury 2014 stereo set, Scharstein et al.)",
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
# A scan is soft at the pixel while the damage on the film is not: the
# camera's lens and the film's own resolution blur the picture before the
# scanner's pixel, and dust, fibres and scratches lie on the film in the
# scanner's focus, as sharp as the grain. Pictures drawn the way a scan
# shows them get a lens-and-film point spread before the grain (a Gaussian
# of SCAN_SIGMA px, log-uniform, now and then wider along one axis, and in
# SCAN_DISC_SHARE of them after a defocus disc of SCAN_DISC px), all but
# SCAN_SHARP_SHARE of them: small scans and digital sources are sharp. The
# damage itself is laid on afterwards, softened by at most SCAN_DAMAGE_BLUR
# px (the scanner's own optics).
SCAN_SIGMA = (0.6, 2.5)
SCAN_ANISOTROPIC_SHARE = 0.2
SCAN_DISC_SHARE = 0.35
SCAN_DISC = (0.8, 2.5)
SCAN_SHARP_SHARE = 0.2
SCAN_DAMAGE_BLUR = 0.7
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
TEXTURE_PACKAGES = ("mypaint-data-extras", "gimp-data", "ufoai-textures", "nexuiz-textures", "openarena-081-textures")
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
# The photographed materials of two more games' archives, Debian's
# nexuiz-textures and openarena-081-textures (GPL-2+ for every file, as
# their copyright files state), read from the archives at training time and
# wired as ufoai-textures is. Most of what the archives hold is drawn (model
# skins, sci-fi panels, signs, decals, lava, skyboxes) or is not a picture
# (normal, gloss, glow and bump maps), so each folder names the stems it
# gives: wood, stone, brick, concrete, plaster, rust, metal plate, tiles,
# sand, dirt, grass, rock, roofs, wallpaper. Of those, the ones below
# GAME_MIN_SIDE px on a side, with transparency, or mostly flat are dropped
# when read. OpenArena's copies of the Nexuiz sets (e7, e8, evil*) are not
# taken twice.
GAME_TEXTURES = {
    "nexuiz-textures": {
        "archive": "/usr/share/games/nexuiz/data/textures.pk3",
        "copyright": "/usr/share/doc/nexuiz-textures/copyright",
        "licence": "GPL-2+ (Alientrap, Lee Vermeulen and the Nexuiz authors)",
        "keep": {
            "textures": r"bark2?",
            "textures/cmp1-dm8": r"e8(crete03c?|metal01|base1|mtlwall3b|clangfloor)",
            "textures/desertfactory_metal": r"barrel01(_bulletholes)?|metal0\d|roof01",
            "textures/desertfactory_misc": r"light01|white01",
            "textures/desertfactory_shaders": r"metal01-metal02|grates01",
            "textures/desertfactory_stone": r"bricks0\d|concrete0\d|sand01",
            "textures/desertfactory_wood": r".*",
            "textures/e7": r"e7(brickfloor01|bricks01|brnmetal|dimfloor|panelwood2?|sbrickfloor)",
            "textures/e8": r"e8(_base1|_base1broke|_base1c|clangfloor05)",
            "textures/eX": r"eX(_clangfloor_01b?|_cretebase_0\w+|_cretefloor_01b?|_cretewall_01|metalBase0\w+"
                           r"|metalFloor02|_floor_tread_01|_rndfloor_0\d)",
            "textures/egyptsoc_mat": r".*",
            "textures/evil1_floors": r"asphalt(_side)?|br_tiles|carpet_drty|floortile(1|1b|1bbrown|big|big1b)"
                                     r"|flr_grts\w*|metalflr1[bc]?|mtl_flooring|stile_(cln|drty)|tile_brn(_lite)?",
            "textures/evil1_metals": r"de-r_mtl\w*|mtl_rst\w*|rmetal1b?",
            "textures/evil1_misc": r"pipes2?|rstpipes\w*",
            "textures/evil1_walls": r"amc_wll\w*|ancient\w*|cementwall(_top)?|cemold1?|crude_[12]|drk_cem|drkcem2"
                                    r"|house_wall|smt_cemwll|wallpaper(_drk[12]|_ripped)?|wallpaperd(_old|_oldc)?"
                                    r"|wallpaperold_cracked",
            "textures/evil1_woods": r".*",
            "textures/evil2_basefloor": r"flrn_b-w(_drty)?|flrn_cemtile(_drk|_m)?|flrn_cemtilesmll_drk"
                                        r"|flrn_tmtl(_drk)?|mtl_floorgrt_(h|old_h)",
            "textures/evil2_basemetal": r".*",
            "textures/evil2_basewall": r"dirtybrick(_faded)?|mtl_fnce\d?|mtl_gray\d?",
            "textures/evil2_misc": r"barrel_rst|blue_marble|ceil_blank|ecrate_(cln|drty-fmtl\d)|mtl_meshplate"
                                   r"|smll_pipes",
            "textures/evil3_floors": r"bdirt2?|cemdrk|cemtiledrk\d?|wd_tile(_drk)?|woodfloor\d?"
                                     r"|t-flr_oddtile_(cln|drty)",
            "textures/evil3_metals": r"mtl_pipeswll(_drk)?|mtl_rivplt2?|mtldrk\w*",
            "textures/evil3_misc": r"b_rock",
            "textures/evil3_roofs": r".*",
            "textures/evil3_walls": r"b_wllpaper(_old|_oldcrkd)?",
            "textures/evil4_walls": r"d_stone\w*|d_stnwll_mossbtm|drk_brnbrick|hsptl_\w*|rbrick\w*",
            "textures/evil5_metal": r"dkmtl|drkrstmtl|rstmtl_smllpnls",
            "textures/evil5_wall": r"concrete|crete_btmold|cretesep_(btm|mid)",
            "textures/evil6_bmtls": r".*",
            "textures/evil6_floors": r"e6bsegrtflr\d+|e6c_floor(_b|dented)?|e6l_floor|e6xgratebasic(_b)?"
                                     r"|e6smallgrtflr2bl",
            "textures/evil8_base": r".*",
            "textures/evil8_floor": r"e8clangfloor\w*|e8cretefloor\w*|e8spacecrete",
            "textures/evil8_wall": r"e8crete0\w*|e8_mtlwall1[1-3]b?",
            "textures/race": r"cliff02|ground",
            "textures/rustymetal_tex": r".*",
            "textures/savdm6ish": r"floor01_5|sfloor1_2|wall14_5|wiz1_4|wizwood1_\d|wood1_1",
            "textures/stormkeep": r"largebrick1a|rock2?|sand1a",
            "textures/straledm6": r"creteshorter_y",
            "textures/strength": r"sand",
            "textures/terraintex": r"grass2|ground2|rock_b",
            "textures/trak4": r"brick\w*|concrete\w*|paint_\w+|painted2|plaster\w*|rust\w*|tile\w*|wood\w*",
        },
    },
    "openarena-081-textures": {
        "archive": "/usr/share/games/openarena/baseoa/pak4-textures.pk3",
        "copyright": "/usr/share/doc/openarena-081-textures/copyright",
        "licence": "GPL-2+ (the OpenArena Team, id Software and the contributors its copyright file names)",
        "keep": {
            "textures/acc_dm3": r"ceiling|chrome|concrt|concrtmould|concrtsmould|grass|ind_wall2|metaldoor|rivets"
                                r"|rustpipes|sp_ground|wallloop",
            "textures/acc_dm5": r"mud02b?|roots_moss|rust|sand|stnlarge_dirty2?|stnsqr_dirty"
                                r"|stntiles_(dirty|moss2)|stonesteps_dirty|tiles_moss|wall_dirty|wood01",
            "textures/base_ceiling": r"metceil1d",
            "textures/base_floor": r"clang_floor\w*|clangdark|concrete|diamond2c?|dirt|floor3_3dark|hfloor3"
                                   r"|metalbridge0\d|metaltechfloor01final|metfloor1|proto_grill|tilefloor7",
            "textures/base_support": r"basic1_1|cable|metal14_1|surface2",
            "textures/base_trim": r"dark_tin2|deeprust|dirty_pewter\w*|pewter\w*|spidertrim|tin",
            "textures/base_wall": r"bluemetal(2|3|3b)|c_met[57]_2|concrete\w*|metalblack03|patch10\w*|redmet"
                                  r"|rusted\d?|shiny3|shinybluemetal1|steed1g[ef]",
            "textures/clown": r"scratch_(base|block|pillar|tile|wall)|steel_(b|bev2?|r|rust)|stone_tile",
            "textures/cosmo_block": r".*",
            "textures/cosmo_floor": r"bfloor3|sand0\d",
            "textures/cosmo_trim": r"beton3",
            "textures/cosmo_wall": r"brickwall\d*",
            "textures/czest3ctf": r"grass_lush|tile_teracota\w*",
            "textures/gothic_ceiling": r"ceilingtech02_d|ceilingtechplain|woodceiling1[ab](_dark)?",
            "textures/gothic_floor": r"blocks17floor\d?|largeblockfloor[34]|largerblock3b\w*|metalbridge06"
                                     r"|pent_metalbridge06",
            "textures/gothic_trim": r"metalsupport4\w*|metalsupsolid|newskul|pitted_rust\w*|q1metal7|q_waste1"
                                    r"|wood2|zinc",
            "textures/gothic_wall": r"gold_brick|iron01_e|oct20c|proto_brik|slateroofc|streetbricks\d*|skull[24]",
            "textures/liquids": r"ripple",
            "textures/mc-oa-dm02": r"gc4_greydark_ao|gc4_greylight_oa|hfloor3_grey\w*",
            "textures/mc-oa-dm04": r"amo_floor1_128|amo_steelplate|amo_techfloor1_\w+|amodm2_grey\d"
                                   r"|b_concrete_trim_bottom",
            "textures/nki": r"nki_ground1",
            "textures/oa_bases": r"ceiling_slate|floor_gray|wall_(blue|nocolor|red)",
            "textures/organics": r"dirt2?|pjrock7d",
            "textures/proto2": r"(?!concrete03c_sku)concrete\w*|crackcrete|darktrim|marble02(b|b_floor|brikb)?"
                               r"|metsmall|metwall|panel0[23]|tin_floor0\d|xfloor0\d",
            "textures/skin": r"chapthroat|pjwal2k|skin5|skin6thrust",
            "textures/stone": r".*",
        },
    },
}
# Stems of the maps beside a colour picture, never a picture themselves.
GAME_MAPS = r".*_(norm|gloss|glow|bump|reflect|pants|shirt|nm|sm|gm|spec|luma|blend)"
GAME_MIN_SIDE = 128
# Mostly flat: a grey spread under GAME_FLAT_SPREAD, neighbouring pixels
# apart by under GAME_FLAT_STEP on average, or over a quarter of the picture
# in 16 px blocks spread under GAME_FLAT_STEP: plain paint and dark metal
# that the grain alone would cover, or a picture on a flat ground.
GAME_FLAT_SPREAD = 4 / 255
GAME_FLAT_STEP = 1.5 / 255
# The split compares what the pictures hold, not their names: the sets copy
# a picture into several folders and formats, tint it, or lay one grime
# photo over wood, metal and wallpaper alike. Two pictures whose detail
# (64 px, less its blur at 3 px) correlates above GAME_SAME are one and only
# the first is kept; above GAME_KIN they share a source and stay on one side.
# In an order shuffled from GAME_SPLIT_SEED, whole groups are held out for
# the texture category of the validation, one picture in GAME_HOLDOUT.
GAME_SAME = 0.95
GAME_KIN = 0.6
GAME_SPLIT_SEED = 20261213
GAME_HOLDOUT = 8
CATEGORIES = ["dirt", "dots", "hair", "hair-short", "lint", "scratches", "smut", "spots", "sprinkles", "stain"]
# Plain dirt (Composer.plain_dirt): the blot kinds, the least solid body
# (sprite pixels over half cover) a sprite needs, how many a picture gets,
# the area their bodies are drawn at (px) and the cover at which a blot
# counts as opaque.
PLAIN_DIRT_CATEGORIES = ("dirt", "smut", "spots")
PLAIN_DIRT_BODY = 40
PLAIN_DIRT_COUNT = (1, 6)
PLAIN_DIRT_AREA = (30.0, 600.0)
PLAIN_DIRT_SOLID = 0.6
LINE_CATEGORIES = ("hair", "hair-short", "scratches")  # the thin damage that hides among a busy photo's lines
BUSY_LINE_SHARE = 0.5  # of the damage on a busy-lines crop, the share that is a hair or scratch in a mid grey
BUSY_LINE_GREY = (0.3, 0.6)
WEAVE_THREADS = (4.0, 10.0)  # px between the threads of the sharp weaves a fine-tune may draw

TILE = 1024
DEFAULT_THRESHOLD = 0.5  # the application's default detection threshold
LABEL_CONTRAST = 10.0 / 255.0  # a pixel is damage when the damage moved it by this much
VISIBLE_MIN = 15.0 / 255.0  # an object is asked for when its peak rises this far above 2.5 grain deviations
FAINT = 3.0 / 255.0  # below this a pixel is untouched by the damage
# Raw thresholds the film detector is tried at on whole pictures through the
# application's road; its operating point is the lowest of them at which it
# beats the detector shipped before it in every category.
ROAD_THRESHOLDS = (0.02, 0.03, 0.04, 0.045, 0.05, 0.055, 0.06, 0.07, 0.08, 0.1, 0.12, 0.15, 0.2, 0.25, 0.3,
                   0.4, 0.5)
# How much recall a new detector may give up against the one shipped, per
# validation category ("" for the rest), where it marks less everywhere:
# none on the ordinary photographs people scan, more on texture (halftone
# prints, leaves with dark gaps, speckled ground), the rare case.
RECALL_SLACK = {"ordinary photos": 0.0, "textures": 0.15, "": 0.07}
CAL_EXTENT = 4  # smallest damage, in px across, the operating point is chosen for
# The harder ordinary pictures of the validation, all of held-out sources:
# small scans (the photo brought down to a small original, then enlarged
# this many times), the busiest held-out photos at their own pixel and
# enlarged twice, each with near-black damage at this opacity.
SMALL_SCAN_ENLARGE = (2.0, 3.0)
SMALL_SCAN_PAIRS = 48
BUSY_PHOTOS = 12
BUSY_TRAIN_PHOTOS = 60  # the busiest training photos a busy settling draws from
BUSY_ZOOM = {"busy": 1.0, "busy enlarged": 2.0}
NEAR_BLACK_OPACITY = (0.55, 1.0)
# Recall is also told by the damage's contrast against the clean twin
# (peak change in 8-bit levels; bins from these lower bounds) and by its
# size (long side in px).
CONTRAST_BINS = (64, 32, 16, 8, 0)
SIZE_BINS = (64, 20, CAL_EXTENT)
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
# The main stage trained on scan-like pictures: half of them photographs
# (most of those the ordinary photographs: people, streets, machines, text,
# food, interiors), the skies and smooth shapes fewer, the texture share as
# before. It keeps the fine-tune's cases in its own mix: thin bright lines
# of the picture in a fifth of the pictures, a fifth of the damage in a mid
# grey and the object term at the weight that did not pull every answer up.
SCAN_MIX = (0.50, 0.60, 0.66, 0.70, 0.92)
SCAN_LINE_SHARE = 0.2
SCAN_GREY_SHARE = 0.2
SCAN_OBJECT_WEIGHT = 0.05
# The scan-sharp schedule draws this share of the film stages' texture
# pictures sharp. A printed halftone, a woven cloth or a game texture is
# sharp at the pixel even in a scan, and a net that has seen texture soft
# four times in five takes sharp dark blobs on it for more pattern.
SCAN_SHARP_TEXTURE_SHARE = 0.5
# The scan2 main stage's mix, on what the scan nets missed. Per 100 crops
# the scan mix drew 23 dark dots of 4-15 px as damage against some 2,900
# dark specks of that size as picture (speckled textures, dot arrays, grain
# clumps), and its nets answer a lone dot on plain ground 0.005-0.5. So a
# tenth of its pictures are plain grounds of every tone with a few solid
# dots (DOT_SIDE across, DOT_OPACITY, each dot's pixels weighed DOT_WEIGHT),
# drawn before the mix below (photos, skies, smooth shapes, soft textures,
# texture families, scenes: 46, 8, 5, 4, 22 and 5 % of all pictures). Of the
# photos three in ten are small scans enlarged 2-3x (soft, the grain and
# damage at the new pixel) and 15 % are darkened to a dark ground
# (DARK_GROUND); three in ten dark damage objects are near-black; three in
# ten texture-family pictures are fine screens or dot arrays 2-3.5 px apart
# left sharp, damage over them labelled only where it moves the screen's
# local mean (over SCREEN_WINDOW px) by SCREEN_LABEL_SHARE of its swing.
SCAN2_MIX = (0.51, 0.60, 0.655, 0.70, 0.945)
SCAN2_DOT_SHARE = 0.10
SCAN2_SMALL_SHARE = 0.3
SCAN2_DARK_SHARE = 0.15
SCAN2_NEAR_BLACK_SHARE = 0.3
SCAN2_FINE_SCREENS = 0.3
DOT_SIDE = (4.0, 15.0)
DOT_OPACITY = (0.6, 1.0)
DOT_WEIGHT = 4.0
DARK_GROUND = (0.12, 0.45)
SCREEN_WINDOW = 7
SCREEN_LABEL_SHARE = 0.25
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
